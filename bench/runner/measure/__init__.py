"""Measuring: a session's rounds and turns, one run of a program, the busy
processes, the machine described, and the signals that end a run."""
