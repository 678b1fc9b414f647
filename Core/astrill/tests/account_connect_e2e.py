#!/usr/bin/env python3
"""An Astrill WireGuard server from sign-in to traffic, as a user runs it:
`vindleproxy account astrill sign-in`, `astrill add SID`, `connect`, then curl
through the tunnel reaches nginx behind a wireguard-go peer.

The mock provisioning service (https and UDP on loopback) announces servers
with the standard transport cipher (what wireguard-go speaks), answers the
server authentication with the peer's public key and its endpoint (no header
obfuscation), and admits each
client key to wireguard-go before it answers. The peer lives in a network
namespace of its own behind a veth pair (10.99.0.2 <-> 10.99.0.1); nginx
listens on 198.51.100.1 there and must see the client's tunnel address.

Everything runs as root in fresh network and mount namespaces with the
product's real default paths: a tmpfs over the store and over /run (the
helper's state and control socket, wireguard-go's sockets), a file of the
test's bound over /etc/resolv.conf and the mock's CA over the system bundle.

usage: account_connect_e2e.py VINDLEPROXY MOCK_SERVICE [--inner]
"""

import atexit
import json
import os
import plistlib
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
import e2e_namespace as ns  # noqa: E402
import mock_service  # noqa: E402

USER = "carol@example.test"
PASSWORD = "wg pass=&1"
TUNNEL_IP = "10.7.0.5"


def inner(program):
    work = ns.private_work("vindle-astrill-connect-")
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/run"], check=True)
    with open(os.path.join(work, "resolv.conf"), "w") as f:
        f.write("nameserver 192.0.2.53\n")
    subprocess.run(["mount", "--bind", os.path.join(work, "resolv.conf"), "/etc/resolv.conf"], check=True)

    children = []

    def stop_children():
        for child in reversed(children):
            child.kill()
            child.wait()
    atexit.register(stop_children)

    def verb(*args, stdin=""):
        return subprocess.run([program, *args], input=stdin, capture_output=True, text=True, timeout=120)

    # The peer's namespace, held open by a sleeping process of this run.
    holder = subprocess.Popen(["unshare", "-n", "sleep", "600"])
    children.append(holder)
    # Until unshare has run, the child is still in this namespace.
    ns.wait_for("the peer namespace",
                lambda: os.readlink(f"/proc/{holder.pid}/ns/net") != os.readlink("/proc/self/ns/net"))
    peer = ["nsenter", "-t", str(holder.pid), "-n", "--"]

    def at_peer(*args, check=True):
        return subprocess.run(peer + list(args), capture_output=True, text=True, timeout=30, check=check)

    subprocess.run(["ip", "link", "add", "wgc0", "type", "veth", "peer", "name", "wgs0"], check=True)
    subprocess.run(["ip", "link", "set", "wgs0", "netns", str(holder.pid)], check=True)
    subprocess.run(["ip", "addr", "add", "10.99.0.2/24", "dev", "wgc0"], check=True)
    subprocess.run(["ip", "link", "set", "wgc0", "up"], check=True)
    subprocess.run(["ip", "route", "add", "default", "via", "10.99.0.1"], check=True)
    at_peer("ip", "link", "set", "lo", "up")
    at_peer("ip", "addr", "add", "10.99.0.1/24", "dev", "wgs0")
    at_peer("ip", "link", "set", "wgs0", "up")

    server_key = subprocess.run(["wg", "genkey"], capture_output=True, text=True, check=True).stdout.strip()
    server_public = subprocess.run(["wg", "pubkey"], input=server_key, capture_output=True, text=True,
                                   check=True).stdout.strip()
    key_file = os.path.join(work, "server.key")
    with open(key_file, "w") as f:
        f.write(server_key + "\n")

    # What the real service does on a good authentication: admit the client's
    # key at the peer. The hook also records the request's source port.
    auth_log = os.path.join(work, "auth.log")
    hook = os.path.join(work, "admit.sh")
    with open(hook, "w") as f:
        f.write("#!/bin/sh\nset -e\n"
                f"nsenter -t {holder.pid} -n -- wg set wg0 peer \"$1\" allowed-ips {TUNNEL_IP}/32\n"
                f"echo \"$1 $2\" >> {auth_log}\n")
    os.chmod(hook, 0o755)

    mock = subprocess.Popen([mock_service.program(), USER, PASSWORD, "--server-key", server_public, "--endpoint", "10.99.0.1",
                             "--tunnel-ip", TUNNEL_IP, "--cipher", "0", "--auth-hook", hook],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=open(os.path.join(work, "mock.log"), "w"),
                            text=True)
    children.append(mock)
    info = json.loads(mock.stdout.readline())
    port = str(info["udp_port"])

    # wireguard-go listens where the authentication answer sends the client:
    # the endpoint 10.99.0.1 at the authentication port.
    os.makedirs("/run/wireguard", exist_ok=True)
    wg_out = open(os.path.join(work, "wireguard-go.log"), "w")
    children.append(subprocess.Popen(peer + ["env", "WG_PROCESS_FOREGROUND=1", "wireguard-go", "wg0"],
                                     stdout=wg_out, stderr=wg_out))
    ns.wait_for("wireguard-go's wg0", lambda: at_peer("ip", "link", "show", "wg0", check=False).returncode == 0)
    at_peer("wg", "set", "wg0", "listen-port", port, "private-key", key_file)
    at_peer("ip", "addr", "add", "10.7.0.1/24", "dev", "wg0")
    at_peer("ip", "link", "set", "wg0", "mtu", "1420", "up")
    # The web server's address is an ordinary one on the peer (routed through
    # the tunnel, not one of the local ranges the engine sends direct).
    at_peer("ip", "addr", "add", "198.51.100.1/32", "dev", "lo")

    www = os.path.join(work, "www")
    os.makedirs(www)
    with open(os.path.join(www, "page"), "w") as f:
        f.write("behind the peer\n")
    nginx_conf = os.path.join(work, "nginx.conf")
    with open(nginx_conf, "w") as f:
        f.write(f"daemon off;\nmaster_process off;\nworker_processes 1;\npid {work}/nginx.pid;\n"
                f"error_log {work}/nginx.log;\nevents {{ worker_connections 64; }}\n"
                f"http {{\n access_log {work}/access.log;\n default_type text/plain;\n"
                # Every temporary path in the run's folder: /var/lib may be a
                # tmpfs without nginx's own folders.
                f" client_body_temp_path {www};\n proxy_temp_path {work}/proxy;\n fastcgi_temp_path {work}/fcgi;\n"
                f" uwsgi_temp_path {work}/uwsgi;\n scgi_temp_path {work}/scgi;\n"
                f" server {{\n  listen 198.51.100.1:80;\n  root {www};\n"
                f"  location = /ip {{ return 200 \"$remote_addr\\n\"; }}\n }}\n}}\n")
    children.append(subprocess.Popen(peer + ["nginx", "-p", work, "-c", nginx_conf],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    ns.wait_for("nginx", lambda: "198.51.100.1:80" in at_peer("ss", "-ltn").stdout)

    mock_service.use(program, info)

    r = verb("account", "astrill", "sign-in", "--user", USER, stdin=PASSWORD + "\n")
    if r.returncode != 0:
        ns.fail("sign-in: " + r.stdout + r.stderr)
    r = verb("account", "astrill", "add", "7", "--json")
    if r.returncode != 0:
        ns.fail("add 7: " + r.stdout + r.stderr)
    added = json.loads(r.stdout)
    if not added.get("default"):
        ns.fail("the first added server did not become the default: " + r.stdout)

    def fail(message):
        # The helper's own lines and the engine's WireGuard lines first, then
        # the tail of every log.
        lines = [line for p in log_files() for line in open(p, errors="replace")
                 if "Tunnel:" in line or "[WG" in line or "Astrill" in line]
        tails = ["--- %s\n%s" % (p, open(p, errors="replace").read()[-3000:]) for p in log_files()]
        ns.fail(message + "\n" + "".join(lines[:80]) + "".join(tails))

    r = verb("connect", "--no-health-check")
    if r.returncode != 0:
        fail("connect: " + r.stdout + r.stderr)
    try:
        page = subprocess.run(["curl", "-s", "--max-time", "30", "http://198.51.100.1/page"], capture_output=True,
                              text=True, timeout=60).stdout
        if page != "behind the peer\n":
            fail("curl through the tunnel got %r" % page)
        # Through the tunnel, not around it: nginx sees the tunnel address.
        seen = subprocess.run(["curl", "-s", "--max-time", "30", "http://198.51.100.1/ip"], capture_output=True,
                              text=True, timeout=60).stdout
        if seen != TUNNEL_IP + "\n":
            fail("nginx saw the request from %r, not from the tunnel address" % seen)

        # The socket WireGuard talks from is the authenticated one: the peer
        # sees the source port of the connect's authentication request, and
        # that socket carries the bypass mark.
        admitted = open(auth_log).read().split("\n")
        admitted = [line.split() for line in admitted if line]
        if len(admitted) < 2:
            fail("expected an authentication at add and one at connect: %r" % admitted)
        client_key, auth_port = admitted[-1]
        words = at_peer("wg", "show", "wg0", "endpoints").stdout.split()
        endpoints = dict(zip(words[0::2], words[1::2]))
        if endpoints.get(client_key) != "10.99.0.2:" + auth_port:
            fail("the peer sees %r, the connect authenticated %s from port %s" % (endpoints, client_key, auth_port))
        sockets = subprocess.run(["ss", "-uanpe", "sport", "=", ":" + auth_port], capture_output=True,
                                 text=True).stdout
        if "vindleproxy-tun" not in sockets or "fwmark:0x" not in sockets:
            fail("the helper's WireGuard socket on port %s has no bypass mark: %s" % (auth_port, sockets))

        status = verb("status", "--json")
        if '"connected"' not in status.stdout or added["name"] not in status.stdout:
            fail("status: " + status.stdout + status.stderr)
    finally:
        verb("disconnect")

    # Connecting again authenticates again (a fresh key) and traffic flows.
    r = verb("connect", "--no-health-check")
    try:
        if r.returncode != 0:
            fail("second connect: " + r.stdout + r.stderr)
        seen = subprocess.run(["curl", "-s", "--max-time", "30", "http://198.51.100.1/ip"], capture_output=True,
                              text=True, timeout=60).stdout
        if seen != TUNNEL_IP + "\n":
            fail("after the second connect nginx saw %r" % seen)
        keys = [line.split()[0] for line in open(auth_log) if line.strip()]
        if len(keys) != 3 or len(set(keys)) != 3:
            fail("expected three authentications with three keys: %r" % keys)
    finally:
        verb("disconnect")

    # No credential lies in the clear in any store, log or settings file.
    # The credential file (0600) is the one place for them; the WireGuard
    # private keys it holds appear nowhere else either.
    credentials = os.path.join(ns.STORE, "credentials.plist")
    if os.stat(credentials).st_mode & 0o777 != 0o600:
        ns.fail("the credential file is not private: %o" % os.stat(credentials).st_mode)
    with open(credentials, "rb") as f:
        items = plistlib.load(f)
    secrets = {"password": PASSWORD, "session id": "00112233445566778899aabbccddeeff",
               "server's ip key": "a1a2a3a4a5a6a7a8"}
    for name, value in items.items():
        if name.endswith("-uuid"):
            secrets["WireGuard private key"] = value.decode()
    if "WireGuard private key" not in secrets:
        ns.fail("no WireGuard private key in the credential file: %r" % sorted(items))
    for path in all_files():
        if path == credentials:
            continue
        data = open(path, "rb").read()
        for what, secret in secrets.items():
            if secret.encode() in data:
                ns.fail(f"the {what} is in the clear in {path}")
    mock.stdin.close()
    mock.wait(timeout=30)
    print("astrill connect end to end: ok")


def all_files():
    for root in (ns.STORE, os.environ["HOME"], "/run/vindleproxy", "/etc/resolv.conf"):
        if os.path.isfile(root):
            yield root
        for folder, _, files in os.walk(root):
            for name in files:
                path = os.path.join(folder, name)
                if os.path.isfile(path) and not path.endswith(".sock"):
                    yield path


def log_files():
    work = os.path.dirname(os.environ["HOME"] + "/")
    return [p for p in all_files() if p.endswith(".log")] + [
        os.path.join(work, n) for n in ("mock.log", "wireguard-go.log") if os.path.exists(os.path.join(work, n))]


if __name__ == "__main__":
    sys.exit(mock_service.main(__file__, __doc__, inner,
                               ["unshare", "nsenter", "ip", "ss", "wg", "wireguard-go", "nginx", "curl"]))
