#!/usr/bin/env python3
"""End to end: profiles imported from nginx, refreshed, activated, switched,
copied, exported and deleted through the verbs, with the real store path.

Run as root. The script re-runs itself inside fresh network and mount
namespaces (`unshare -nm`): loopback only, and a tmpfs over the product's
real store directory, so the verbs run with their real default paths without
touching this machine's configuration. Peer: nginx on 127.0.0.1 inside the
namespace.

usage: profile_lifecycle_e2e.py VINDLEPROXY [--inner]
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
from e2e_namespace import STORE, fail, main as run_main, nginx_conf, private_store, run, wait_port  # noqa: E402

RUN = uuid.uuid4().hex[:8]

PORT = 18081

FULL_YAML = f"""mode: global
allow-lan: true
proxies:
  - {{name: own, type: ss, server: 127.0.0.1, port: 1, cipher: aes-128-gcm, password: pw}}
  - {{name: odd-{RUN}, type: foo, server: 127.0.0.1, port: 2}}
proxy-providers:
  b: {{type: http, url: "http://127.0.0.1:{PORT}/prov/b.txt", path: ./b.txt}}
  a: {{type: http, url: "http://127.0.0.1:{PORT}/prov/a.txt", path: ./a.txt}}
rule-providers:
  ads: {{type: http, behavior: domain, url: "http://127.0.0.1:{PORT}/prov/ads.txt", path: ./ads.txt}}
proxy-groups:
  - {{name: Proxy, type: select, proxies: [own], use: [a, b]}}
dns: {{enable: true, enhanced-mode: fake-ip, nameserver: [1.1.1.1, 8.8.8.8], fallback: [9.9.9.9]}}
rules:
  - RULE-SET,ads,REJECT
  - MATCH,Proxy
"""

SS_A = "ss://YWVzLTI1Ni1nY206cGFzcw@127.0.0.1:8388#HK-01\n"
SS_B = "ss://YWVzLTI1Ni1nY206cGFzcw@127.0.0.2:8388#JP-01\n"

SURGE = """[General]
loglevel = notify

[Proxy]
S1 = trojan, 127.0.0.1, 443, password=p
S2 = trojan, 127.0.0.2, 443, password=p
"""

SECOND_YAML = """proxies:
  - {name: x1, type: ss, server: 127.0.0.5, port: 5, cipher: aes-128-gcm, password: pw}
  - {name: x2, type: ss, server: 127.0.0.6, port: 6, cipher: aes-128-gcm, password: pw}
proxy-groups:
  - {name: Pick, type: select, proxies: [x1, x2]}
rules:
  - MATCH,Pick
"""

# A stage repeated back to back is shown once.
EXPECTED_STAGES = ["Downloading\u2026", "Detecting format\u2026", "Parsing\u2026", "Detecting format\u2026",
                   "Parsing\u2026", "Resolving providers 1 of 3\u2026",
                   "Resolving providers 2 of 3\u2026", "Resolving providers 3 of 3\u2026", "Building\u2026", "Done"]


SOURCE_TOKEN = "src-token-5b81d0"


def url(path):
    return f"http://127.0.0.1:{PORT}{path}"


def verb_json(program, *args):
    return json.loads(run(program, *args).stdout)


def show(program, pid):
    return verb_json(program, "profile", "show", pid, "--json")


def marked(program, pid):
    return [s for s in verb_json(program, "servers", "list", "--json")
            if s.get("subscriptionURL") == "vindle-profile://" + pid]


def start_nginx(work):
    root = os.path.join(work, "www")
    os.makedirs(os.path.join(root, "prov"))
    files = {"full.yaml": FULL_YAML, "prov/a.txt": SS_A, "prov/b.txt": SS_B,
             "prov/ads.txt": "ads.example\ntrack.example\n", "surge.conf": SURGE,
             "none.txt": "vmess://###\nss://@@@\n", "second.yaml": SECOND_YAML}
    for name, text in files.items():
        with open(os.path.join(root, name), "w") as f:
            f.write(text)
    # /second.yaml answers 500 while the flag file exists.
    conf = nginx_conf(work, f"""access_log off;
  server {{ listen 127.0.0.1:{PORT}; root {root};
    location = /second.yaml {{ if (-f {work}/fail-{RUN}) {{ return 500; }} }} }}""", "-" + RUN)
    log = open(os.path.join(work, f"nginx-{RUN}.out"), "w")
    proc = subprocess.Popen(["nginx", "-c", conf, "-p", work], stdout=log, stderr=subprocess.STDOUT,
                            start_new_session=True)
    wait_port(PORT)
    return proc


def imports(program, work):
    # Two proxy providers (loaded a, then b), one rule provider, one proxy of
    # an unknown type, a dns section; stored 0600 and made active.
    report = verb_json(program, "profile", "import", url("/full.yaml"), "--json")
    if report["stages"] != EXPECTED_STAGES:
        fail("stages: " + json.dumps(report["stages"], ensure_ascii=False))
    if [p["name"] for p in report["proxyProviders"]] != ["a", "b"] or \
            [p["name"] for p in report["ruleProviders"]] != ["ads"]:
        fail("providers: " + json.dumps(report))
    if any(p.get("lastError") for p in report["providers"]):
        fail("a provider failed: " + json.dumps(report["providers"]))
    if report["unsupportedProxies"] != [f"odd-{RUN} (foo)"]:
        fail("unsupported proxies: " + json.dumps(report["unsupportedProxies"]))
    if report["dnsSummary"] != "fake-ip \u00B7 2 nameservers \u00B7 1 fallback":
        fail("dns summary: " + report["dnsSummary"])
    if (report["proxies"], report["rules"], report["active"]) != (3, 3, True):
        fail("counts: " + json.dumps(report))
    if not report["rawPreview"].startswith("mode: global"):
        fail("preview: " + report["rawPreview"])
    doc = os.path.join(STORE, "Profiles", report["id"] + ".yaml")
    if os.stat(doc).st_mode & 0o777 != 0o600:
        fail("document mode " + oct(os.stat(doc).st_mode))
    # allow-lan in a downloaded document is told, never applied.
    if not any("allow-lan" in d["message"] for d in report["diagnostics"]):
        fail("allow-lan was not reported: " + json.dumps(report["diagnostics"]))
    if run(program, "settings", "get", "tunnel_local_proxy_allow_lan").stdout.strip() == "true":
        fail("a document opened the local proxy to the network")
    if run(program, "settings", "get", "global_routing_mode").stdout.strip() != '"Proxy"':
        fail("mode: global did not store Proxy")

    # The same URL again refreshes the same profile.
    again = verb_json(program, "profile", "import", url("/full.yaml"), "--json")
    if again["id"] != report["id"] or not again["refreshed"]:
        fail("re-import: " + json.dumps(again))
    listed = verb_json(program, "profile", "list", "--json")["profiles"]
    if len([p for p in listed if p["id"] == report["id"]]) != 1 or len(listed) != 1:
        fail("profiles after re-import: " + json.dumps(listed))

    # A Surge text is recognised and stored, not activated.
    surge = verb_json(program, "profile", "import", url("/surge.conf"), "--json")
    if (surge["format"], surge["proxies"], surge["active"]) != ("Surge INI", 2, False):
        fail("surge: " + json.dumps(surge))
    if verb_json(program, "profile", "list", "--json")["activeProfileId"] != report["id"]:
        fail("the Surge import changed the active profile")
    none = run(program, "profile", "import", url("/none.txt"), check=False)
    if none.returncode == 0 or "No proxy servers were found in the subscription." not in none.stderr:
        fail("a document without servers: " + none.stderr)
    return report["id"], surge["id"]


def activation_and_refresh(program, work, full):
    # The source URL carries a token, as subscription links do.
    second = verb_json(program, "profile", "import", url("/second.yaml?token=" + SOURCE_TOKEN), "--json")
    sid = second["id"]
    entry = show(program, sid)["configEntryID"]
    for _ in range(2):
        run(program, "profile", "activate", sid)
    if len(marked(program, sid)) != 2 or show(program, sid)["configEntryID"] != entry:
        fail("activating twice: " + json.dumps(marked(program, sid)))
    # A pick survives a refresh by name.
    run(program, "groups", "select", "Pick", "x2")
    run(program, "profile", "update", sid)
    picks = {g["name"]: g.get("selected") for g in show(program, sid)["groups"]}
    if picks.get("Pick") != "x2":
        fail("the pick after a refresh: " + json.dumps(picks))
    # A refresh answered 500 stores only its error; the next one clears it.
    before = show(program, sid)
    open(os.path.join(work, f"fail-{RUN}"), "w").close()
    failed = run(program, "profile", "update", sid, check=False)
    if failed.returncode == 0:
        fail("an update answered 500 succeeded")
    after = show(program, sid)
    if after.get("lastError") != "Subscription response is invalid.":
        fail("lastError: " + json.dumps(after))
    for key in ("proxyCount", "ruleCount", "format", "updatedAt", "fileSize"):
        if after.get(key) != before.get(key):
            fail(f"the failed update changed {key}: {before.get(key)} -> {after.get(key)}")
    os.remove(os.path.join(work, f"fail-{RUN}"))
    # A document over the 64 MiB cap fails the refresh; the stored one stays.
    served = os.path.join(work, "www", "second.yaml")
    with open(served, "w") as f:
        f.write(SECOND_YAML + "#" + "x" * (65 << 20) + "\n")
    stored = os.path.join(STORE, "Profiles", sid + ".yaml")
    with open(stored) as f:
        document = f.read()
    if run(program, "profile", "update", sid, check=False).returncode == 0:
        fail("a refresh over the cap succeeded")
    with open(stored) as f:
        if f.read() != document:
            fail("a refresh over the cap changed the stored document")
    with open(served, "w") as f:
        f.write(SECOND_YAML)
    run(program, "profile", "update", sid)
    if "lastError" in show(program, sid):
        fail("a successful update kept lastError")
    # The token lives in files of the owner's alone (the credential file, the
    # response cache); the records, entries and logs others of the group read
    # keep scheme and host.
    for folder, _, files in os.walk(STORE):
        for name in files:
            path = os.path.join(folder, name)
            if not os.path.isfile(path) or os.stat(path).st_mode & 0o044 == 0:
                continue
            with open(path, "rb") as f:
                if SOURCE_TOKEN.encode() in f.read():
                    fail(f"the source URL's token is in {path}")
    return sid


def copies_export_and_deletion(program, work, full, surge, second):
    # A copy has no link to the original's entry: deleting it keeps that entry.
    copy = run(program, "profile", "duplicate", second).stdout.split()[0]
    if show(program, copy)["name"] != "second Copy" or "configEntryID" in show(program, copy):
        fail("copy: " + json.dumps(show(program, copy)))
    entry = show(program, second)["configEntryID"]
    run(program, "profile", "activate", copy)
    run(program, "profile", "activate", second)
    run(program, "profile", "delete", copy)
    entries = [e["id"] for e in verb_json(program, "config", "list", "--json")["entries"]]
    if entry not in entries:
        fail("deleting the copy deleted the original's entry")

    out = os.path.join(work, f"export-{RUN}.yaml")
    run(program, "profile", "export", second, "--output", out)
    with open(out) as f, open(os.path.join(STORE, "Profiles", second + ".yaml")) as g:
        if f.read() != g.read():
            fail("the exported file differs from the stored document")
    if os.stat(out).st_mode & 0o777 != 0o600:
        fail("export mode " + oct(os.stat(out).st_mode))
    missing = os.path.join(work, f"no-such-{RUN}", "x.yaml")
    if run(program, "profile", "export", second, "--output", missing, check=False).returncode == 0 or \
            os.path.exists(os.path.dirname(missing)):
        fail("a failed export said it succeeded or left a file")

    # A failed activation says so and never that the profile is active.
    os.remove(os.path.join(STORE, "clash_resolved_" + surge + ".json"))
    broken = run(program, "profile", "activate", surge, check=False)
    if broken.returncode == 0 or "active profile" in broken.stdout or "failed" not in broken.stderr:
        fail("a failed activation: " + broken.stdout + broken.stderr)
    run(program, "profile", "activate", second)

    # Deleting the active profile activates the first remaining one.
    run(program, "profile", "delete", second)
    state = verb_json(program, "profile", "list", "--json")
    if state["activeProfileId"] != full:
        fail("after deleting the active profile: " + json.dumps(state["activeProfileId"]))
    if marked(program, second):
        fail("the deleted profile's servers stayed")

    # Deactivating: one "Default" entry, reused the next time.
    for _ in range(2):
        run(program, "profile", "deactivate")
        run(program, "profile", "activate", full)
    run(program, "profile", "deactivate")
    config = verb_json(program, "config", "list", "--json")
    defaults = [e for e in config["entries"] if e["name"] == "Default"]
    if len(defaults) != 1 or config["activeConfigId"] != defaults[0]["id"]:
        fail("deactivation entries: " + json.dumps([e["name"] for e in config["entries"]]))
    if verb_json(program, "profile", "list", "--json")["activeProfileId"] is not None:
        fail("a profile is still active")


def inner(program):
    work = tempfile.mkdtemp(prefix=f"profile-lifecycle-{RUN}-")
    private_store(work)
    nginx = None
    try:
        nginx = start_nginx(work)
        full, surge = imports(program, work)
        second = activation_and_refresh(program, work, full)
        copies_export_and_deletion(program, work, full, surge, second)
    finally:
        if nginx:
            os.killpg(nginx.pid, signal.SIGTERM)
            nginx.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)
    print("profile lifecycle e2e: ok")


if __name__ == "__main__":
    sys.exit(run_main(__file__, __doc__, inner, ("nginx",)))
