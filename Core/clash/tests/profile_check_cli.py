#!/usr/bin/env python3
"""vindleproxy profile check end to end, with PyYAML as the independent reader
of what the writer produces.

usage: profile_check_cli.py VINDLEPROXY FIXTURES_DIR
"""
import json
import os
import subprocess
import sys
import tempfile

import yaml

PROGRAM, FIXTURES = sys.argv[1], sys.argv[2]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def run(args, stdin=None):
    return subprocess.run([PROGRAM, "profile", "check", *args], input=stdin, capture_output=True, timeout=60)


def emitted(path):
    out = run(["--emit", path])
    check(out.returncode == 0, f"{path}: --emit exits {out.returncode}: {out.stderr!r}")
    return out.stdout.decode()


def fixture(name):
    return os.path.join(FIXTURES, name)


def source(name):
    with open(fixture(name), encoding="utf-8") as f:
        return yaml.safe_load(f)


def emit_twice(path):
    once = emitted(path)
    with tempfile.NamedTemporaryFile("w", suffix=".yaml", delete=False, encoding="utf-8") as f:
        f.write(once)
    try:
        twice = emitted(f.name)
    finally:
        os.unlink(f.name)
    check(once == twice, f"{path}: emitting the emitted text changes it")
    return once


# full.yaml: counts, diagnostics and what the writer keeps.
report = json.loads(run([fixture("full.yaml")]).stdout)
check(report["counts"]["proxies"] == 8 and report["counts"]["rules"] == 5, f"full.yaml counts: {report['counts']}")
paths = [(d["severity"], d["path"], d["line"]) for d in report["diagnostics"]]
check(paths == [
    ("info", "routing-mark", None),
    ("info", "unified-delay", None),
    ("warning", "proxies[7].type", 70),
    ("warning", "proxies[8]", 74),
    ("warning", "proxies[9]", 79),
    ("warning", "proxy-groups[5].type", 101),
    ("warning", "proxy-providers.local.payload[1]", 121),
    ("warning", "rule-providers.odd.behavior", 136),
    ("warning", "rules[4]", None),
], f"full.yaml diagnostics: {paths}")

full_text = emit_twice(fixture("full.yaml"))
check("&" not in full_text and "*" not in full_text, "full.yaml: anchors in the emitted text")
check('name: "\\U0001F1EF\\U0001F1F5 \\u6771\\u4EAC 01"' in full_text, "full.yaml: flag and CJK name escapes")
full_out, full_in = yaml.safe_load(full_text), source("full.yaml")
kept = {"ss-obfs", "vmess-ws", "vless-reality", "trojan-1", "hy2", "wg", "🇯🇵 東京 01", "strange"}
check(full_out["proxies"] == [p for p in full_in["proxies"] if isinstance(p, dict) and p.get("name") in kept],
      "full.yaml: proxies read differently")
check(full_out["dns"] == full_in["dns"], "full.yaml: dns section read differently")
check(full_out["hosts"] == full_in["hosts"], "full.yaml: hosts read differently")
check(full_out["x-unknown"] == {"kept": True}, "full.yaml: unknown key lost")
check(full_out["rules"][2] == "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve,src", "full.yaml: IP-CIDR options")
check(full_out["rules"][-1] == "MATCH,DIRECT", "full.yaml: MATCH policy")
check(full_out["mode"] == "rule" and full_out["log-level"] == "warning", "full.yaml: general settings")

# merge.yaml: merges written resolved, same values for any reader.
merge_text = emit_twice(fixture("merge.yaml"))
check("&" not in merge_text and "*" not in merge_text and "<<" not in merge_text, "merge.yaml: anchors or merges left")
merge_out = yaml.safe_load(merge_text)
check(merge_out == source("merge.yaml"), f"merge.yaml reads differently: {merge_out}")
check(merge_out["proxies"][1]["port"] == 9000 and merge_out["proxies"][1]["sni"] is None, "merge.yaml: m2")

# ambiguous.yaml: every ambiguous name stays a string.
amb_out = yaml.safe_load(emit_twice(fixture("ambiguous.yaml")))
amb_in = source("ambiguous.yaml")
names = [g["name"] for g in amb_out["proxy-groups"]]
check(names == ["yes", "no", "on", "0x1F", "1e3", "null", "~"], f"ambiguous.yaml group names: {names}")
check(amb_out["hosts"] == amb_in["hosts"], f"ambiguous.yaml hosts: {amb_out['hosts']}")
check(all(isinstance(k, str) for k in amb_out["hosts"]), "ambiguous.yaml: a host key is not a string")

# Standard input, and whole-read failures with exit status 2 and the user text.
with open(fixture("merge.yaml"), "rb") as f:
    piped = run(["-"], stdin=f.read())
check(piped.returncode == 0 and json.loads(piped.stdout)["counts"]["proxies"] == 2, "reading standard input")
for text, message in [
    (b"# only\n# comments\n", "The file is empty."),
    (b"- a\n- b\n", "The file does not look like a Clash configuration."),
    (b"a: 1\n---\nb: 2\n", "The file is not valid YAML: "),
    (b" " * ((33 << 20)), "The file is not valid YAML: the text is larger than 32 MiB"),
]:
    out = run(["-"], stdin=text)
    check(out.returncode == 2 and out.stderr.decode().startswith(message),
          f"failure {message!r}: exit {out.returncode}, {out.stderr[:200]!r}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
