#!/usr/bin/env python3
"""Process-wide instances reached outside the program's record of Core services.

The program's code under `Vindle_Proxy/` is handed Core's services by its
composition roots; only `Vindle_Proxy/core_services/` reaches the process-wide
instances themselves (`Foo::shared()`) and makes the record of them. Any other
file of the tree that names such an instance, or declares a new one
(`static Foo& shared();`), is printed with the line, and so is a file named in
EXCEPTIONS that no longer needs its place there.

Exit status: 0 when none is found, 1 otherwise, 2 on bad use.
"""

import argparse
import os
import re
import sys

TREE = "Vindle_Proxy"
ALLOWED = "Vindle_Proxy/core_services/"
SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".c", ".cc", ".cpp", ".inc", ".in")
# Files that still reach the instances themselves, each with the reason; a
# file leaves the list when it takes the record instead.
EXCEPTIONS: dict[str, str] = {}

CALL = re.compile(r"::\s*shared\s*\(\s*\)")
DECLARATION = re.compile(r"\bstatic\b[^;{}()]*\bshared\s*\(\s*\)")


def source_files(root):
    base = os.path.join(root, TREE)
    for directory, dirs, files in os.walk(base):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                path = os.path.join(directory, name)
                yield os.path.relpath(path, root).replace(os.sep, "/")


def findings(text):
    """(line number, line) of each line that reaches or declares an instance."""
    found = []
    for number, line in enumerate(text.splitlines(), start=1):
        if CALL.search(line) or DECLARATION.search(line):
            found.append((number, line.strip()))
    return found


def check(root, exceptions=None):
    """The problems found under `root`, one printable line each; `exceptions`
    (EXCEPTIONS when not given) names files that may still reach them."""
    exceptions = EXCEPTIONS if exceptions is None else exceptions
    problems = []
    exempt_seen = set()
    for rel in source_files(root):
        if rel.startswith(ALLOWED):
            continue
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            found = findings(f.read())
        if rel in exceptions:
            if found:
                exempt_seen.add(rel)
            continue
        problems.extend(f"{rel}:{number}: {line}" for number, line in found)
    for rel in sorted(set(exceptions) - exempt_seen):
        problems.append(f"{rel}: reaches no process-wide instance any more; remove it from EXCEPTIONS "
                        f"in {os.path.basename(__file__)}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root", nargs="?", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."),
                        help="the source tree (the one this script is in by default)")
    args = parser.parse_args()
    if not os.path.isdir(os.path.join(args.root, TREE)):
        print(f"core-instances: no folder {TREE}/ under {args.root}", file=sys.stderr)
        return 2
    problems = check(args.root)
    for line in problems:
        print(line)
    if problems:
        print(f"core-instances: {len(problems)} line(s) above; Core's process-wide instances are reached only in "
              f"{ALLOWED} (hand the code a CoreServices record or the part of it it needs)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
