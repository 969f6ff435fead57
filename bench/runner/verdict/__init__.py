"""What the figures say: the runner's checks of its own figures, the noise
between sessions, compare's verdicts, session bands, series and their
change points.  Pure computation on results: it measures, stores and
presents nothing."""
