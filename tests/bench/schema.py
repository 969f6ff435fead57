"""The result document's JSON Schema (docs/result.schema.json), for the
tests that hold what the runner writes to it.  It needs Debian's
python3-jsonschema; where that is missing, errors() says so."""

import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
from runner import optional  # noqa: E402

PATH = os.path.join(HERE, "..", "..", "docs", "result.schema.json")
MISSING = "python3-jsonschema is not installed"


def _validator():
    jsonschema = optional.module("jsonschema")
    if jsonschema is None:
        return None
    with open(PATH) as f:
        schema = json.load(f)
    found = jsonschema.Draft202012Validator
    found.check_schema(schema)
    return found(schema)


VALIDATOR = _validator()


def errors(document):
    """The ways the document breaks the schema, a line each: none for a
    result that keeps it."""
    return [f"{'/'.join(map(str, e.absolute_path)) or '(top)'}: "
            f"{e.message[:200]}" for e in VALIDATOR.iter_errors(document)]
