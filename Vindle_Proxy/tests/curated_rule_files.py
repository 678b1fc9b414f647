#!/usr/bin/env python3
"""The curated rule files the import sheet offers, as their maintainers
publish them (trimmed copies in fixtures/curated/), each imported with
`config import` into a configuration entry. Each becomes the active entry,
and the engine document built from it carries the file's rules: its ad rules
rejected, its direct rules direct, its final rule to the proxy. Everything
lives in a scratch directory.

usage: curated_rule_files.py VINDLEPROXY"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

from scratch_store import scratch_environment

PROGRAM = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))
WORK = tempfile.mkdtemp(prefix="vindle-curated-")
failures = []

FIXTURES = os.path.join(HERE, "fixtures", "curated")
# (file, rules at least, (value, action) pairs the engine document holds)
CASES = [
    (os.path.join(FIXTURES, "ad_block_top500.conf"), 20,
     [("remad.qm989.com", "reject"), ("0cf.io", "reject"), ("qq.com", "direct"), ("cn", "direct")]),
    (os.path.join(FIXTURES, "mainland_china.conf"), 15,
     [("baidu.com", "direct"), ("google", "proxy"), ("192.168.0.0/16", "direct")]),
    (os.path.join(FIXTURES, "proxy_ad_block.conf"), 25,
     [("doubleclick.net", "reject"), ("adservice.google.com", "reject"), ("101.227.200.0/22", "reject"),
      ("192.168.0.0/16", "direct"), ("fe80::/10", "direct"), ("::1/128", "direct")]),
]


def run(env, *args):
    return subprocess.run([PROGRAM, *args], env=env, capture_output=True, text=True, timeout=120)


def fresh_env(name):
    work = os.path.join(WORK, name)
    shutil.rmtree(work, ignore_errors=True)
    env = scratch_environment(work)
    env["HOME"] = work
    return env


def check(name, condition, detail=""):
    if not condition:
        failures.append(f"{name}: {detail}")
    return condition


def action_of(doc, value):
    return [r.get("action") for r in doc["route"]["rules"] if r.get("value") == value]


for path, least, expected in CASES:
    file = os.path.basename(path)
    for verb in (["config", "import", path, "--activate"],):
        label = f"{file} via {verb[0]} import"
        env = fresh_env(file + verb[0])
        p = run(env, *verb)
        if not check(label, p.returncode == 0, p.stderr):
            continue
        p = run(env, "engine-config", "--mode", "config")
        if not check(label + ": engine document", p.returncode == 0, p.stderr):
            continue
        doc = json.loads(p.stdout)
        rules = doc["route"]["rules"]
        check(label + ": rules", len(rules) >= least, f"{len(rules)} rules")
        finals = [r["action"] for r in rules if r["type"].lower() == "final"]
        check(label + ": final to the proxy", [f.lower() for f in finals[-1:]] == ["proxy"], repr(finals))
        for value, action in expected:
            check(f"{label}: {value}", action in action_of(doc, value), repr(action_of(doc, value)))

shutil.rmtree(WORK, ignore_errors=True)
for failure in failures:
    print("FAIL", failure)
print(f"{len(failures)} failures")
sys.exit(1 if failures else 0)
