#!/usr/bin/env python3
"""`vindleproxy rules profile ...` in a private shared directory: a link is
only shown until --yes; applied, its rules stand before FINAL in the engine
document; switched off, they leave again.

usage: rules_profile_cli.py VINDLEPROXY
"""

import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile

PROFILE = {"name": "Home", "globalProxy": False, "directSites": ["domain:profile.example"],
           "blockIP": ["203.0.113.7"], "dnsHosts": {"nas.home": "10.0.0.5"}, "remoteDNSIP": "9.9.9.9"}


def main():
    program = sys.argv[1]
    work = tempfile.mkdtemp(prefix="vindle-routing-cli-")
    env = dict(os.environ, VINDLE_PROXY_INSTALL_DIRECTORY=os.path.join(work, "shared"),
               XDG_CONFIG_HOME=os.path.join(work, "config"), XDG_RUNTIME_DIR=os.path.join(work, "run"))
    os.makedirs(env["XDG_RUNTIME_DIR"])

    def run(*args, code=0):
        result = subprocess.run([program, *args], capture_output=True, text=True, env=env, timeout=60,
                                stdin=subprocess.DEVNULL)
        if result.returncode != code:
            sys.exit(f"{' '.join(args)}: exit {result.returncode}\n{result.stdout}{result.stderr}")
        return result.stdout

    try:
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
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
