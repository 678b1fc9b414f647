#!/usr/bin/env python3
"""Every write verb on a full shared directory: it exits 1, says that its
change could not be written, and leaves the stores as they were (the server,
entry and profile lists, the pointers and the credential file).

Run as root. The script re-runs itself inside fresh network and mount
namespaces (`unshare -nm`) where a small tmpfs lies over the product's real
store directory; the stores are filled there first, then the tmpfs is filled
up to its last byte with a file of zeros.

usage: full_store_verbs_e2e.py VINDLEPROXY [--inner]
"""

import atexit
import base64
import errno
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Core", "testing"))
from e2e_namespace import STORE, check, failures, fail, main as run_main, private_home, run  # noqa: E402

LINKS = "trojan://first-secret@first.example:443#First\ntrojan://second-secret@second.example:443#Second\n"

CLASH = """proxies:
  - {name: a1, type: ss, server: 127.0.0.5, port: 5, cipher: aes-128-gcm, password: pw-a1}
  - {name: a2, type: ss, server: 127.0.0.6, port: 6, cipher: aes-128-gcm, password: pw-a2}
proxy-groups:
  - {name: Pick, type: select, proxies: [a1, a2]}
rules:
  - DOMAIN-SUFFIX,example.com,DIRECT
  - MATCH,Pick
"""

CONF = """[Rule]
DOMAIN-SUFFIX,example.org,DIRECT
FINAL,PROXY
"""


def routing_link(action, profile):
    """A routing profile link carrying `profile` (a dict)."""
    payload = base64.urlsafe_b64encode(json.dumps(profile).encode()).decode().rstrip("=")
    return f"vindle://routing/{action}/{payload}"


def small_store():
    """A 2 MiB tmpfs over /var/lib with the store inside (even where the
    machine has the folder: a mount over it alone goes away in here when the
    folder is removed there)."""
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", os.path.dirname(STORE)], check=True)
    os.makedirs(STORE)


def fill_up():
    """Writes zeros until the tmpfs takes no more."""
    with open(os.path.join(STORE, "zz-filler"), "ab", buffering=0) as f:
        chunk = b"\0" * 4096
        while True:
            try:
                f.write(chunk)
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
                return


def snapshot(program):
    """What the stores hold: the four lists, every stored file but the log
    and the lock files, and the credential file's bytes."""
    state = {}
    for verb in (["servers", "list", "--json"], ["config", "list", "--json"], ["profile", "list", "--json"],
                 ["rules", "profile", "list", "--json"]):
        state[" ".join(verb)] = run(program, *verb).stdout
    for folder, _, names in os.walk(STORE):
        for name in names:
            if name.startswith("vpn.log") or name.endswith(".lock") or name == "zz-filler":
                continue
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                state[os.path.relpath(path, STORE)] = f.read()
    return state


def inner(program):
    work = tempfile.mkdtemp(prefix="vindle-full-store-")
    atexit.register(shutil.rmtree, work, True)
    small_store()
    private_home(work)
    server = json.loads(run(program, "link", "parse", "trojan://imported-secret@imported.example:443#Imported").stdout)
    files = {"links.txt": LINKS, "profile.yaml": CLASH, "small.conf": CONF, "servers.json": json.dumps([server])}
    for name, text in files.items():
        with open(os.path.join(work, name), "w") as f:
            f.write(text)

    # The stores as a person has them: servers of links, a ".conf" entry,
    # an active profile and a second one, an active routing profile and a
    # second one.
    run(program, "link", "import", "trojan://own-secret@own.example:443#Own")
    run(program, "config", "import", os.path.join(work, "small.conf"))
    kept = json.loads(run(program, "profile", "import", os.path.join(work, "links.txt"), "--json").stdout)["id"]
    active = json.loads(run(program, "profile", "import", os.path.join(work, "profile.yaml"), "--json").stdout)
    check(active["active"], "the profile with rules became active")
    entries = json.loads(run(program, "config", "list", "--json").stdout)
    conf_entry = next(e["id"] for e in entries["entries"] if e["name"] == "small.conf")
    with open(os.path.join(STORE, "default-server-id.json")) as f:
        default_server = json.load(f)
    run(program, "rules", "profile", "add", "--yes",
        routing_link("onadd", {"name": "Home", "globalProxy": False, "directSites": ["full:home.example"],
                               "dnsHosts": {"nas.home": "10.0.0.5"}}))
    run(program, "rules", "profile", "add", "--yes", routing_link("add", {"name": "Away", "proxySites": ["away"]}))
    routing = json.loads(run(program, "rules", "profile", "list", "--json").stdout)
    check([p["name"] for p in routing if p["active"]] == ["Home"], f"one routing profile is active: {routing}")

    fill_up()
    before = snapshot(program)

    rows = [
        ("link import", ["link", "import", "trojan://new-secret@new.example:443#New"]),
        ("servers import", ["servers", "import", os.path.join(work, "servers.json")]),
        ("servers delete of the default", ["servers", "delete", default_server]),
        ("config import", ["config", "import", os.path.join(work, "small.conf")]),
        ("config ensure-default", ["config", "ensure-default"]),
        ("config activate", ["config", "activate", conf_entry]),
        ("config delete", ["config", "delete", conf_entry]),
        ("profile import of links", ["profile", "import", os.path.join(work, "links.txt"), "--name", "Third"]),
        ("profile import with rules", ["profile", "import", os.path.join(work, "profile.yaml"), "--name", "Fourth"]),
        ("profile activate", ["profile", "activate", kept]),
        ("profile deactivate", ["profile", "deactivate"]),
        ("profile duplicate", ["profile", "duplicate", kept]),
        ("profile delete", ["profile", "delete", kept]),
        ("profile delete of the active one", ["profile", "delete", active["id"]]),
        ("rules profile add with activation",
         ["rules", "profile", "add", "--yes", routing_link("onadd", {"name": "New", "directSites": ["new"]})]),
        ("rules profile use", ["rules", "profile", "use", "Away"]),
        ("rules profile off", ["rules", "profile", "off"]),
    ]
    for name, args in rows:
        # A removal by the row before may have given some room back.
        fill_up()
        result = run(program, *args, check=False)
        said = result.stderr.lower()
        check(result.returncode == 1, f"{name}: exit {result.returncode} (1 expected)\n{result.stdout}{result.stderr}")
        check("could not be written" in said or "nothing was" in said or "full" in said,
              f"{name}: says the write failed: {result.stderr.strip()}")
        after = snapshot(program)
        changed = sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k))
        check(not changed, f"{name}: the stores are unchanged (changed: {changed})")
        before = after

    # Verbs that change settings: the settings file moves onto the full
    # tmpfs too, so its writes are refused as the shared directory's are;
    # its bytes join what must stay unchanged.
    os.remove(os.path.join(STORE, "zz-filler"))
    run(program, "dns", "use", "google")
    settings_home = os.path.join(os.path.dirname(STORE), "settings-home")
    shutil.copytree(os.environ["XDG_CONFIG_HOME"], settings_home)
    os.environ["XDG_CONFIG_HOME"] = settings_home

    def with_settings(state):
        for folder, _, names in os.walk(settings_home):
            for name in names:
                if not name.endswith(".lock"):
                    with open(os.path.join(folder, name), "rb") as f:
                        state[os.path.relpath(os.path.join(folder, name), settings_home)] = f.read()
        return state

    fill_up()
    before = with_settings(snapshot(program))
    settings_rows = [
        ("dns use of a preset", ["dns", "use", "adguard"]),
        ("dns use of custom servers", ["dns", "use", "custom", "9.9.9.9", "tls://dns.example"]),
        ("routing", ["routing", "direct"]),
        ("geoip update with a mirror", ["geoip", "update", "--mirror", "https://mirror.invalid/geo"]),
        ("rules add pack", ["rules", "add", "pack", "block-ads"]),
        ("rules remove pack", ["rules", "remove", "pack", "block-ads"]),
        ("rules update", ["rules", "update"]),
        ("groups select", ["groups", "select", "Pick", "a2"]),
    ]
    for name, args in settings_rows:
        fill_up()
        result = run(program, *args, check=False)
        check(result.returncode == 1, f"{name}: exit {result.returncode} (1 expected)\n{result.stdout}{result.stderr}")
        check("could not be written" in result.stderr.lower(), f"{name}: says the write failed: {result.stderr.strip()}")
        after = with_settings(snapshot(program))
        changed = sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k))
        check(not changed, f"{name}: the stores and the settings are unchanged (changed: {changed})")
        before = after
    leftovers = [n for n in os.listdir(STORE) if ".tmp-" in n]
    check(not leftovers, f"no temporary files are left behind ({leftovers})")
    if failures:
        fail(f"{len(failures)} checks failed")
    return 0


if __name__ == "__main__":
    sys.exit(run_main(__file__, __doc__, inner, ["mount"]))
