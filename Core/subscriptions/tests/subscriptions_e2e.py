#!/usr/bin/env python3
"""End to end: subscription import, providers and free-node feeds through the
verbs against nginx and socat.

Run as root. The script re-runs itself inside fresh network and mount
namespaces (`unshare -nm`): loopback only and a tmpfs over the product's real
store directory, so the verbs run with their real default paths without
touching this machine's configuration.

usage: subscriptions_e2e.py VINDLEPROXY [--inner]
"""

import base64
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
from e2e_namespace import STORE, NginxSite, fail, main as run_main, private_store, run, wait_port  # noqa: E402

RUN = uuid.uuid4().hex[:8]
HTTP = 18081
QUOTA = "upload=1024; download=2048; total=10240; expire=1893456000"


def ss_link(host, port, name):
    user = base64.urlsafe_b64encode(b"aes-256-gcm:pw").decode().rstrip("=")
    return f"ss://{user}@{host}:{port}#{name}"


class Nginx(NginxSite):
    def __init__(self, work):
        super().__init__(work, RUN, ("prov",))

    def start(self):
        super().start(f"""log_format ua '$request $status $body_bytes_sent "$http_user_agent" \
$sent_http_content_encoding'; access_log {self.log} ua;
  gzip on; gzip_min_length 1; gzip_types *;
  server {{ listen 127.0.0.1:{HTTP}; root {self.root};
    add_header subscription-userinfo "{QUOTA}" always; }}""", HTTP)

    def lines(self, needle):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [line for line in f if needle in line]


def url(path):
    return f"http://127.0.0.1:{HTTP}{path}"


def subscription(program, web):
    web.put("sub.b64", base64.b64encode(("\n".join(
        ss_link(f"127.0.0.{i}", 8388, f"node-with-a-long-repetitive-remark-{i}") for i in (1, 2, 3)) + "\n").encode())
        .decode())
    out = json.loads(run(program, "profile", "import", url("/sub.b64"), "--json").stdout)
    if out["proxies"] != 3:
        fail("base64 subscription: " + json.dumps(out))
    quota = out["subscriptionUserInfo"]
    if quota != {"upload": 1024, "download": 2048, "total": 10240, "expire": 1893456000}:
        fail("quota: " + json.dumps(quota))
    line = web.lines("/sub.b64")[-1]
    if '"clash.meta/1.19.0"' not in line or not line.rstrip().endswith("gzip"):
        fail("subscription request: " + line)
    # Update: nginx answers 304 and the cached body is read again.
    run(program, "profile", "update", out["id"])
    if " 304 " not in web.lines("/sub.b64")[-1]:
        fail("the update was not revalidated: " + web.lines("/sub.b64")[-1])
    os.remove(os.path.join(web.root, "sub.b64"))
    if run(program, "profile", "update", out["id"], check=False).returncode == 0:
        fail("an update answered 404 succeeded")
    listed = json.loads(run(program, "profile", "list", "--json").stdout)["profiles"]
    record = [p for p in listed if p["id"] == out["id"]][0]
    if record["proxyCount"] != 3 or record.get("lastError") != "Subscription response is invalid.":
        fail("the failed update changed the profile: " + json.dumps(record))
    if run(program, "profile", "import", "file:///etc/hosts", check=False).returncode == 0:
        fail("a file: URL was imported")


def providers(program, web):
    web.put("prov/hk.yaml", "proxies:\n" + "".join(
        f"  - {{name: {n}, type: ss, server: 127.0.0.{i}, port: 1, cipher: aes-128-gcm, password: p}}\n"
        for i, n in enumerate(["HK-01", "Hong Kong 2", "JP-01"], 1)))
    web.put("prov/rules.txt", "DOMAIN,a.example\r\nDOMAIN-SUFFIX,b.example\r\n")
    os.makedirs(os.path.join(web.root, "geosite"))
    web.put("geosite/google.list", "+.google.com\ngoogle.cn\n")
    run(program, "settings", "set", "geosite_base_url", url("/geosite"))
    web.put("clash.yaml", f"""proxy-providers:
  HK: {{type: http, url: "{url('/prov/hk.yaml')}", interval: 3600, filter: "(?i)hk|hong",
       override: {{additional-prefix: "[A] "}}}}
  Escape: {{type: file, path: ../../x}}
rule-providers:
  R: {{type: http, behavior: classical, format: text, url: "{url('/prov/rules.txt')}", interval: 3600}}
proxy-groups:
  - {{name: Proxy, type: select, use: [HK]}}
rules:
  - RULE-SET,R,Proxy
  - GEOSITE,google,Proxy
  - MATCH,DIRECT
""")
    out = json.loads(run(program, "profile", "import", url("/clash.yaml"), "--json").stdout)
    statuses = {s["name"]: s for s in json.loads(run(program, "profile", "providers", out["id"]).stdout)}
    counts = {name: statuses[name]["count"] for name in statuses}
    if counts != {"HK": 2, "R": 2, "geosite:google": 2, "Escape": 0}:
        fail("provider counts: " + json.dumps(statuses))
    if "no url and no local file" not in statuses["Escape"].get("lastError", ""):
        fail("a path out of the providers folder was read: " + json.dumps(statuses["Escape"]))
    cache = os.path.join(STORE, "providers_proxy-HK.json")
    for path in (cache, cache + ".url"):
        if stat.S_IMODE(os.stat(path).st_mode) != 0o600:
            fail(path + " is not 0600")
    run(program, "profile", "import", url("/clash.yaml"))
    if len(web.lines("/prov/hk.yaml")) != 1:
        fail("a second import within the interval fetched the provider again")
    subprocess.run(["touch", "-d", "3601 seconds ago", cache], check=True)
    run(program, "profile", "import", url("/clash.yaml"))
    if len(web.lines("/prov/hk.yaml")) != 2:
        fail("a stale provider cache was not refreshed")


def free_nodes(program, web, work):
    listeners = []
    for port in (19001, 19002, 19003):
        listeners.append(subprocess.Popen(["socat", f"TCP-LISTEN:{port},fork,reuseaddr,bind=127.0.0.1", "SYSTEM:true"],
                                          start_new_session=True, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL))
        wait_port(port)
    try:
        feed = [ss_link("127.0.0.1", p, f"free-{p}") for p in (19001, 19002, 19003, 19004, 19005)]
        web.put("feed.txt", "\n".join(feed) + "\n")
        run(program, "settings", "set", "freenodes_feeds", json.dumps([url("/feed.txt")]))
        run(program, "settings", "set", "freenodes_enabled", "true")
        run(program, "servers", "free-nodes")
        if web.lines("/feed.txt"):
            fail("a feed was fetched before the disclosure was accepted")
        run(program, "settings", "set", "freenodes_ack", "true")
        kept = json.loads(run(program, "servers", "free-nodes", "--json").stdout)
        ports = sorted(k["port"] for k in kept)
        if ports != [19001, 19002, 19003]:
            fail("free nodes kept: " + json.dumps(kept))
        for k in kept:
            if not k["remark"].startswith("\U0001F310 ") or k["latency"] < 0:
                fail("free node: " + json.dumps(k))
        web.stop()
        if run(program, "servers", "free-nodes", check=False).returncode == 0:
            fail("an import without any feed succeeded")
        servers = json.loads(run(program, "servers", "list", "--json").stdout)
        free = [s for s in servers if s.get("subscriptionURL") == "community-free-feed"]
        if len(free) != 3:
            fail("the free nodes did not survive a run without feeds: " + str(len(free)))
    finally:
        for p in listeners:
            os.killpg(p.pid, signal.SIGTERM)
            p.wait(timeout=5)


def inner(program):
    work = tempfile.mkdtemp(prefix=f"subscriptions-e2e-{RUN}-")
    os.chmod(work, 0o755)
    private_store(work)
    web = Nginx(work)
    try:
        web.start()
        subscription(program, web)
        providers(program, web)
        free_nodes(program, web, work)
    finally:
        web.stop()
        shutil.rmtree(work, ignore_errors=True)
    print("subscriptions e2e: ok")


if __name__ == "__main__":
    sys.exit(run_main(__file__, __doc__, inner, ("nginx", "socat")))
