#!/usr/bin/env python3
"""vindleproxy geoip lookup against mmdblookup on databases written now.

usage: geoip_lookup_cli.py VINDLEPROXY MAKE_FIXTURES_PL
Exits 77 (skip) when mmdblookup or the Perl writer is missing.
"""
import json
import math
import re
import shutil
import subprocess
import sys
import tempfile

program, script = sys.argv[1], sys.argv[2]
if shutil.which("mmdblookup") is None:
    sys.exit(77)

TOKEN = re.compile(r'\s*(?:(?P<open>[{\[])|(?P<close>[}\]])|"(?P<str>(?:[^"\\]|\\.)*)"(?P<colon>:)?'
                   r'|(?P<bare>[^\s<]+))\s*(?:<(?P<type>[a-z0-9_]+)>)?')


def parse_mmdblookup(text):
    """mmdblookup's tree print: maps without commas, every scalar tagged <type>."""
    pos = 0
    stack = [[]]
    keys = [None]
    text = text.strip()
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if not m or m.end() == pos:
            raise ValueError("cannot read mmdblookup output at %d: %r" % (pos, text[pos:pos + 40]))
        pos = m.end()
        if m.group("open"):
            stack.append({} if m.group("open") == "{" else [])
            keys.append(None)
            continue
        if m.group("close"):
            value = stack.pop()
            keys.pop()
        elif m.group("str") is not None and m.group("colon"):
            keys[-1] = m.group("str")
            continue
        elif m.group("str") is not None:
            value = m.group("str")
        else:
            bare, kind = m.group("bare"), m.group("type")
            if kind == "boolean":
                value = bare == "true"
            elif kind in ("double", "float"):
                value = float(bare)
            else:
                value = int(bare, 0)
        top = stack[-1]
        if isinstance(top, dict):
            top[keys[-1]] = value
        else:
            top.append(value)
    return stack[0][0] if stack[0] else {}


def same(a, b):
    if isinstance(a, dict):
        return isinstance(b, dict) and a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return isinstance(b, list) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, float) or isinstance(b, float):
        return math.isclose(a, b, abs_tol=1e-6)
    return a == b and type(a) == type(b)


def run(*args):
    return subprocess.run([program, *args], capture_output=True, text=True, timeout=30)


failures = []
with tempfile.TemporaryDirectory(prefix="vindle-geoip-cli-") as d:
    if subprocess.run(["perl", script, d]).returncode != 0:
        sys.exit(77)
    country = d + "/Country.mmdb"
    for address in ["203.0.113.9", "1.2.3.4", "198.51.100.1", "2001:db8:1::5"]:
        ours = run("geoip", "lookup", "--db", country, address, "--json")
        ref = subprocess.run(["mmdblookup", "--file", country, "--ip", address], capture_output=True, text=True)
        if ours.returncode != 0 or not same(json.loads(ours.stdout), parse_mmdblookup(ref.stdout)):
            failures.append("record of %s differs:\n%s\n---\n%s" % (address, ours.stdout + ours.stderr, ref.stdout))
    uncovered = run("geoip", "lookup", "--db", country, "192.0.2.77", "--json")
    if uncovered.stdout != "{}\n":
        failures.append("uncovered address printed %r" % uncovered.stdout)
    cases = [
        ("host name", [country, "example.com"],
         r"^vindleproxy geoip lookup: Failed to lookup: mmdb error 0 \(Success\), network error -?\d+\n$"),
        ("IPv6 in an IPv4 tree", [d + "/IPv4.mmdb", "2001:db8::1"],
         r"IPv6 lookup in IPv4 database"),
        ("uint128", [d + "/Exotic.mmdb", "10.0.0.2"], r"Failed to parse data: Unknown data type: 10\n$"),
        ("not a database", [script, "1.2.3.4"], r"^vindleproxy geoip lookup: Failed to open database: \d+ - "),
    ]
    for name, (db, address), pattern in cases:
        r = run("geoip", "lookup", "--db", db, address)
        if r.returncode != 1 or not re.search(pattern, r.stderr):
            failures.append("%s: exit %d, stderr %r" % (name, r.returncode, r.stderr))
    text = run("geoip", "lookup", "--db", country, "1.2.3.4")
    if '"iso_code": "DE"' not in text.stdout:
        failures.append("text rendering: %r" % text.stdout)

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
