#!/usr/bin/env python3
"""vindleproxy probe server ID --mode proxy through a real ss-server.

Run as root. Re-runs itself in fresh network and mount namespaces
(`unshare -nm`): loopback only, a hosts file that names the default probe
target 127.0.0.1, a tmpfs over the real store directory and a private HOME.
The server is stored with `link import`; the probe's HEAD must reach the
web server through ss-server, and fails once ss-server is gone.

usage: probe_server_e2e.py VINDLEPROXY [--inner]   (exits 77 to skip)
"""

import base64
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
from e2e_namespace import check, failures, main as run_main, mount_store, port_ready  # noqa: E402

RUN = uuid.uuid4().hex[:8]
STORE = "/var/lib/vindleproxy"
TARGET = "www.example.com"  # the probe's default target host
def inner(program):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    work = tempfile.mkdtemp(prefix=f"probe-server-e2e-{RUN}-")
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    with open(os.path.join(work, "hosts"), "w") as f:
        f.write(f"127.0.0.1 localhost {TARGET}\n")
    subprocess.run(["mount", "--bind", os.path.join(work, "hosts"), "/etc/hosts"], check=True)
    mount_store()
    os.environ.pop("VINDLE_PROXY_INSTALL_DIRECTORY", None)
    os.environ.update(HOME=work, XDG_CONFIG_HOME=work + "/config", XDG_DATA_HOME=work + "/data",
                      XDG_RUNTIME_DIR=work + "/run")
    os.makedirs(work + "/run")
    web_log = open(os.path.join(work, "web.log"), "w+")
    ss_log = open(os.path.join(work, "ss.log"), "w+")
    web = subprocess.Popen([sys.executable, "-m", "http.server", "80", "--bind", "127.0.0.1"], cwd=work,
                           stdout=web_log, stderr=subprocess.STDOUT, start_new_session=True)
    password = "pw-" + RUN
    ss = subprocess.Popen(["ss-server", "-s", "127.0.0.1", "-p", "18389", "-m", "chacha20-ietf-poly1305", "-k",
                           password, "-v"], stdout=ss_log, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        if not (port_ready(80) and port_ready(18389)):
            check(False, "peers did not start")
            return 1
        user = base64.urlsafe_b64encode(f"chacha20-ietf-poly1305:{password}".encode()).decode().rstrip("=")
        r = subprocess.run([program, "link", "import", f"ss://{user}@127.0.0.1:18389#ss-{RUN}", "--json"],
                           capture_output=True, text=True, timeout=60)
        check(r.returncode == 0, f"link import: {r.stdout}{r.stderr}")
        server = json.loads(r.stdout)[0]["id"]

        def probe(*extra):
            return subprocess.run([program, "probe", "server", server, "--mode", "proxy", "--json", *extra],
                                  capture_output=True, text=True, timeout=60)

        r = probe()
        got = json.loads(r.stdout) if r.stdout.strip() else {}
        check(r.returncode == 0 and got.get("mode") == "proxyHEAD" and isinstance(got.get("latencyMs"), int)
              and got["latencyMs"] >= 1, f"probe through ss-server: {r.stdout}{r.stderr}")
        web_log.seek(0)
        check('"HEAD / HTTP/1.1"' in web_log.read(), "the web server answered the HEAD")
        ss_log.seek(0)
        check(TARGET in ss_log.read(), "ss-server carried the request to " + TARGET)
        r = subprocess.run([program, "probe", "server", server, "--mode", "proxyGET", "--json"],
                           capture_output=True, text=True, timeout=60)
        check(r.returncode == 0 and "latencyMs" in r.stdout, f"proxyGET: {r.stdout}{r.stderr}")
        os.killpg(ss.pid, signal.SIGTERM)
        ss.wait(timeout=10)
        r = probe("--timeout", "1")
        check(r.returncode == 1 and json.loads(r.stdout) == {"mode": "proxyHEAD", "failure": "timedOut"},
              f"probe with ss-server gone: {r.stdout}{r.stderr}")
    finally:
        for p in (web, ss):
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGTERM)
                p.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


def main():
    return run_main(__file__, __doc__, inner, ("ss-server",), skip=77, timeout=200)


if __name__ == "__main__":
    sys.exit(main())
