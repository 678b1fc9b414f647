#!/usr/bin/env python3
"""Only the HTTP/1 codec reads a message's Content-Length.

Walks the program's sources (tests, fuzzers and the codec itself aside) and
fails on any mention of Content-Length in code that is not a header being
written: a string that emits the line ("Content-Length: ..."). A comparison
with the name, a search for it or a pattern that matches it is a second
reader of where a message ends, which is how two parties come to read one
stream two ways; such code calls the codec (framing_fields, body_framing,
is_framing_field, set_content_length) instead.

Usage: framing_readers.py SOURCE_ROOT     (exit 1 with each place named)
       framing_readers.py --self-test     (the checker tells readers from writers)
"""
import os
import re
import sys

# Folders of the program's own code; tests, fuzzers and benchmarks write
# heads of every shape on purpose and are not searched.
ROOTS = ["Core", "vindlecore", "altengine", "tunnel-extension", "Vindle_Proxy", "lwip-binding"]
SKIP_DIRS = {"tests", "testing", "third_party"}
CODEC = os.path.join("vindlecore", "http1_codec")
SUFFIXES = (".cc", ".cpp", ".c", ".h", ".hpp")

# Writers of other HTTP versions' header lists, where the name stands alone
# as a field written out, never read: (path, the exact code that holds it).
HEADER_LIST_WRITERS = {
    (os.path.join("vindlecore", "protocol", "hysteria2_auth.cc"), 'nv("content-length", zero)'),
}

NAME = re.compile(r"content-length", re.IGNORECASE)
# A header line being emitted: the name, a colon and a space or a format
# conversion, inside a string.
WRITTEN = re.compile(r"content-length:(?: |%|\\t)", re.IGNORECASE)


def code_of(line, in_block):
    """The line without its comments; whether a block comment stays open."""
    out = []
    i = 0
    in_string = False
    while i < len(line):
        if in_block:
            end = line.find("*/", i)
            if end < 0:
                return "".join(out), True
            i = end + 2
            in_block = False
            continue
        c = line[i]
        if in_string:
            out.append(c)
            if c == "\\" and i + 1 < len(line):
                out.append(line[i + 1])
                i += 2
                continue
            if c == '"':
                in_string = False
            i += 1
            continue
        if line.startswith("//", i):
            break
        if line.startswith("/*", i):
            in_block = True
            i += 2
            continue
        if c == '"':
            in_string = True
        out.append(c)
        i += 1
    return "".join(out), in_block


def readers_in(path, text):
    """(line number, line) of each Content-Length in code that is not written out."""
    found = []
    in_block = False
    for number, line in enumerate(text.splitlines(), 1):
        code, in_block = code_of(line, in_block)
        if not NAME.search(code):
            continue
        stripped = code
        for allowed_path, allowed_code in HEADER_LIST_WRITERS:
            if path == allowed_path:
                stripped = stripped.replace(allowed_code, "")
        stripped = WRITTEN.sub("", stripped)
        if NAME.search(stripped):
            found.append((number, line.strip()))
    return found


def sources(root):
    for top in ROOTS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            relative = os.path.relpath(folder, root)
            dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS and os.path.join(relative, d) != CODEC)
            for name in sorted(files):
                if name.endswith(SUFFIXES) and not name.endswith("_test.cc"):
                    yield os.path.join(relative, name)


def self_test():
    readers = [
        'if (equalsIgnoringCase(name, "Content-Length")) {',
        'auto cl = header_value(head, "content-length", 32);',
        'static const QRegularExpression length(QStringLiteral("content-length\\\\s*:"));',
        'if (lowered == "content-length") continue;',
        'std::strncasecmp(line, "Content-Length:", 15) == 0 && n > 0  /* a writer? */',
    ]
    writers = [
        'reply("HTTP/1.1 400 Bad Request\\r\\nContent-Length: 0\\r\\n\\r\\n");',
        'out += "Content-Length: ";',
        'snprintf(head, sizeof head, "Content-Length: %d\\r\\n", n);',
        '// finds the Content-Length of a head',
        'x = 1; /* Content-Length */ y = 2;',
    ]
    bad = [r for r in readers if not readers_in("x.cc", r)] + [w for w in writers if readers_in("x.cc", w)]
    for line in bad:
        print("misjudged:", line)
    return 1 if bad else 0


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--self-test":
        return self_test()
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    root = sys.argv[1]
    failures = 0
    for path in sources(root):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for number, line in readers_in(path, text):
            print(f"{path}:{number}: reads Content-Length outside the HTTP/1 codec: {line}")
            failures += 1
    if failures:
        print(f"{failures} place(s): read the framing through vindlecore/http1_codec (head.h) instead")
        return 1
    print("Content-Length is read only by the HTTP/1 codec")
    return 0


if __name__ == "__main__":
    sys.exit(main())
