#!/usr/bin/env python3
"""`vindleproxy rules profile ...` in a private shared directory: a link is
only shown until --yes; applied, its rules stand before FINAL in the engine
document; switched off, they leave again.

usage: rules_profile_cli.py VINDLEPROXY
"""

import base64
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
import e2e_namespace as ns  # noqa: E402

PROFILE = {"name": "Home", "globalProxy": False, "directSites": ["domain:profile.example"],
           "blockIP": ["203.0.113.7"], "dnsHosts": {"nas.home": "10.0.0.5"}, "remoteDNSIP": "9.9.9.9"}


def main():
    program = sys.argv[1]
    work, run = ns.private_cli(program, "vindle-routing-cli-")

    payload = base64.urlsafe_b64encode(json.dumps(PROFILE).encode()).decode().rstrip("=")
    link = "vindle://routing/add/" + payload
    shown = run("rules", "profile", "add", link)
    for text in ("name: Home", "rules: 2 (1 direct, 0 proxy, 1 reject)", "remote DNS server: 9.9.9.9",
                 "host: nas.home -> 10.0.0.5", "not applied"):
        if text not in shown:
            sys.exit(f"the preview lacks {text!r}:\n{shown}")
    if "no routing profiles" not in run("rules", "profile", "list"):
        sys.exit("a link without --yes changed the store")

    if 'added "Home" (2 rules, active)' not in run("rules", "profile", "add", "--yes", link):
        sys.exit("the profile was not added")
    rules = json.loads(run("engine-config", "--mode", "config"))["route"]["rules"]
    texts = [json.dumps(r) for r in rules]
    at = next((i for i, t in enumerate(texts) if "profile.example" in t), None)
    final = next((i for i, t in enumerate(texts) if '"final"' in t.lower()), None)
    if at is None or final is None or at > final:
        sys.exit(f"the profile's rule is not before FINAL: {texts}")
    # Another entry made active: the profile follows (the first keeps its rules).
    conf = os.path.join(work, "second.conf")
    with open(conf, "w") as f:
        f.write("[Rule]\nDOMAIN,second.example,PROXY\nFINAL,PROXY\n")
    second = run("config", "import", conf).split()[0]
    run("config", "activate", second)
    texts = [json.dumps(r) for r in json.loads(run("engine-config", "--mode", "config"))["route"]["rules"]]
    if not any("profile.example" in t for t in texts) or not any("second.example" in t for t in texts):
        sys.exit(f"the profile did not follow to the entry made active: {texts}")
    run("rules", "profile", "off")
    if "  Home" not in run("rules", "profile", "list"):
        sys.exit("the profile is still active")
    if "profile.example" in run("engine-config", "--mode", "config"):
        sys.exit("the profile's rules stayed after switching it off")
    run("rules", "profile", "use", "Nobody", code=1)
    run("rules", "profile", "add", "vindle://routing/remove/x", code=2)
    print("ok")


if __name__ == "__main__":
    main()
