#!/usr/bin/env python3
"""Lists the desktop program's interface texts (the keys of its string tables)
and, with --check, what each language's table lacks or no longer uses.

Keys are the English texts given to tr("...") in the widgets and marked with
QT_TR_NOOP("...") in the models. Tables live in Vindle_Proxy/app/strings/
as <code>.json, one object of key to text."""
import argparse
import json
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCES = [ROOT / "Vindle_Proxy" / "app", ROOT / "Vindle_Proxy" / "app_models"]
TABLES = ROOT / "Vindle_Proxy" / "app" / "strings"
# tr( or QT_TR_NOOP( followed by one or more adjacent string literals.
CALL = re.compile(r'\b(?:tr|QT_TR_NOOP)\(\s*((?:"(?:[^"\\]|\\.)*"\s*)+)[,)]')
LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')


def unescape(text):
    return re.sub(r"\\u([0-9a-fA-F]{4})|\\U([0-9a-fA-F]{8})|\\(.)",
                  lambda m: chr(int(m.group(1) or m.group(2), 16)) if (m.group(1) or m.group(2))
                  else {"n": "\n", "t": "\t"}.get(m.group(3), m.group(3)), text)


def keys():
    found = set()
    for folder in SOURCES:
        for path in folder.rglob("*.cc"):
            if "tests" in path.parts:
                continue
            for match in CALL.finditer(path.read_text(encoding="utf-8")):
                found.add(unescape("".join(LITERAL.findall(match.group(1)))))
    return sorted(k for k in found if k)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--check", action="store_true", help="report missing and unused keys per table")
    args = parser.parse_args()
    all_keys = keys()
    if not args.check:
        json.dump(all_keys, sys.stdout, ensure_ascii=False, indent=1)
        print()
        return 0
    for table in sorted(TABLES.glob("*.json")):
        entries = json.loads(table.read_text(encoding="utf-8"))
        missing = [k for k in all_keys if k not in entries]
        unused = [k for k in entries if k not in all_keys]
        print(f"{table.stem}: {len(entries)} texts, {len(missing)} missing, {len(unused)} unused")
        for k in missing:
            print(f"  missing: {k!r}")
        for k in unused:
            print(f"  unused: {k!r}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
