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
# An outcome's error (a resolver test's, a rule list's) set to words: the
# outcome carries a kind with its data.
ERROR_WORDS = re.compile(r'\.error\s*=\s*(?:std::string\s*\(\s*)?"[A-Z][^"]*"')
# A profile that cannot be made active, or a store write that did not happen,
# thrown with words: it is thrown with its kind.
THROWN_WORDS = re.compile(r'throw\s+(?:ActivationError|StoreWriteError)\s*\(\s*(?:std::string\s*\(\s*)?"')
# Words telling a person what to do (run a command as root, set a variable,
# log in again, free some space, try again), wherever Core writes them: the
# way out is worded with the kind it belongs to. An HTTP answer's body goes to
# the device that asked, not to a person at this program, and is left alone.
ADVICE = re.compile(r'"[^"]*(?:\b(?:try|log in|sign in) again\b|\bfree some space\b|\bas root, `|; or set )[^"]*"')
# A sentence built on a name and returned ("return name + \" is not a
# directory\"..."): the name is the kind's data.
COMPOSED = re.compile(r'return\s+\w+\s*\+\s*"\s[^"]*\b(?:is not|isn\'t|does not|doesn\'t|cannot|can\'t|could not)\b')
# A named constant holding a sentence ("kNoOutbounds = \"This file has no
# outbounds.\""): the error it stands for is a kind.
CONSTANT = re.compile(r'\bconstexpr\s+(?:std::string_view|const\s+char\s*\*|char)\s+k\w+(?:\[\])?\s*=\s*"[A-Z][^"]*\."')
# A message field set to a sentence ("out.errorMessage = \"The download
# failed.\""): the outcome carries a kind, and the field only its data.
MESSAGE_WORDS = re.compile(r'\b\w*[Mm]essage\s*=\s*(?:std::string\s*\(\s*)?"[A-Z][^"]*\."')
PATTERNS = (SENTENCE, CONSTANT, MESSAGE_WORDS, STATUS_WORDS, ERROR_WORDS, THROWN_WORDS, ADVICE, COMPOSED)
# Lines a pattern does not look at.
LEFT_ALONE = re.compile(r'\bhttpReply\s*\(')
# Files a pattern does not look at: the words a script's HTTP request hands
# back to the script are the script API's, which scripts written for it read,
# not words for a person at this program.
LEFT_ALONE_FILES = {"scripting/script_fetch_words.cc"}

# Sentences still returned while their callers take them as text: (file, the
# sentence). The check fails on one not listed, and on a listed one that is
# gone, so the list only shrinks.
STILL_TO_MOVE = []

# The pattern itself over named lines: found, or left alone.
CASES = [
    ('return "The file is empty.";', True),
    ('    case Kind::empty: return "The file is empty.";', True),
    ('  return std::string("The module adds nothing that can be used.");', True),
    ('  static constexpr std::string_view kNoOutbounds = "This sing-box file has no outbounds.";', True),
    ('constexpr const char* kNoServers = "No proxy servers were found.";', True),
    ('constexpr std::string_view kStoredPrefix = "error-kind:";', False),
    ('    out.errorMessage = "Provider list download failed.";', True),
    ('    out.errorMessage = result.error->message;', False),
    ('return "not configured";', False),
    ('return "provisioning: HTTP status " + std::to_string(s);', False),
    ('return "HTTP/1.1";', False),
    ('return "Wrong password" + suffix + ".";', False),
    ('    status.lastError = "Unsupported binary format " + format;', True),
    ('  status.lastError = std::string("The server returned HTTP 404.");', True),
    ('    status.lastError = ProviderFetchError::binaryFormat(format);', False),
    ('    status.lastError = download.error;', False),
    ('    o.error = "Timed out";', True),
    ('        outcome.error = "Failed to fetch rules for " + service.name + ".";', True),
    ('    out.error = "HTTP status " + std::to_string(response.status);', True),
    ('    o.error = DNSTestError{DNSTestError::Kind::timedOut, {}};', False),
    ('    result.error = "the server answered with status " + std::to_string(status);', False),
    ('  if (!record) throw ActivationError("no profile with id " + id.string());', True),
    ('    throw StoreWriteError(std::string("the profile document could not be written"));', True),
    ('  if (!record) throw ActivationError(ImportError{ImportError::Kind::noSuchProfile, id.string()});', False),
    ('  std::string elsewhere = "; or set " + std::string(kVariable) + " to a directory of " + user + "\'s";', True),
    ('    return "as root, `vindleproxy helper install --user " + user + "` " + does;', True),
    ('  if (listed) return held + " yet: " + user + " joined its group since logging in; log in again";', True),
    ('           "`, then log in again" + elsewhere;', True),
    ('         " left): free some space and try again";', True),
    ('                         "). Update the app and try again.");', True),
    ('  if (!made) return name + " does not exist and " + user + " cannot make it: " + install("makes it for");', True),
    ('  if (!S_ISDIR(st.st_mode)) return name + " is not a directory" + elsewhere;', True),
    ('  return "refusing to run scripts as root";', False),
    ('    return line + " (user " + user + ")";', False),
    ('  if (failed) return text + ": could not be read";', False),
    ('      return httpReply("429 Too Many Requests", kPlainUTF8, "Too many wrong codes; try again in a minute");', False),
]


def is_test_path(path: pathlib.Path) -> bool:
    return "test" in str(path)


def found_in(line: str):
    """The first literal of every sentence a pattern finds on the line."""
    if LEFT_ALONE.search(line):
        return []
    found = []
    for pattern in PATTERNS:
        for match in pattern.finditer(line):
            text = line[match.start():]
            found.append(text.split('"', 2)[1] if text.count('"') >= 2 else text)
    return found


def findings(root: pathlib.Path):
    """(file under root, line number, the sentence) of every returned sentence."""
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".cc", ".h", ".cpp", ".hpp") or is_test_path(path.relative_to(root.parent)):
            continue
        if str(path.relative_to(root)) in LEFT_ALONE_FILES:
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            for sentence in found_in(line):
                yield str(path.relative_to(root)), number, sentence


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    for line, expected in CASES:
        if bool(found_in(line)) != expected:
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
