#!/usr/bin/env python3
"""Core returns kinds with their data, never sentences for people.

Reads every source file of Core outside its tests and fails on a line that
returns a sentence ("return \"The file is empty.\";"), naming each. The words
belong to the desktop program's text maps and the command line's messages.
Usage: returned_sentences.py CORE_DIRECTORY
"""

import pathlib
import re
import sys

# A capital letter, no quote, a full stop before the closing quote: a sentence
# returned as it stands, or wrapped in std::string(...).
SENTENCE = re.compile(r'return\s+(?:std::string\s*\(\s*)?"[A-Z][^"]*\."')
# A status's lastError (a provider's, a rule set's) set to words: it is kept in
# files and shown, so it holds a stored finding or a transport's own text.
STATUS_WORDS = re.compile(r'\blastError\s*=\s*(?:std::string\s*\(\s*)?"[A-Z][^"]*"')

# Sentences still returned while their callers take them as text: (file, the
# sentence). The check fails on one not listed, and on a listed one that is
# gone, so the list only shrinks. Empty: every kind is worded by its callers.
STILL_TO_MOVE = []

# The pattern itself over named lines: found, or left alone.
CASES = [
    ('return "The file is empty.";', True),
    ('    case Kind::empty: return "The file is empty.";', True),
    ('  return std::string("The module adds nothing that can be used.");', True),
    ('return "not configured";', False),
    ('return "provisioning: HTTP status " + std::to_string(s);', False),
    ('return "HTTP/1.1";', False),
    ('return "Wrong password" + suffix + ".";', False),
    ('    status.lastError = "Unsupported binary format " + format;', True),
    ('  status.lastError = std::string("The server returned HTTP 404.");', True),
    ('    status.lastError = ProviderFetchError::binaryFormat(format);', False),
    ('    status.lastError = download.error;', False),
]


def is_test_path(path: pathlib.Path) -> bool:
    return "test" in str(path)


def findings(root: pathlib.Path):
    """(file under root, line number, the sentence) of every returned sentence."""
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".cc", ".h", ".cpp", ".hpp") or is_test_path(path.relative_to(root.parent)):
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            for match in [*SENTENCE.finditer(line), *STATUS_WORDS.finditer(line)]:
                sentence = match.group(0).split('"', 1)[1][:-1]
                yield str(path.relative_to(root)), number, sentence


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    for line, expected in CASES:
        if bool(SENTENCE.search(line) or STATUS_WORDS.search(line)) != expected:
            print(f"the pattern {'misses' if expected else 'catches'}: {line}", file=sys.stderr)
            return 1
    root = pathlib.Path(sys.argv[1]).resolve()
    if not (root / "CMakeLists.txt").exists():
        print(f"{root} is not the Core folder", file=sys.stderr)
        return 2
    found = list(findings(root))
    listed = set(STILL_TO_MOVE)
    new = [f for f in found if (f[0], f[2]) not in listed]
    seen = {(f[0], f[2]) for f in found}
    gone = [entry for entry in STILL_TO_MOVE if entry not in seen]
    for path, number, sentence in new:
        print(f"Core/{path}:{number}: returns \"{sentence}\"")
    for path, sentence in gone:
        print(f"Core/{path}: \"{sentence}\" is no longer returned: take it off STILL_TO_MOVE")
    if new:
        print(f"{len(new)} sentence(s) returned from Core: return a kind with its data and word it in the "
              "application's text map and the command line's messages", file=sys.stderr)
    return 1 if new or gone else 0


if __name__ == "__main__":
    sys.exit(main())
