#!/usr/bin/env python3
"""Validates a crv-convert report against its JSON Schema.

Usage: validate_report.py SCHEMA REPORT...
For each report prints "== REPORT: ok" or "== REPORT: bad" and then one line per member that
does not match. Exits 0 when every report matches, 1 when one does not, 2 when a file cannot be
read.
"""

import json
import sys

import jsonschema

MAX_BYTES = 64 << 20  # far above any report; a bound on memory


def load(path):
    with open(path, "rb") as f:
        data = f.read(MAX_BYTES + 1)
    if len(data) > MAX_BYTES:
        raise ValueError("%s is larger than %d bytes" % (path, MAX_BYTES))
    return json.loads(data.decode("utf-8"))


def where(error):
    return "/" + "/".join(str(p) for p in error.absolute_path)


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        schema = load(argv[1])
    except (OSError, ValueError) as error:
        print("validate_report: %s" % error, file=sys.stderr)
        return 2
    validator = jsonschema.Draft202012Validator(schema)
    status = 0
    for path in argv[2:]:
        try:
            report = load(path)
        except (OSError, ValueError) as error:
            print("== %s: bad\n  cannot be read: %s" % (path, error))
            status = 2
            continue
        errors = sorted(validator.iter_errors(report),
                        key=lambda e: list(map(str, e.absolute_path)))
        print("== %s: %s" % (path, "bad" if errors else "ok"))
        for error in errors:
            print("  %s: %s" % (where(error), error.message))
            # A oneOf names no member by itself: its branches' own complaints do.
            for sub in sorted(error.context or [], key=lambda e: list(map(str, e.absolute_path))):
                print("      %s: %s" % (where(sub), sub.message))
        if errors and status == 0:
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
