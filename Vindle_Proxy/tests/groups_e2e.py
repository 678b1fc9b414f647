#!/usr/bin/env python3
"""End to end: policy groups under `serve`.

Two network namespaces behind veth pairs with netem delays (40 ms and
120 ms) each run ss-server. A url-test group whose current member is the slow
one switches to the fast one within the first pass of serve's prober when its
tolerance is 50, and stays with a tolerance of 100. `groups select GroupA
DIRECT` against a running serve changes engine-config and the route.

Run as root. The script re-runs itself inside fresh network and mount
namespaces (`unshare -nm`) with a tmpfs over the product's real store
directory; the two peer namespaces are held by sleeping `unshare -n`
children, so nothing is added to the machine's /run/netns.

usage: groups_e2e.py VINDLEPROXY [--inner]
"""

import atexit
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Core", "testing"))
from e2e_namespace import (fail, main as run_main, port_open, private_store, run, spawn, stop,  # noqa: E402
                           stop_all, wait_for)

RUN = uuid.uuid4().hex[:6]
SERVE_PORT = 17891


def sh(*argv):
    subprocess.run(argv, check=True)


def netem_available():
    probe = subprocess.run(["unshare", "-n", "sh", "-c",
                            "ip link add n0 type veth peer name n1 && tc qdisc add dev n0 root netem delay 1ms"],
                           capture_output=True)
    return probe.returncode == 0


def peer(index, delay_ms):
    """A namespace at 10.211.<index>.2 behind netem delay (when given), running ss-server."""
    holder = spawn(["unshare", "-n", "sleep", "600"])
    # Until unshare has run, the child is still in this namespace.
    wait_for("the peer namespace", lambda: os.readlink(f"/proc/{holder.pid}/ns/net") != os.readlink(
        "/proc/self/ns/net"))
    outer, inner = f"g{RUN}o{index}", f"g{RUN}i{index}"
    sh("ip", "link", "add", outer, "type", "veth", "peer", "name", inner)
    sh("ip", "link", "set", inner, "netns", str(holder.pid))
    sh("ip", "addr", "add", f"10.211.{index}.1/24", "dev", outer)
    sh("ip", "link", "set", outer, "up")
    if delay_ms:
        sh("tc", "qdisc", "add", "dev", outer, "root", "netem", "delay", f"{delay_ms}ms")
    ns = ["nsenter", "-t", str(holder.pid), "-n"]
    sh(*ns, "ip", "link", "set", "lo", "up")
    sh(*ns, "ip", "addr", "add", f"10.211.{index}.2/24", "dev", inner)
    sh(*ns, "ip", "link", "set", inner, "up")
    # No default route: a name ss-server cannot find locally fails at once
    # instead of waiting for a resolver it cannot reach.
    spawn([*ns, "ss-server", "-s", f"10.211.{index}.2", "-p", "8388", "-m", "aes-256-gcm", "-k", "pw"])
    wait_for(f"ss-server {index}", lambda: port_open(f"10.211.{index}.2", 8388))


def profile(tolerance, slow_port=8388):
    return f"""proxies:
  - {{name: slow, type: ss, server: 10.211.2.2, port: {slow_port}, cipher: aes-256-gcm, password: pw}}
  - {{name: fast, type: ss, server: 10.211.1.2, port: 8388, cipher: aes-256-gcm, password: pw}}
proxy-groups:
  - {{name: Auto, type: url-test, proxies: [slow, fast], tolerance: {tolerance}, interval: 60,
     url: "http://web.test:8080/"}}
  - {{name: GroupA, type: select, proxies: [fast, DIRECT]}}
rules:
  - DOMAIN,auto.test,Auto
  - MATCH,GroupA
"""


def selected(program, tag):
    groups = json.loads(run(program, "groups", "list", "--json").stdout)["groups"]
    return [g for g in groups if g["tag"] == tag][0]["selected"]


def engine_selected(program, tag):
    doc = json.loads(run(program, "engine-config").stdout)
    group = [g for g in doc.get("policyGroups") or [] if g["tag"] == tag][0]
    members = group.get("members") or group.get("outbounds") or []
    return members[group.get("selected", 0)] if members else None


def serve(program, work):
    log = open(os.path.join(work, f"serve-{RUN}.log"), "w+")
    p = spawn([program, "serve", "--port", str(SERVE_PORT)], stdout=log, stderr=subprocess.STDOUT)
    wait_for("serve", lambda: port_open("127.0.0.1", SERVE_PORT))
    return p, log.name


def inner(program):
    work = tempfile.mkdtemp(prefix=f"groups-e2e-{RUN}-")
    os.chmod(work, 0o755)
    private_store(work)
    hosts = os.path.join(work, "hosts")
    with open(hosts, "w") as f:
        f.write("127.0.0.1 localhost\n10.211.1.1 web.test\n")
    sh("mount", "--bind", hosts, "/etc/hosts")
    atexit.register(stop_all)
    netem = netem_available()
    peer(1, 40 if netem else 0)
    peer(2, 120 if netem else 0)
    with open(os.path.join(work, "index.html"), "w") as f:
        f.write("marker-" + RUN + "\n")
    web_log = open(os.path.join(work, f"web-{RUN}.log"), "w+")
    spawn([sys.executable, "-m", "http.server", "8080", "--bind", "0.0.0.0"], cwd=work, stdout=web_log,
          stderr=subprocess.STDOUT)
    wait_for("http.server", lambda: port_open("127.0.0.1", 8080))

    if netem:
        # Tolerance 100: 40 + 100 is not below 120, the slow member stays.
        path = os.path.join(work, "keep.yaml")
        with open(path, "w") as f:
            f.write(profile(100))
        run(program, "profile", "import", path, "--activate")
        if selected(program, "Auto") != "slow":
            fail("the url-test group did not start on its first member")
        p, _ = serve(program, work)
        time.sleep(5)  # the first pass runs at once: probes of about 40 and 120 ms
        if selected(program, "Auto") != "slow":
            fail("tolerance 100 switched away from the current member")
        stop(p)
    else:
        # Without delays the slow member is made unreachable: the first pass
        # still has to leave it for the member that answers.
        print("netem is not available in this kernel: the slow member is a closed port instead")

    # Tolerance 50: 40 + 50 is below 120, the fast member is picked.
    path = os.path.join(work, "switch.yaml")
    with open(path, "w") as f:
        f.write(profile(50, 8388 if netem else 9))
    run(program, "profile", "import", path, "--activate")
    if selected(program, "Auto") != "slow":
        fail("the url-test group did not start on its first member")
    p, serve_log = serve(program, work)
    wait_for("the url-test group to switch", lambda: selected(program, "Auto") == "fast")
    if engine_selected(program, "Auto") != "fast":
        fail("engine-config does not carry the pick")

    def log_count(text):
        with open(serve_log) as f:
            return f.read().count(text)
    wait_for("serve to reload after the switch", lambda: log_count("configuration reloaded") >= 1)

    # A hand pick against the running serve changes the document and the route.
    def fetch():
        """One page through serve (a few tries: a reload may be settling);
        returns what the web server logged meanwhile."""
        start = os.path.getsize(web_log.name)
        errors = []
        for _ in range(3):
            got = subprocess.run(["curl", "-sS", "--max-time", "8", "-x", f"socks5h://127.0.0.1:{SERVE_PORT}",
                                  "http://web.test:8080/"], capture_output=True, text=True, timeout=30)
            if "marker-" + RUN in got.stdout:
                break
            errors.append(got.stderr.strip())
        else:
            with open(serve_log) as f:
                fail("fetch through serve: " + " | ".join(errors) + "\n" + f.read()[-4000:])
        time.sleep(0.3)
        with open(web_log.name) as f:
            f.seek(start)
            return f.read()

    carried = fetch()
    if "10.211.1.2" not in carried:
        with open(serve_log) as f:
            fail("GroupA did not route through the fast ss-server: " + carried + "\n" + f.read()[-3000:])
    with open(serve_log) as f:
        reloads = f.read().count("configuration reloaded")
    run(program, "groups", "select", "GroupA", "DIRECT")
    if engine_selected(program, "GroupA") != "DIRECT":
        fail("engine-config does not carry GroupA's pick")

    def reloaded():
        with open(serve_log) as f:
            return f.read().count("configuration reloaded") > reloads
    wait_for("serve to reload", reloaded)
    if "10.211.1.1" not in fetch():
        fail("GroupA still routes through the proxy after DIRECT was picked")
    stop(p)
    shutil.rmtree(work, ignore_errors=True)
    print("groups e2e: ok")


if __name__ == "__main__":
    sys.exit(run_main(__file__, __doc__, inner, ("ss-server", "curl", "tc", "nsenter")))
