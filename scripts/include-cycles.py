#!/usr/bin/env python3
"""Include cycles between folders of the engine and of Core.

Every quoted include of a product file (tests and test helpers left out) is
collapsed to an edge between the top-level folders of the including file and
of the included one, inside one tree: `vindlecore/` and `Core/`. Folders that
reach each other through such edges form a cycle; each one is printed with the
edges inside it and one file that makes each edge.

Exit status: 0 without cycles, 1 with at least one, 2 on bad use.
--report-only prints the same and exits 0. --require-acyclic TREE (repeatable)
fails only for cycles in the trees named, and reports the others: a tree that
has become acyclic is held to it while another still has cycles to break.
"""

import argparse
import os
import re
import sys
from collections import defaultdict

TREES = ("vindlecore", "Core")
SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".c", ".cc", ".cpp", ".inc")
TEST_DIRS = {"tests", "testing", "test"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def is_product(rel_parts):
    return not any(p in TEST_DIRS for p in rel_parts) and not rel_parts[-1].endswith(("_test.cc", "_tests.cc"))


def product_files(root, tree):
    base = os.path.join(root, tree)
    for directory, dirs, files in os.walk(base):
        dirs[:] = sorted(d for d in dirs if d not in TEST_DIRS)
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            rel = os.path.relpath(os.path.join(directory, name), base)
            if is_product(rel.split(os.sep)):
                yield rel


def folder_of(rel):
    parts = rel.split(os.sep)
    return parts[0] if len(parts) > 1 else "."


def resolve(root, tree, rel, included):
    """The included file relative to the tree, or None when it lies outside."""
    base = os.path.join(root, tree)
    candidates = [
        os.path.join(os.path.dirname(os.path.join(base, rel)), included),
        os.path.join(base, included),
        os.path.join(base, "include", included),
        os.path.join(root, included),
    ]
    for path in candidates:
        if os.path.isfile(path):
            inside = os.path.relpath(os.path.normpath(path), base)
            if inside.startswith(".."):
                return None
            return inside if is_product(inside.split(os.sep)) else None
    return None


def folder_graph(root, tree):
    edges = defaultdict(dict)  # from -> to -> example "file -> include"
    for rel in product_files(root, tree):
        with open(os.path.join(root, tree, rel), encoding="utf-8", errors="replace") as f:
            text = f.read()
        src = folder_of(rel)
        for included in INCLUDE.findall(text):
            target = resolve(root, tree, rel, included)
            if target is None:
                continue
            dst = folder_of(target)
            if dst != src and dst not in edges[src]:
                edges[src][dst] = f"{tree}/{rel} -> {included}"
    return edges


def strongly_connected(edges):
    """Tarjan's algorithm, iterative; components of two or more folders."""
    nodes = sorted(set(edges) | {d for targets in edges.values() for d in targets})
    index, low, on_stack, stack, out = {}, {}, set(), [], []
    counter = 0
    for start in nodes:
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, {}))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges.get(child, {})))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    out.append(sorted(component))
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--report-only", action="store_true", help="print cycles but exit 0")
    parser.add_argument("--require-acyclic", action="append", default=[], choices=TREES, metavar="TREE",
                        help="exit 1 only for cycles in this tree (repeatable); the others are reported")
    args = parser.parse_args()
    if args.report_only and args.require_acyclic:
        parser.error("--report-only and --require-acyclic exclude each other")
    root = os.path.abspath(args.root)
    found = 0
    for tree in TREES:
        if not os.path.isdir(os.path.join(root, tree)):
            print(f"include-cycles: no folder {tree}/ under {root}", file=sys.stderr)
            return 2
        edges = folder_graph(root, tree)
        cycles = strongly_connected(edges)
        for members in cycles:
            if not args.require_acyclic or tree in args.require_acyclic:
                found += 1
            print(f"{tree}: cycle among {len(members)} folders: {' '.join(members)}")
            for src in members:
                for dst in sorted(edges.get(src, {})):
                    if dst in members:
                        print(f"  {src} -> {dst}  ({edges[src][dst]})")
        if not cycles:
            print(f"{tree}: no include cycle among folders")
    if found and not args.report_only:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
