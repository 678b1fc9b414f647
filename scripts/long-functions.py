#!/usr/bin/env python3
"""Functions of the desktop program longer than a limit (150 lines by default).

Reads every C++ file under the folders given (Vindle_Proxy/ by default, tests
included) with a small brace reader: comments, string and character literals
and preprocessor lines are blanked first, then each brace is classified by
what precedes it. A function is a body opened at file, namespace or class
scope after a parameter list (with its qualifiers, a trailing return type or
a constructor's initialisers); test macros such as TEST(Suite, Name) read the
same way. Its length runs from the line of its opening brace to the line of
its closing one, lambdas and local classes inside it included. In tests,
lines inside data initialisers (a table of cases, a braced argument list)
do not count: a table is not code to split.

Exit status: 0 when no function is over the limit, 1 otherwise (each one is
printed as path:line: name: N lines), 2 on bad use. --report-only prints the
same and exits 0. --allowed FILE names functions still waiting to be split,
one "path: name" a line (# starts a comment): they are reported, not failed,
and a line that names no long function any more fails, so the list only
shrinks.
"""

import argparse
import os
import re
import sys

SUFFIXES = (".h", ".hh", ".hpp", ".cc", ".cpp", ".inc")
CONTAINER = re.compile(r"^\s*(?:template\s*<.*>\s*)?(?:inline\s+)?"
                       r"(?:namespace|class|struct|union|enum|extern)\b", re.S)
BLOCK_KEYWORDS = {"else", "do", "try"}
QUALIFIERS = {"const", "override", "final", "noexcept", "mutable", "volatile"}
TRAILING_RETURN = re.compile(r"\)\s*(?:mutable\s*)?(?:noexcept\s*)?(?:const\s*)?->\s*[\w:<>,\s\*&]+$")
IDENT_END = re.compile(r"(\w+)\s*$")
MARKS = re.compile(r"[{};]")


TOKEN = re.compile(r"""
    (?P<pp>^[ \t]*\#(?:[^\n\\]|\\.|\\\n)*)          # a preprocessor line and its continuations
  | (?P<line>//[^\n]*)
  | (?P<block>/\*.*?(?:\*/|\Z))
  | (?P<raw>(?<![\w])(?:u8|u|U|L)?R"(?P<delim>[^(\s"]*)\(.*?(?:\)(?P=delim)"|\Z))
  | (?P<str>"(?:[^"\\\n]|\\.)*"?)
  | (?P<chr>(?<![\w])'(?:[^'\\\n]|\\.)*'?)
""", re.M | re.S | re.X)


def blank(text):
    """The text with comments, literals and preprocessor lines replaced by
    spaces (newlines kept, so line numbers stay)."""
    def spaces(match):
        return re.sub(r"[^\n]", " ", match.group(0))
    return TOKEN.sub(spaces, text)


def kind_of_brace(code, pos, head, scope):
    """'container', 'function', 'code' or 'data' for the brace at pos."""
    before = code[max(0, pos - 400):pos].rstrip()
    last = before[-1:] if before else ""
    if scope in ("file", "container"):
        if CONTAINER.match(head) and "(" not in re.sub(r"<.*>", "", head, flags=re.S):
            return "container"
        if re.search(r"=\s*$", before) or "(" not in head:
            return "data"
        if last in (")", "}") or last == "&":
            return "function"
        word = IDENT_END.search(before)
        if word and word.group(1) in QUALIFIERS:
            return "function"
        if TRAILING_RETURN.search(before[-300:]):
            return "function"
        return "data"
    # Inside a function or a block of it.
    if last in (")", "]", ";", "{", "}", ":", "") or last == "&":
        return "code"
    word = IDENT_END.search(before)
    if word and (word.group(1) in BLOCK_KEYWORDS or word.group(1) in QUALIFIERS):
        return "code"
    if TRAILING_RETURN.search(before[-300:]):
        return "code"
    return "data"


def function_name(head):
    flat = " ".join(head.split())
    match = re.search(r"([~\w:]+(?:<[^()]*>)?|operator\s*\S+)\s*\(", flat)
    return match.group(1) if match else flat[:60]


def long_functions(path, limit, tables_free):
    with open(path, encoding="utf-8", errors="replace") as handle:
        code = blank(handle.read())
    found = []
    # Each open brace: (kind, opening line, head, data lines inside it).
    stack = []
    head_start = 0
    line = 1
    function_depth = None  # index in the stack of the function being read
    data_open = None  # (stack index, line) of the outermost data group inside it
    excluded = 0
    last_pos = 0
    for mark in MARKS.finditer(code):
        pos, c = mark.start(), mark.group(0)
        line += code.count("\n", last_pos, pos)
        last_pos = pos
        if c == ";" and (not stack or stack[-1][0] == "container"):
            head_start = pos + 1
            continue
        if c == "{":
            scope = "file" if not stack else ("container" if stack[-1][0] == "container" else "code")
            if scope == "code" and stack[-1][0] == "data":
                kind = "data"
            else:
                kind = kind_of_brace(code, pos, code[head_start:pos], scope)
            if kind == "function" and function_depth is None:
                function_depth = len(stack)
                excluded = 0
            if kind == "data" and function_depth is not None and data_open is None:
                data_open = (len(stack), line)
            if kind == "data" and scope != "code" and function_depth is None:
                kind = "skip"  # a brace initialiser of a variable or member
            stack.append((kind, line, code[head_start:pos]))
            if kind in ("container", "function"):
                head_start = pos + 1
            continue
        if c == "}" and stack:
            kind, opened, head = stack.pop()
            if data_open is not None and data_open[0] == len(stack):
                # Lines wholly inside the table do not count.
                excluded += max(0, line - data_open[1] - 1)
                data_open = None
            if function_depth is not None and function_depth == len(stack):
                length = line - opened + 1 - (excluded if tables_free else 0)
                if length > limit:
                    found.append((opened, function_name(head), length))
                function_depth = None
            if kind in ("container", "function") or (not stack or stack[-1][0] == "container"):
                if kind != "skip":
                    head_start = pos + 1
    return found


# The reader's own cases: (name, code, tables don't count, expected functions
# as (name, lines)) with a limit of 0, so every function is reported.
SELF_TEST = [
    ("free function", "int f(int a) {\n  return a;\n}\n", False, [("f", 3)]),
    ("member with qualifiers", "int A::f() const noexcept {\n  return 1;\n}\n", False, [("A::f", 3)]),
    ("class and namespace scopes", "namespace n {\nclass A {\n  void g() {\n  }\n};\n}\n", False, [("g", 2)]),
    ("constructor initialisers with braces",
     "A::A(int x)\n    : a_(x), b_{x, 2} {\n  run();\n}\n", False, [("A::A", 3)]),
    ("lambdas and blocks inside count",
     "void f() {\n  auto g = [&](int x) -> bool {\n    if (x) {\n      return true;\n    }\n    return false;\n"
     "  };\n  g(1);\n}\n", False, [("f", 9)]),
    ("braces in literals and comments",
     "void f() {\n  const char* s = \"{{\";  // }\n  char c = '}';\n  auto r = R\"x(}})x\";\n  /* { */\n}\n", False,
     [("f", 6)]),
    ("a member's brace initialiser is no function",
     "struct S {\n  std::function<void()> f{[] {\n    go();\n  }};\n};\n", False, []),
    ("test macros", "TEST(Suite, Name) {\n  EXPECT_TRUE(x);\n}\n", False, [("TEST", 3)]),
    ("a table in a test does not count",
     "TEST(Suite, Table) {\n  const Case cases[] = {\n      {1, 2},\n      {3, 4},\n  };\n  run(cases);\n}\n",
     True, [("TEST", 5)]),
    ("a table in product code counts",
     "void f() {\n  const Case cases[] = {\n      {1, 2},\n      {3, 4},\n  };\n  run(cases);\n}\n", False,
     [("f", 7)]),
    ("trailing return types", "auto f() -> std::vector<int> {\n  return {};\n}\n", False, [("f", 3)]),
    ("digit separators", "int f() {\n  return 1'000'000;\n}\nint g() {\n  return 2;\n}\n", False,
     [("f", 3), ("g", 3)]),
]


def self_test():
    import tempfile
    failed = 0
    for name, code, tables_free, expected in SELF_TEST:
        with tempfile.NamedTemporaryFile("w", suffix=".cc", delete=False) as handle:
            handle.write(code)
        try:
            got = [(fname, length) for _, fname, length in long_functions(handle.name, 0, tables_free)]
        finally:
            os.unlink(handle.name)
        if got != expected:
            print(f"FAIL {name}: {got} != {expected}")
            failed += 1
    print(f"{len(SELF_TEST) - failed} of {len(SELF_TEST)} reader cases pass")
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folders", nargs="*", help="folders to read (default: Vindle_Proxy)")
    parser.add_argument("--limit", type=int, default=150)
    parser.add_argument("--report-only", action="store_true")
    parser.add_argument("--allowed", help="file of \"path: name\" lines still waiting to be split")
    parser.add_argument("--self-test", action="store_true", help="run the reader over its own cases")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    folders = args.folders or [os.path.join(root, "Vindle_Proxy")]
    over = []
    for folder in folders:
        if not os.path.isdir(folder):
            print(f"no such folder: {folder}", file=sys.stderr)
            return 2
        for directory, dirs, files in os.walk(folder):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SUFFIXES):
                    path = os.path.join(directory, name)
                    parts = os.path.relpath(path, root).split(os.sep)
                    in_tests = "tests" in parts or name.endswith("_test.cc")
                    for opened, fname, length in long_functions(path, args.limit, in_tests):
                        over.append((os.path.relpath(path, root), opened, fname, length))
    allowed = set()
    if args.allowed:
        with open(args.allowed, encoding="utf-8") as handle:
            for entry in handle:
                entry = entry.split("#", 1)[0].strip()
                if entry:
                    allowed.add(entry)
    failing = []
    for path, opened, fname, length in over:
        waiting = f"{path}: {fname}" in allowed
        allowed.discard(f"{path}: {fname}")
        note = " (waiting, allowed)" if waiting else ""
        print(f"{path}:{opened}: {fname}: {length} lines (limit {args.limit}){note}")
        if not waiting:
            failing.append(path)
    for entry in sorted(allowed):
        print(f"{entry}: allowed but no longer over the limit: take it off the list")
    if failing or allowed:
        print(f"{len(failing)} function(s) over {args.limit} lines, {len(allowed)} stale allowance(s)")
    return 0 if args.report_only or not (failing or allowed) else 1


if __name__ == "__main__":
    sys.exit(main())
