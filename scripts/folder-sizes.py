#!/usr/bin/env python3
"""Folders of the desktop program holding more files than a limit (40 by default).

Counts, for every folder under the one given (Vindle_Proxy/ by default), the
files directly inside it: sources, headers, resources, scripts and build
lists alike. Files in its subfolders count for those subfolders only, and
names starting with a dot (editor and tool leftovers) do not count.

Exit status: 0 when no folder is over the limit, 1 otherwise (each one is
printed as path: N files), 2 on bad use. --allowed FILE names folders still
waiting to be split, one "path: count" a line (# starts a comment), the path
relative to the project root: such a folder may hold up to that many files.
A folder holding fewer than its line allows fails too (lower the count), and
so does a line for a folder no longer over the limit, so the list only
shrinks. --self-test runs the check over small trees of its own.
"""

import argparse
import os
import sys
import tempfile


def file_counts(folder):
    """(path, number of files directly in it) for folder and every folder below."""
    for directory, dirs, files in os.walk(folder):
        dirs[:] = sorted(d for d in dirs if not d.startswith("."))
        yield directory, sum(1 for name in files if not name.startswith("."))


def read_allowed(path):
    allowed = {}
    with open(path, encoding="utf-8") as handle:
        for entry in handle:
            entry = entry.split("#", 1)[0].strip()
            if entry:
                name, count = entry.rsplit(":", 1)
                allowed[name.strip().rstrip("/")] = int(count)
    return allowed


def check(root, folder, limit, allowed):
    """The problems found, one line each, in path order."""
    problems = []
    waiting = dict(allowed)
    for directory, count in file_counts(folder):
        name = os.path.relpath(directory, root)
        if name in waiting:
            most = waiting.pop(name)
            if count <= limit:
                problems.append(f"{name}: {count} files, no longer over {limit}: take it off the list")
            elif count > most:
                problems.append(f"{name}: {count} files, {most} allowed while it waits to be split")
            elif count < most:
                problems.append(f"{name}: {count} files, {most} allowed: lower the count")
        elif count > limit:
            problems.append(f"{name}: {count} files (limit {limit}): split it into subfolders")
    for name in sorted(waiting):
        problems.append(f"{name}: allowed but not found (gone or moved): take it off the list")
    return problems


# (name, files written in each folder under the root (plain, or plain and dotted),
#  allowed, the problems' beginnings in order); the limit is 3
SELF_TEST = [
    ("at the limit", {"V/a": 3}, {}, []),
    ("one over", {"V/a": 4}, {}, ["V/a: 4 files (limit 3)"]),
    ("subfolders' files count for them only", {"V/a": 2, "V/a/b": 3, "V/a/c": 3}, {}, []),
    ("the top folder counts too", {"V": 4}, {}, ["V: 4 files"]),
    ("dot files and folders do not count", {"V/a": (3, 2), "V/a/.cache": 5}, {}, []),
    ("a deep folder", {"V/a/b/c": 5}, {}, ["V/a/b/c: 5 files"]),
    ("waiting within its count", {"V/a": 5}, {"V/a": 5}, []),
    ("waiting but grown", {"V/a": 6}, {"V/a": 5}, ["V/a: 6 files, 5 allowed while"]),
    ("waiting and shrunk", {"V/a": 4}, {"V/a": 5}, ["V/a: 4 files, 5 allowed: lower"]),
    ("waiting but split", {"V/a": 2, "V/a/b": 3}, {"V/a": 5}, ["V/a: 2 files, no longer over"]),
    ("waiting but gone", {"V/b": 1}, {"V/a": 5}, ["V/a: allowed but not found"]),
    ("the problems in path order", {"V/b": 4, "V/a": 4}, {}, ["V/a: 4", "V/b: 4"]),
]


def self_test():
    failed = 0
    for name, tree, allowed, expected in SELF_TEST:
        with tempfile.TemporaryDirectory() as root:
            for folder, count in tree.items():
                plain, dotted = count if isinstance(count, tuple) else (count, 0)
                path = os.path.join(root, folder)
                os.makedirs(path, exist_ok=True)
                names = [f"f{i}.cc" for i in range(plain)] + [f".f{i}.swp" for i in range(dotted)]
                for file_name in names:
                    with open(os.path.join(path, file_name), "w", encoding="utf-8"):
                        pass
            got = check(root, os.path.join(root, "V"), 3, allowed)
        if len(got) != len(expected) or any(not g.startswith(e) for g, e in zip(got, expected)):
            print(f"FAIL {name}: {got} != {expected}")
            failed += 1
    print(f"{len(SELF_TEST) - failed} of {len(SELF_TEST)} folder cases pass")
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folder", nargs="?", help="folder to read (default: Vindle_Proxy)")
    parser.add_argument("--limit", type=int, default=40)
    parser.add_argument("--allowed", help='file of "path: count" lines still waiting to be split')
    parser.add_argument("--self-test", action="store_true", help="run the check over its own cases")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    folder = args.folder or os.path.join(root, "Vindle_Proxy")
    if not os.path.isdir(folder):
        print(f"no such folder: {folder}", file=sys.stderr)
        return 2
    problems = check(root, folder, args.limit, read_allowed(args.allowed) if args.allowed else {})
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
