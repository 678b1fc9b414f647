#!/usr/bin/env python3
"""End to end: `rules update` and `engine-config` against nginx, with the
program's real default paths.

Run as root. The script re-runs itself inside fresh network and mount
namespaces (`unshare -nm`): loopback only and a tmpfs over the product's real
store directory, so nothing of this machine's configuration is seen or changed.

Three rounds against one configuration entry whose RULE-SET rules name every
kind of answer: all lists served (everything is cached); then the failure
cases (a list over 32 MiB, a 404, redirects to file: and from https to http)
while a.list is unchanged (a 304); then nginx stopped. Every failed list and
every regional service keeps its previous rules in the engine document.

usage: rules_update_e2e.py VINDLEPROXY [--inner]
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
from e2e_namespace import (STORE, NginxSite, fail, main as run_main, private_store, run,  # noqa: E402
                           test_certificates)

RUN = uuid.uuid4().hex[:8]
HTTP = 18091
HTTPS = 18491


def url(path):
    return f"http://127.0.0.1:{HTTP}{path}"


class Nginx(NginxSite):
    def __init__(self, work):
        super().__init__(work, RUN, ("lists", "regional"))
        test_certificates(work, "rules-test-ca")

    def start(self, failing):
        # Round one serves every path as a file; the failing round answers
        # /gone with 404 (the file is removed) and redirects /evil and /down.
        evil = "location = /evil { return 302 file:///etc/passwd; }" if failing else ""
        down = f"location = /down {{ return 302 http://127.0.0.1:{HTTP}/lists/a.list; }}" if failing else ""
        super().start(f"""log_format brief '$request_method $uri $status'; access_log {self.log} brief;
  server {{ listen 127.0.0.1:{HTTP}; root {self.root};
    location = /moved {{ return 302 /lists/a.list; }}
    {evil} }}
  server {{ listen 127.0.0.1:{HTTPS} ssl; root {self.root};
    ssl_certificate {self.work}/leaf.pem; ssl_certificate_key {self.work}/leaf.key;
    {down} }}""", HTTP, HTTPS)

    def requests(self, uri, status=None):
        if not os.path.exists(self.log):
            return 0
        with open(self.log) as f:
            return sum(1 for line in f
                       if line.split()[1] == uri and (status is None or line.split()[2] == str(status)))


def outcomes(program):
    result = run(program, "rules", "update", "--json", check=False)
    try:
        report = json.loads(result.stdout)
    except ValueError:
        fail(f"rules update printed no JSON: {result.stdout} {result.stderr}")
    return result.returncode, {item["name"]: item["outcome"] for item in report}


def engine_rules(program):
    document = json.loads(run(program, "engine-config", "--mode", "config").stdout)
    rules = document.get("route", {}).get("rules")
    if rules is None:
        rules = document.get("rules")
    if rules is None:
        fail("no rules in the engine document: " + json.dumps(document)[:400])
    return rules


def has_value(rules, value):
    return any(value in json.dumps(rule) for rule in rules)


def inner(program):
    work = tempfile.mkdtemp(prefix=f"vindle-rules-{RUN}-")
    try:
        check(program, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def check(program, work):
    private_store(work)
    os.environ["VINDLE_RULES_TEST_CA_FILE"] = os.path.join(work, "ca.pem")
    nginx = Nginx(work)
    nginx.put("lists/a.list", "payload:\n  - DOMAIN-SUFFIX,a-list.example\n  - IP-CIDR,198.51.100.0/24,no-resolve\n")
    nginx.put("lists/big.list", "DOMAIN,big-before.example\n")
    nginx.put("gone", "DOMAIN,gone-before.example\n")
    nginx.put("evil", "DOMAIN,evil-before.example\n")
    nginx.put("down", "DOMAIN,down-before.example\n")
    nginx.put("regional/openai.list", "DOMAIN-SUFFIX,openai-before.example\n")
    nginx.put("regional/telegram.list", "IP-CIDR,91.108.4.0/22,no-resolve\n")
    nginx.start(failing=False)

    conf = os.path.join(work, "rules.conf")
    with open(conf, "w") as f:
        f.write("[Rule]\n"
                f"RULE-SET,{url('/lists/a.list')},DIRECT\n"
                f"RULE-SET,{url('/lists/a.list')},REJECT\n"
                f"RULE-SET,{url('/moved')},DIRECT\n"
                f"RULE-SET,{url('/lists/big.list')},DIRECT\n"
                f"RULE-SET,{url('/gone')},DIRECT\n"
                f"RULE-SET,{url('/evil')},DIRECT\n"
                f"RULE-SET,https://127.0.0.1:{HTTPS}/down,DIRECT\n"
                "FINAL,DIRECT\n")
    run(program, "config", "import", conf, "--activate")
    run(program, "settings", "set", "regional_services", '["openai","telegram"]')
    run(program, "settings", "set", "regional_urls",
        json.dumps({"openai": url("/regional/openai.list"), "telegram": url("/regional/telegram.list")}))

    # Round one: everything is cached; the duplicated address is fetched once
    # (a.list is asked for twice: once directly, once through /moved).
    status, seen = outcomes(program)
    if status != 0 or set(seen.values()) != {"updated"}:
        fail(f"first update: exit {status}, {seen}")
    if nginx.requests("/lists/a.list") != 2 or nginx.requests("/moved") != 1:
        fail(f"a.list asked {nginx.requests('/lists/a.list')} times, /moved {nginx.requests('/moved')}")
    before = engine_rules(program)
    for value in ("a-list.example", "big-before.example", "gone-before.example", "evil-before.example",
                  "down-before.example", "openai-before.example", "91.108.4.0/22"):
        if not has_value(before, value):
            fail(f"{value} is not in the engine rules after the first update")
    final_at = next(i for i, r in enumerate(before) if "final" in json.dumps(r).lower())
    regional_at = next(i for i, r in enumerate(before) if "openai-before.example" in json.dumps(r))
    if regional_at > final_at:
        fail("the regional rules come after FINAL")
    logs = subprocess.run(["grep", "-rh", "regional RULE-SET rule(s)", STORE], capture_output=True, text=True).stdout
    if "+2 regional RULE-SET rule(s)" not in logs:
        fail("engine-config did not log the regional rules: " + logs)

    # Round two: a.list unchanged (a 304), every failure keeps its cache.
    nginx.stop()
    with open(os.path.join(nginx.root, "lists/big.list"), "w") as f:
        line = "DOMAIN,big-after.example\n"
        f.write(line * ((33 << 20) // len(line) + 1))
    os.remove(os.path.join(nginx.root, "gone"))
    os.remove(os.path.join(nginx.root, "evil"))
    os.remove(os.path.join(nginx.root, "down"))
    nginx.start(failing=True)
    status, seen = outcomes(program)
    expected = {url("/lists/a.list"): "unchanged", url("/lists/big.list"): "failed", url("/gone"): "failed",
                url("/evil"): "failed", f"https://127.0.0.1:{HTTPS}/down": "failed"}
    for name, outcome in expected.items():
        if seen.get(name) != outcome:
            fail(f"second update: {name} is {seen.get(name)}, expected {outcome} ({seen})")
    if status != 1:
        fail(f"second update exited {status} with failures")
    if nginx.requests("/lists/a.list", 304) < 1:
        fail("nginx never answered a.list with 304")
    if engine_rules(program) != before:
        fail("the engine rules changed although only failures and an unchanged list came back")

    # Round three: nginx is gone; the regional rules and every list survive.
    nginx.stop()
    status, seen = outcomes(program)
    if status != 1 or set(seen.values()) != {"failed"}:
        fail(f"offline update: exit {status}, {seen}")
    count = run(program, "settings", "get", "regional_rule_count").stdout.strip()
    if count != "2":
        fail(f"regional_rule_count is {count} after an offline update")
    if engine_rules(program) != before:
        fail("the engine rules changed while offline")
    # Switched off, the regional rules leave the engine document.
    run(program, "settings", "set", "regional_rules_enabled", "false")
    if has_value(engine_rules(program), "openai-before.example"):
        fail("regional rules stay while switched off")
    print("ok")


if __name__ == "__main__":
    sys.exit(run_main(__file__, __doc__, inner, ["nginx", "openssl", "ip"]))
