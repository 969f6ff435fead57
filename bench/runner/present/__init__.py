"""What a person reads: results, comparisons and the history as text,
Markdown, JSON, pictures and pages, and where they are written."""
