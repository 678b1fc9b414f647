#!/usr/bin/env python3
"""Lists the desktop program's interface texts (the keys of its string tables)
and, with --check, what each language's table lacks or no longer uses.

Keys are the English texts given to tr("...") in the widgets and marked with
QT_TR_NOOP("...") in the models. Tables live in Vindle_Proxy/app/strings/
as <code>.json, one object of key to text.

--untranslated lists texts a person reads that the lister cannot see:
  - tr() over a string made at run time (a QString or std::string turned back
    into bytes: .toUtf8(), .toLatin1(), .c_str(), qPrintable): its key is
    whatever the string holds, so no table has it unless by chance;
  - a sentence or a capitalised word in QStringLiteral(), QLatin1String() or
    QString::fromUtf8/fromLatin1 outside tr(), where it is not a log line, an
    object name, a key or a path.
It exits 1 when a file has more such texts than --waiting FILE allows for it
("path: count" lines; # starts a comment), or a file has fewer than allowed
(lower the count), so the list only shrinks."""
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


# tr( and its arguments up to the matching parenthesis are found by hand.
TR_CALL = re.compile(r'(?<![\w.])(?:\w+::)?tr\(')
RUNTIME = re.compile(r'\.(?:toUtf8|toLatin1|toLocal8Bit|c_str|constData)\(|qPrintable\(|qUtf8Printable\(')
QT_LITERAL = re.compile(r'\b(?:QStringLiteral|QLatin1String|QLatin1StringView|QString::fromUtf8|QString::fromLatin1)'
                        r'\(\s*((?:"(?:[^"\\]|\\.)*"\s*)+)\)')
# A sentence (words with spaces) or one capitalised word.
PROSE = re.compile(r"^(?:[A-Z][a-z]+|[A-Za-z][\w'\u2019\-]*(?: +[\w'\u2019\-,()&/.:\u00b7\u2026!?%]+)+)[.!?:\u2026]?$")
# What comes just before a literal that no person reads as interface text.
NOT_SHOWN = re.compile(r"log|write\(|printRunLine|setObjectName|objectName|findChild|[pP]roperty|fprintf|qWarning|"
                       r"qDebug|qInfo|qCritical|QRegularExpression|[kK]ey|==|!=|startsWith|endsWith|contains\(|"
                       r"setStyleSheet|QIcon|[sS]ymbol|[iI]con|setAccessibleName|QUrl|mime|Mime|toggled|sendTo|"
                       r"requestRejected\(|places\.insert\(|\.replace\(|\.arg\(")
# A statement that names things no person reads: a D-Bus call's service,
# method and property names, a widget style's key.
NOT_SHOWN_STATEMENT = re.compile(r"QDBus|createMethodCall\(|readProperty\(|\.call\(|QStyleFactory::")


def argument_of(text, start):
    """The text between the parenthesis opening at start - 1 and its match."""
    depth, i = 1, start
    while i < len(text) and depth:
        if text[i] == '"':
            i += 1
            while i < len(text) and text[i] != '"':
                i += 2 if text[i] == "\\" else 1
        elif text[i] == "(":
            depth += 1
        elif text[i] == ")":
            depth -= 1
        i += 1
    return text[start:i - 1]


def without_comment(line):
    """The line up to a // comment that is not inside a string literal."""
    quoted = False
    i = 0
    while i < len(line):
        if line[i] == "\\" and quoted:
            i += 2
            continue
        if line[i] == '"':
            quoted = not quoted
        elif not quoted and line.startswith("//", i):
            return line[:i]
        i += 1
    return line


def untranslated(path):
    """(line, kind, text) of each text a person reads that the lister misses."""
    lines = [without_comment(line) if not line.lstrip().startswith(("//", "#")) else ""
             for line in path.read_text(encoding="utf-8").split("\n")]
    code = "\n".join(lines)
    found = []
    for match in TR_CALL.finditer(code):
        argument = argument_of(code, match.end())
        if RUNTIME.search(argument) and not argument.lstrip().startswith('"'):
            found.append((code.count("\n", 0, match.start()) + 1, "tr over a run-time string",
                          " ".join(argument.split())))
    for match in QT_LITERAL.finditer(code):
        text = unescape("".join(LITERAL.findall(match.group(1))))
        if not re.search(r"[a-z]{2}", text) or not PROSE.match(text):
            continue
        if " " not in text and not re.fullmatch(r"[A-Z][a-z]+", text):
            continue  # one word that is not a capitalised word: a name, a key or a path
        if "://" in text and " " not in text:
            continue
        if NOT_SHOWN.search(code[max(0, match.start() - 60):match.start()]):
            continue
        statement_start = max(code.rfind(c, 0, match.start()) for c in ";{}") + 1
        if NOT_SHOWN_STATEMENT.search(code[statement_start:match.start()]):
            continue
        found.append((code.count("\n", 0, match.start()) + 1, "text outside tr()", text))
    return sorted(found)


def source_files():
    for folder in SOURCES:
        for path in sorted(folder.rglob("*.cc")):
            parts = path.relative_to(ROOT).parts
            if "tests" in parts or "testing" in parts or "gallery" in path.name:
                continue
            yield path


def check_untranslated(waiting_file):
    waiting = {}
    if waiting_file:
        for entry in pathlib.Path(waiting_file).read_text(encoding="utf-8").splitlines():
            entry = entry.split("#", 1)[0].strip()
            if entry:
                name, count = entry.rsplit(":", 1)
                waiting[name.strip()] = int(count)
    failed = False
    for path in source_files():
        name = str(path.relative_to(ROOT))
        found = untranslated(path)
        allowed = waiting.pop(name, 0)
        for number, kind, text in found:
            print(f"{name}:{number}: {kind}: {text}")
        if len(found) > allowed:
            print(f"{name}: {len(found)} untranslated texts, {allowed} allowed")
            failed = True
        elif len(found) < allowed:
            print(f"{name}: {len(found)} untranslated texts, {allowed} allowed: lower the count")
            failed = True
    for name in sorted(waiting):
        print(f"{name}: allowed but not read (gone or moved): take it off the list")
        failed = True
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", action="store_true", help="report missing and unused keys per table")
    parser.add_argument("--untranslated", action="store_true", help="list texts a person reads outside tr()")
    parser.add_argument("--waiting", help='file of "path: count" lines still to translate')
    args = parser.parse_args()
    if args.untranslated:
        return check_untranslated(args.waiting)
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
