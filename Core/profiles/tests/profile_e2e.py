#!/usr/bin/env python3
"""End to end: a Clash profile and a ".conf" configuration with groups route
traffic through real peers.

Run as root. The script re-runs itself inside fresh network and mount
namespaces (`unshare -nm`): loopback only, a hosts file mapping a.test, b.test
and c.test to 127.0.0.1, and a tmpfs over the product's real store directory,
so the verbs run with their real default paths without touching this machine's
configuration. Peers: python3's http.server, ss-server, microsocks, nginx.

usage: profile_e2e.py VINDLEPROXY [--inner]
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
from e2e_namespace import fail, main as run_main, mount_store, nginx_conf, wait_port  # noqa: E402

RUN = uuid.uuid4().hex[:8]
STORE = "/var/lib/vindleproxy"

E2E_YAML = """proxies:
  - {name: ss-a, type: ss, server: 127.0.0.1, port: 18388, cipher: chacha20-ietf-poly1305, password: pw}
  - {name: socks-b, type: socks5, server: 127.0.0.1, port: 11080}
proxy-groups:
  - {name: GroupA, type: select, proxies: [ss-a, DIRECT]}
  - {name: GroupB, type: fallback, proxies: [socks-b, DIRECT], url: "http://c.test:8080/"}
rules:
  - DOMAIN,a.test,GroupA
  - DOMAIN-SUFFIX,b.test,GroupB
  - MATCH,DIRECT
"""

GROUPS_CONF = """[General]
dns-server = 127.0.0.1

[Proxy Group]
GroupA = select, ss-a

[Rule]
DOMAIN,a.test,GroupA
FINAL,DIRECT
"""


class Peers:
    def __init__(self, work):
        self.work = work
        self.procs = []
        self.logs = {}

    def start(self, name, argv, port):
        log = open(os.path.join(self.work, f"{name}-{RUN}.log"), "w+")
        self.logs[name] = log.name
        self.procs.append(subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, cwd=self.work,
                                           start_new_session=True))
        wait_port(port)

    def log(self, name):
        with open(self.logs[name], errors="replace") as f:
            return f.read()

    def stop(self):
        for p in self.procs:
            try:
                os.killpg(p.pid, signal.SIGTERM)
                p.wait(timeout=5)
            except Exception:
                p.kill()


def run(program, *args, check=True, stdin=None):
    result = subprocess.run([program, *args], capture_output=True, text=True, timeout=60, input=stdin)
    if check and result.returncode != 0:
        fail(f"{' '.join(args)} exited {result.returncode}: {result.stderr}")
    return result


def curl(url):
    return subprocess.run(["curl", "-sS", "--max-time", "10", "-x", "socks5h://127.0.0.1:17890", url],
                          capture_output=True, text=True, timeout=30)


def engine_groups(program):
    doc = json.loads(run(program, "engine-config").stdout)
    return sorted(g["tag"] for g in doc.get("policyGroups") or [])


def serve_and_check(program, peers, expect_ss, expect_socks):
    """Serves the local proxy and fetches c.test, a.test and b.test (when
    expected) through it; checks which peer carried which request. The groups'
    health probes go to c.test through their members at start, so the peers'
    logs are read from after the first probes."""
    serve = subprocess.Popen([program, "serve", "--port", "17890"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             start_new_session=True)
    try:
        wait_port(17890)
        time.sleep(1.5)
        seen = {name: len(peers.log(name)) for name in ("ss", "socks")}

        def fetch(host):
            got = curl(f"http://{host}:8080/")
            if got.returncode != 0 or "marker-" + RUN not in got.stdout:
                fail(f"{host} through the local proxy: {got.returncode} {got.stderr}")
            time.sleep(0.3)
            new = {name: peers.log(name)[seen[name]:] for name in seen}
            for name in seen:
                seen[name] = len(peers.log(name))
            return new

        carried = fetch("c.test")
        if "c.test" in carried["ss"] or "c.test" in carried["socks"]:
            fail("c.test went through a proxy: " + str(carried))
        carried = fetch("a.test")
        if expect_ss and "a.test" not in carried["ss"]:
            fail("ss-server did not carry a.test: " + str(carried))
        if "a.test" in carried["socks"]:
            fail("microsocks carried a.test")
        if expect_socks:
            carried = fetch("b.test")
            if "b.test" not in carried["socks"] or "b.test" in carried["ss"]:
                fail("b.test was not carried by microsocks alone: " + str(carried))
    finally:
        os.killpg(serve.pid, signal.SIGTERM)
        serve.wait(timeout=10)


def nginx(work, peers):
    root = os.path.join(work, "www")
    os.makedirs(root)
    shutil.copy(os.path.join(work, "e2e.yaml"), os.path.join(root, "e2e.yaml"))
    with open(os.path.join(root, "big.yaml"), "wb") as f:
        f.write(b"# " + b"x" * (65 << 20) + b"\n")
    conf = nginx_conf(work, f"""access_log off;
  server {{ listen 127.0.0.1:18080; root {root};
    location = /moved.yaml {{ return 302 /e2e.yaml; }}
    location = /to-file.yaml {{ return 302 file:///etc/hosts; }} }}""")
    peers.start("nginx", ["nginx", "-c", conf, "-p", work], 18080)


def inner(program):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    work = tempfile.mkdtemp(prefix=f"profile-e2e-{RUN}-")
    hosts = os.path.join(work, "hosts")
    with open(hosts, "w") as f:
        f.write("127.0.0.1 localhost a.test b.test c.test\n")
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True)
    mount_store()
    os.environ.pop("VINDLE_PROXY_INSTALL_DIRECTORY", None)
    os.environ["HOME"] = work
    os.environ["XDG_CONFIG_HOME"] = os.path.join(work, "config")
    os.environ["XDG_RUNTIME_DIR"] = os.path.join(work, "run")
    os.makedirs(os.environ["XDG_RUNTIME_DIR"])
    with open(os.path.join(work, "index.html"), "w") as f:
        f.write("marker-" + RUN + "\n")
    with open(os.path.join(work, "e2e.yaml"), "w") as f:
        f.write(E2E_YAML)
    with open(os.path.join(work, "groups.conf"), "w") as f:
        f.write(GROUPS_CONF)

    peers = Peers(work)
    try:
        peers.start("http", [sys.executable, "-m", "http.server", "8080", "--bind", "127.0.0.1"], 8080)
        peers.start("ss", ["ss-server", "-s", "127.0.0.1", "-p", "18388", "-m", "chacha20-ietf-poly1305", "-k", "pw",
                           "-v"], 18388)
        peers.start("socks", ["microsocks", "-i", "127.0.0.1", "-p", "11080"], 11080)

        # A Clash profile with two groups drives the rules.
        out = run(program, "profile", "import", os.path.join(work, "e2e.yaml"), "--activate", "--json")
        report = json.loads(out.stdout)
        if (report["proxies"], report["groups"], report["rules"]) != (2, 2, 3):
            fail("import report: " + out.stdout)
        mode = os.stat(os.path.join(STORE, "Profiles")).st_mode & 0o777
        doc = os.path.join(STORE, "Profiles", report["id"] + ".yaml")
        if mode != 0o700 or os.stat(doc).st_mode & 0o777 != 0o600:
            fail(f"profile storage modes {oct(mode)} {oct(os.stat(doc).st_mode)}")
        with open(os.path.join(STORE, "clash_resolved_" + report["id"] + ".json")) as f:
            if '"pw"' in f.read():
                fail("the resolved profile holds a password in the clear")
        run(program, "routing", "config")
        if engine_groups(program) != ["GroupA", "GroupB"]:
            fail("engine-config groups: " + str(engine_groups(program)))
        serve_and_check(program, peers, expect_ss=True, expect_socks=True)
        conf = run(program, "profile", "export", report["id"], "--format", "conf").stdout
        if "DOMAIN,a.test,GroupA" not in conf or "FINAL,DIRECT" not in conf:
            fail("the linked configuration as .conf:\n" + conf)
        with open(doc) as f:
            if run(program, "profile", "export", report["id"]).stdout != f.read():
                fail("the exported document differs from the stored one")
        run(program, "profile", "activate", "none")
        if engine_groups(program) != []:
            fail("groups left after deactivation: " + str(engine_groups(program)))

        # A ".conf" entry whose group names a stored server.
        out = run(program, "config", "import", os.path.join(work, "groups.conf"))
        entry = out.stdout.split()[0]
        run(program, "config", "activate", entry)
        if engine_groups(program) != ["GroupA"]:
            fail("conf groups: " + str(engine_groups(program)))
        serve_and_check(program, peers, expect_ss=True, expect_socks=False)
        exported = run(program, "config", "export", entry).stdout
        if "GroupA = select,ss-a" not in exported or "FINAL,DIRECT" not in exported:
            fail("exported conf:\n" + exported)

        # The same profile from nginx; a file: URL and a 65 MiB body are refused.
        nginx(work, peers)
        out = run(program, "profile", "import", "http://127.0.0.1:18080/e2e.yaml", "--json")
        remote = json.loads(out.stdout)
        with open(os.path.join(STORE, "Profiles", remote["id"] + ".yaml")) as a, open(doc) as b:
            if a.read() != b.read():
                fail("the fetched profile differs from the file's")
        if run(program, "profile", "import", "file://" + os.path.join(work, "e2e.yaml"), check=False).returncode == 0:
            fail("a file: URL was imported")
        moved = json.loads(run(program, "profile", "import", "http://127.0.0.1:18080/moved.yaml", "--json").stdout)
        if moved["proxies"] != 2:
            fail("a redirect within http was not followed")
        if run(program, "profile", "import", "http://127.0.0.1:18080/to-file.yaml", check=False).returncode == 0:
            fail("a redirect to a file: URL was followed")
        big = run(program, "profile", "import", "http://127.0.0.1:18080/big.yaml", check=False)
        if big.returncode == 0:
            fail("a 65 MiB body was imported")
    finally:
        peers.stop()
        # The work folder holds a 65 MiB document among others: leave nothing.
        shutil.rmtree(work, ignore_errors=True)
    print("profile e2e: ok")


def main():
    return run_main(__file__, __doc__, inner, ("ss-server", "microsocks", "nginx", "curl"))


if __name__ == "__main__":
    sys.exit(main())
