#!/usr/bin/env python3
"""Prints, for each test that failed in the last ctest run of BUILD_DIR, the
lines of its output that say why (assertions, failed checks, sanitizer and
exit reports), a few each, so that the end of a CI log names the cause.

usage: failed-tests-digest.py [BUILD_DIR] [MAX_LINES]"""

import re
import sys

TELLING = re.compile(r"Failure|FAIL|Expected|Which is|Value of|Actual|error|Error|signal|exit status|"
                     r"Sanitizer|Tracer|Timeout|timed out|Traceback|Exception")


def blocks(text):
    """(name, output lines, status lines) of each test in a LastTest.log."""
    name, output, status, inside = None, [], [], False
    for line in text.splitlines():
        m = re.match(r"^\d+/\d+ Testing: (.+)$", line)
        if m:
            if name is not None:
                yield name, output, status
            name, output, status, inside = m.group(1), [], [], False
        elif line == "Output:":
            inside = True
        elif line == "<end of output>":
            inside = False
        elif name is not None:
            (output if inside else status).append(line)
    if name is not None:
        yield name, output, status


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    budget = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    try:
        text = open(f"{build}/Testing/Temporary/LastTest.log", errors="replace").read()
    except OSError as e:
        print(f"no test log: {e}")
        return
    failed = [(n, o, s) for n, o, s in blocks(text)
              if not any(x.startswith(("Test Passed", "Test Skipped", "Test Not Run")) for x in s)
              and not any("Skipped" in x for x in o[-3:])]
    if not failed:
        return
    print(f"== why the {len(failed)} failed test(s) failed (telling lines of their output)")
    per = max(4, budget // len(failed))
    for name, output, status in failed:
        if budget <= 0:
            break
        picked = [x.strip()[:300] for x in output if TELLING.search(x) and x.strip() != "Output:"]
        picked += [x for x in status if x.startswith(("Test Failed", "Test time"))][:1]
        lines = picked[:min(per, budget)] or [x.strip()[:300] for x in output[-3:]]
        print(f"-- {name}")
        for x in lines:
            print(f"   {x}")
        budget -= len(lines) + 1


main()
