"""The command line: a module a command, each with its options and its
body, and options.py, the options several share.  Only run.py imports
them."""
