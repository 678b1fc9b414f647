#!/usr/bin/env python3
"""End to end: what the common rule projects ask for, and user names.

1. A Clash profile whose rules end with MATCH,PROXY and whose select group is
   named PROXY, over two ss-server peers in network namespaces of their own
   (10.212.1.2 "a" and 10.212.2.2 "b"). Under `serve`, a download goes
   through the group's pick; `groups select PROXY b` sends the next download
   through b: b's ss-server logs the connection and the web server sees b's
   address.
2. A Clash profile holding both a PROXY group (over a) and a Proxy group
   (over b): each rule reaches the group of its exact name, through the
   stored profile to `serve`, and the web server sees a's and b's addresses.
3. A sing-box file with a SOCKS5 outbound carrying a user: under `serve` the
   download passes danted, which admits username/password clients only (the
   account lives in an overlay over /etc that only danted's mount namespace
   sees).

Run as root. The script re-runs itself inside fresh network and mount
namespaces (`unshare -nm`) with a tmpfs over the product's real store
directory; the peer namespaces are held by sleeping `unshare -n` children.

usage: keyword_group_e2e.py VINDLEPROXY [--inner]
"""

import atexit
import json
import os
import shutil
import subprocess
import sys
import tempfile
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
from e2e_namespace import (fail, main as run_main, port_open, private_store, run, spawn, stop,  # noqa: E402
                           stop_all, wait_for)

RUN = uuid.uuid4().hex[:6]
SERVE_PORT = 17893
DANTE_PORT = 11083
WEB = "http://web.test:8080/"  # a name: private addresses skip the proxy

PROFILE = """proxies:
  - {name: a, type: ss, server: 10.212.1.2, port: 8388, cipher: aes-256-gcm, password: pw}
  - {name: b, type: ss, server: 10.212.2.2, port: 8388, cipher: aes-256-gcm, password: pw}
proxy-groups:
  - {name: PROXY, type: select, proxies: [a, b]}
rules:
  - DOMAIN-SUFFIX,direct.test,DIRECT
  - MATCH,PROXY
"""

# Two groups whose names differ only in case; each rule names one of them.
TWO_GROUPS = """proxies:
  - {name: a, type: ss, server: 10.212.1.2, port: 8388, cipher: aes-256-gcm, password: pw}
  - {name: b, type: ss, server: 10.212.2.2, port: 8388, cipher: aes-256-gcm, password: pw}
proxy-groups:
  - {name: PROXY, type: select, proxies: [a]}
  - {name: Proxy, type: select, proxies: [b]}
rules:
  - DOMAIN,upper.test,PROXY
  - DOMAIN,mixed.test,Proxy
  - MATCH,DIRECT
"""


def sh(*argv):
    subprocess.run(argv, check=True)


def read(path):
    with open(path, errors="replace") as f:
        return f.read()


def peer(work, index):
    """A namespace at 10.212.<index>.2 running ss-server with verbose logs;
    10.212.0.0/16 leads back to this namespace, where the web server is (no
    default route: ss-server's name lookups fail at once)."""
    holder = spawn(["unshare", "-n", "sleep", "600"])
    wait_for("the peer namespace", lambda: os.readlink(f"/proc/{holder.pid}/ns/net") != os.readlink(
        "/proc/self/ns/net"))
    outer, inner = f"k{RUN}o{index}", f"k{RUN}i{index}"
    sh("ip", "link", "add", outer, "type", "veth", "peer", "name", inner)
    sh("ip", "link", "set", inner, "netns", str(holder.pid))
    sh("ip", "addr", "add", f"10.212.{index}.1/24", "dev", outer)
    sh("ip", "link", "set", outer, "up")
    ns = ["nsenter", "-t", str(holder.pid), "-n"]
    sh(*ns, "ip", "link", "set", "lo", "up")
    sh(*ns, "ip", "addr", "add", f"10.212.{index}.2/24", "dev", inner)
    sh(*ns, "ip", "link", "set", inner, "up")
    if index != 1:
        sh(*ns, "ip", "route", "add", "10.212.1.0/24", "via", f"10.212.{index}.1")
    log = os.path.join(work, f"ss-{index}-{RUN}.log")
    spawn([*ns, "ss-server", "-v", "-s", f"10.212.{index}.2", "-p", "8388", "-m", "aes-256-gcm", "-k", "pw"],
          stdout=open(log, "w"), stderr=subprocess.STDOUT)
    wait_for(f"ss-server {index}", lambda: port_open(f"10.212.{index}.2", 8388))
    return log


def serve(program, work, name):
    log = os.path.join(work, f"serve-{name}-{RUN}.log")
    p = spawn([program, "serve", "--port", str(SERVE_PORT)], stdout=open(log, "w"), stderr=subprocess.STDOUT)
    wait_for("serve", lambda: port_open("127.0.0.1", SERVE_PORT))
    return p, log


def fetch(url, web_log, serve_log):
    """One page through serve (a few tries: a reload may be settling); what
    the web server logged meanwhile."""
    start = os.path.getsize(web_log)
    errors = []
    for _ in range(3):
        got = subprocess.run(["curl", "-sS", "--max-time", "8", "-x", f"socks5h://127.0.0.1:{SERVE_PORT}", url],
                             capture_output=True, text=True, timeout=30)
        if "marker-" + RUN in got.stdout:
            break
        errors.append(got.stderr.strip())
    else:
        fail("fetch through serve: " + " | ".join(errors) + "\n" + read(serve_log)[-4000:])
    wait_for("the web server's log line", lambda: os.path.getsize(web_log) > start)
    with open(web_log) as f:
        f.seek(start)
        return f.read()


def selected(program, tag):
    groups = json.loads(run(program, "groups", "list", "--json").stdout)["groups"]
    return [g for g in groups if g["tag"] == tag][0]["selected"]


def keyword_group(program, work, web_log, logs):
    path = os.path.join(work, "rules.yaml")
    with open(path, "w") as f:
        f.write(PROFILE)
    run(program, "profile", "import", path, "--activate")
    run(program, "routing", "config")
    doc = json.loads(run(program, "engine-config").stdout)
    finals = [r["action"] for r in doc["route"]["rules"] if r["type"].lower() == "final"]
    if finals != ["PROXY"]:
        fail("MATCH,PROXY does not name the PROXY group: " + json.dumps(doc["route"]["rules"]))
    if selected(program, "PROXY") != "a":
        fail("the PROXY group did not start on its first member")
    p, serve_log = serve(program, work, "proxy")
    if "10.212.1.2" not in fetch(WEB, web_log, serve_log):
        fail("MATCH,PROXY did not go through a: " + read(serve_log)[-3000:])
    reloads = read(serve_log).count("configuration reloaded")
    b_before = read(logs["b"]).count("connect to")
    run(program, "groups", "select", "PROXY", "b")
    wait_for("serve to reload", lambda: read(serve_log).count("configuration reloaded") > reloads)
    if "10.212.2.2" not in fetch(WEB, web_log, serve_log):
        fail("after `groups select PROXY b` the download did not come from b: " + read(serve_log)[-3000:])
    if read(logs["b"]).count("connect to") <= b_before:
        fail("b's ss-server did not carry the download:\n" + read(logs["b"])[-2000:])
    stop(p)


def groups_differing_in_case(program, work, web_log):
    path = os.path.join(work, "cases.yaml")
    with open(path, "w") as f:
        f.write(TWO_GROUPS)
    run(program, "profile", "import", path, "--activate")
    run(program, "routing", "config")
    rules = json.loads(run(program, "engine-config").stdout)["route"]["rules"]
    actions = {r.get("value"): r["action"] for r in rules if r["type"].lower() == "domain"}
    if actions.get("upper.test") != "PROXY" or actions.get("mixed.test") != "Proxy":
        fail("the rules do not name their own groups: " + json.dumps(rules))
    p, serve_log = serve(program, work, "cases")
    for host, origin in (("upper.test", "10.212.1.2"), ("mixed.test", "10.212.2.2")):
        seen = fetch(f"http://{host}:8080/", web_log, serve_log)
        if origin not in seen:
            fail(f"{host} did not arrive from {origin}: {seen}\n" + read(serve_log)[-3000:])
    stop(p)


def dante_with_user(work, user, password):
    """danted on loopback admitting `user` by username/password only."""
    hashed = subprocess.run(["openssl", "passwd", "-6", password], capture_output=True, text=True,
                            check=True).stdout.strip()
    with open(os.path.join(work, "passwd.add"), "w") as f:
        f.write(f"{user}:x:64042:64042::/nonexistent:/usr/sbin/nologin\n")
    with open(os.path.join(work, "shadow.add"), "w") as f:
        f.write(f"{user}:{hashed}:19000:0:99999:7:::\n")
    log = os.path.join(work, f"danted-{RUN}.log")
    conf = os.path.join(work, "danted.conf")
    with open(conf, "w") as f:
        f.write(f"logoutput: {log}\ninternal: 127.0.0.1 port = {DANTE_PORT}\nexternal: 127.0.0.1\n"
                "clientmethod: none\nsocksmethod: username\nuser.privileged: root\nuser.unprivileged: nobody\n"
                "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 log: connect }\n")
    # The account goes into an overlay over all of /etc, not binds over the
    # two files: useradd and userdel elsewhere (other tests) rename new files
    # over them, which detaches such binds in every namespace. Files bound
    # over /etc (this run's hosts) keep what they show through the overlay.
    os.makedirs(os.path.join(work, "etc-upper"), exist_ok=True)
    os.makedirs(os.path.join(work, "etc-work"), exist_ok=True)
    targets = subprocess.run(["findmnt", "-rn", "-o", "TARGET"], capture_output=True, text=True).stdout.split()
    for target in targets:
        if target.startswith("/etc/") and os.path.isfile(target):
            copy = os.path.join(work, "etc-upper", os.path.relpath(target, "/etc"))
            os.makedirs(os.path.dirname(copy), exist_ok=True)
            shutil.copy(target, copy)
    mounts = ("mount -t overlay vindle-etc "
              f"-o lowerdir=/etc,upperdir={work}/etc-upper,workdir={work}/etc-work /etc && "
              f"cat {work}/passwd.add >> /etc/passwd && cat {work}/shadow.add >> /etc/shadow && "
              f"exec danted -f {conf} -p {work}/danted.pid")
    spawn(["unshare", "-m", "--propagation", "private", "sh", "-c", mounts],
          stdout=open(os.path.join(work, "danted.out"), "w"), stderr=subprocess.STDOUT)
    wait_for("danted", lambda: port_open("127.0.0.1", DANTE_PORT))
    return log


def socks_user_from_singbox(program, work, web_log):
    user, password = f"vp{RUN}", "Tr0ub4dor-" + RUN
    dante_log = dante_with_user(work, user, password)
    singbox = {"outbounds": [{"type": "socks", "tag": "dante", "server": "127.0.0.1", "server_port": DANTE_PORT,
                              "version": "5", "username": user, "password": password},
                             {"type": "direct", "tag": "direct"}]}
    path = os.path.join(work, "socks.json")
    with open(path, "w") as f:
        json.dump(singbox, f)
    run(program, "profile", "import", path, "--activate")
    run(program, "routing", "proxy")
    out = json.loads(run(program, "engine-config").stdout).get("outbound") or {}
    if (out.get("uuid") or out.get("username")) != user:
        fail("the SOCKS5 user did not reach the engine: " + json.dumps(out))
    p, serve_log = serve(program, work, "socks")
    fetch(WEB, web_log, serve_log)
    stop(p)
    if user not in read(dante_log):
        fail("danted did not log the user's connection:\n" + read(dante_log)[-2000:])


def inner(program):
    work = tempfile.mkdtemp(prefix=f"keyword-e2e-{RUN}-")
    os.chmod(work, 0o755)
    private_store(work)
    hosts = os.path.join(work, "hosts")
    with open(hosts, "w") as f:
        f.write("127.0.0.1 localhost\n10.212.1.1 web.test upper.test mixed.test\n")
    sh("mount", "--bind", hosts, "/etc/hosts")
    atexit.register(stop_all)
    with open(os.path.join(work, "index.html"), "w") as f:
        f.write("marker-" + RUN + "\n")
    web_log = os.path.join(work, f"web-{RUN}.log")
    spawn([sys.executable, "-m", "http.server", "8080", "--bind", "0.0.0.0"], cwd=work, stdout=open(web_log, "w"),
          stderr=subprocess.STDOUT)
    wait_for("http.server", lambda: port_open("127.0.0.1", 8080))
    logs = {"a": peer(work, 1), "b": peer(work, 2)}
    keyword_group(program, work, web_log, logs)
    print("keyword group: ok")
    groups_differing_in_case(program, work, web_log)
    print("groups differing in case: ok")
    socks_user_from_singbox(program, work, web_log)
    print("socks user from sing-box: ok")
    stop_all()
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(run_main(__file__, __doc__, inner, ("ss-server", "curl", "nsenter", "danted", "openssl")))
