"""The history: every session recorded, in SQLite or PostgreSQL."""
