#!/usr/bin/python3
"""Validates JSON documents against a JSON Schema (draft 2020-12) with python3-jsonschema.

    validate_json.py SCHEMA FILE...          each FILE is one JSON document
    validate_json.py --lines SCHEMA FILE...  each line of each FILE is one document

Prints every violation with its place and exits 1 when there was one, 0 otherwise.
"""
import json
import sys

import jsonschema


def documents(path, by_lines):
    with open(path, encoding="utf-8") as handle:
        if not by_lines:
            yield path, json.load(handle)
            return
        for number, line in enumerate(handle, 1):
            yield f"{path}:{number}", json.loads(line)


def main(argv):
    by_lines = argv[:1] == ["--lines"]
    if by_lines:
        argv = argv[1:]
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[0], encoding="utf-8") as handle:
        schema = json.load(handle)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    failures = 0
    checked = 0
    for path in argv[1:]:
        for where, document in documents(path, by_lines):
            checked += 1
            for error in validator.iter_errors(document):
                failures += 1
                place = "/".join(str(part) for part in error.absolute_path) or "(top)"
                print(f"{where}: {place}: {error.message}")
    if checked == 0:
        print("no document to check")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
