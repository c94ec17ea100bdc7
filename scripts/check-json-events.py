#!/usr/bin/python3
"""check-json-events.py SCHEMA FILE...: checks every line of the FILEs (reflasher-cli --json
output) against the JSON Schema SCHEMA, and that each summary's counts add up. Prints one line
per fault and, at the end, how many lines of each event it checked; exits 1 on any fault.

Uses Debian's python3-jsonschema (Draft 2020-12)."""
import collections
import json
import sys

import jsonschema


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    faults = 0
    checked = collections.Counter()
    for path in argv[2:]:
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                where = f"{path}:{number}"
                if not line.endswith("\n"):
                    print(f"{where}: the line has no line break", file=sys.stderr)
                    faults += 1
                try:
                    value = json.loads(line)
                except ValueError as error:
                    print(f"{where}: not JSON: {error}", file=sys.stderr)
                    faults += 1
                    continue
                errors = list(validator.iter_errors(value))
                event = value.get("event") if isinstance(value, dict) else None
                if errors and isinstance(event, str) and event in schema["$defs"]:
                    # The object's own event says which shape it should have: its faults
                    # rather than "not valid under any of the given schemas".
                    own = {key: part for key, part in schema.items() if key != "oneOf"}
                    own["allOf"] = [{"$ref": "#/$defs/" + event}]
                    own = jsonschema.Draft202012Validator(own)
                    errors = list(own.iter_errors(value)) or errors
                errors.sort(key=lambda e: list(e.path))
                for error in errors:
                    place = "/".join(str(p) for p in error.absolute_path) or "(the object)"
                    print(f"{where}: {place}: {error.message}", file=sys.stderr)
                faults += len(errors)
                if isinstance(value, dict) and value.get("event") == "summary" and not errors:
                    parts = value["updated"] + value["skipped"] + value["failed"]
                    if parts != value["given"]:
                        print(f"{where}: summary: updated + skipped + failed = {parts}, "
                              f"given = {value['given']}", file=sys.stderr)
                        faults += 1
                if isinstance(value, dict):
                    checked[str(value.get("event"))] += 1
    print(" ".join(f"{event}={count}" for event, count in sorted(checked.items())))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
