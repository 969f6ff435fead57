"""The result document (built, loaded and checked, and the rows that
compare holds), the setup it was measured in, and what it makes in the
history.  Nothing here measures or presents."""
