"""The benchmark runner: Quorvel measured in scenarios, its results
compared, recorded and shown.  Each folder is a layer; docs/CONTRIBUTING.md
gives the rule of imports between them, which tests/bench/layers_test.py
holds."""
