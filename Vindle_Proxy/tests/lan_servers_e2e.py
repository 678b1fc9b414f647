#!/usr/bin/env python3
"""End to end: `wifi-upload`, `ca serve` and `logs serve` answering curl from
this namespace and from a second one over a veth pair, with the product's
real store path (a tmpfs over it).

The second namespace is a `sleep` under `unshare -n`; its end of the veth
carries 10.77.0.2 and the default route of the test's namespace points at
it, so the servers show 10.77.0.1 as their address.

Run as root; re-runs itself under `unshare -nm`.

usage: lan_servers_e2e.py VINDLEPROXY [--inner]
"""

import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Core", "testing"))
from e2e_namespace import STORE, fail, main as run_main, private_store, run, wait_for  # noqa: E402

PROCS = []
HOST = "10.77.0.1"


def make_peer():
    peer = subprocess.Popen(["unshare", "-n", "sleep", "600"])
    PROCS.append(peer)
    pid = str(peer.pid)
    wait_for("the peer namespace", lambda: os.readlink(f"/proc/{pid}/ns/net") != os.readlink("/proc/self/ns/net"))
    for cmd in (["ip", "link", "add", "vlan0", "type", "veth", "peer", "name", "vlan1", "netns", pid],
                ["ip", "addr", "add", HOST + "/24", "dev", "vlan0"],
                ["ip", "link", "set", "vlan0", "up"],
                ["ip", "route", "add", "default", "via", "10.77.0.2"],
                ["nsenter", "-t", pid, "-n", "ip", "link", "set", "lo", "up"],
                ["nsenter", "-t", pid, "-n", "ip", "addr", "add", "10.77.0.2/24", "dev", "vlan1"],
                ["nsenter", "-t", pid, "-n", "ip", "link", "set", "vlan1", "up"]):
        subprocess.run(cmd, check=True)
    return pid


def curl(peer, *args):
    """curl from the peer namespace (peer is a pid) or from here (None):
    (status, body bytes)."""
    prefix = ["nsenter", "-t", peer, "-n"] if peer else []
    r = subprocess.run(prefix + ["curl", "-sS", "--max-time", "60", "-o", "-", "-w", "\n%{http_code}", *args],
                       capture_output=True, timeout=90)
    out = r.stdout
    cut = out.rfind(b"\n")
    return int(out[cut + 1:] or b"0"), out[:cut]


class Server:
    def __init__(self, program, *verb):
        self.p = subprocess.Popen([program, *verb], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        PROCS.append(self.p)
        self.lines = {}
        self.read("url")

    def read(self, key):
        line = self.p.stdout.readline().strip()
        if not line.startswith(key + ": "):
            fail(f"expected '{key}:', got {line!r}: {self.p.stderr.read() if self.p.poll() is not None else ''}")
        self.lines[key] = line[len(key) + 2:]
        return self.lines[key]

    def stop(self):
        self.p.send_signal(signal.SIGTERM)
        if self.p.wait(timeout=30) != 0:
            fail(f"server exited {self.p.returncode}: {self.p.stderr.read()}")


def upload_body(code, file_bytes, boundary="XB"):
    b = boundary.encode()
    return (b"--" + b + b'\r\nContent-Disposition: form-data; name="token"\r\n\r\n' + code.encode() + b"\r\n--" + b +
            b'\r\nContent-Disposition: form-data; name="file"; filename="a.conf"\r\n\r\n' + file_bytes + b"\r\n--" +
            b + b"--\r\n")


def raw_post(host, port, head_lines, body):
    """A request written byte for byte; the status line and the total size sent."""
    head = ("POST /upload HTTP/1.1\r\n" + "".join(l + "\r\n" for l in head_lines) +
            f"Content-Length: {len(body)}\r\n\r\n").encode()
    request = head + body
    with socket.create_connection((host, port), timeout=60) as s:
        s.sendall(request)
        reply = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            reply += chunk
    return reply.split(b"\r\n", 1)[0].decode(), len(request)


def sized_post(code, total):
    """A multipart post of exactly `total` bytes, head included."""
    head_lines = ["Host: x", "Content-Type: multipart/form-data; boundary=XB"]
    conf = b"[General]\nloglevel = notify\n"
    for _ in range(3):
        base = len(upload_body(code, conf))
        head = len(("POST /upload HTTP/1.1\r\n" + "".join(l + "\r\n" for l in head_lines)).encode())
        digits = len(str(total - head - 20))
        pad = total - head - len(f"Content-Length: \r\n\r\n") - digits - base
        body = upload_body(code, conf + b"#" * pad)
        if len(str(len(body))) == digits:
            return head_lines, body
    fail("could not size the post")


def entries(program):
    return [e for e in json.loads(run(program, "config", "list", "--json").stdout)["entries"]]


def check_upload(program, peer):
    server = Server(program, "wifi-upload")
    code = server.read("code")
    url = server.lines["url"]
    if url != f"http://{HOST}:8080":
        fail(f"the shown address is {url}")
    for who in (None, peer):
        status, body = curl(who, url + "/anything")
        if status != 200 or b'<form action="/upload"' not in body:
            fail(f"GET from {who}: {status} {body[:200]!r}")
    status, body = curl(None, "-X", "post", "--data-binary", "x", "http://127.0.0.1:8080/")
    if status != 200 or b"<form" not in body:
        fail(f"a lower-case post gets the form, got {status}")

    work = tempfile.mkdtemp()
    conf = os.path.join(work, "a.conf")
    with open(conf, "w") as f:
        f.write("[General]\nloglevel = notify\n[Rule]\nDOMAIN-SUFFIX,example.com,DIRECT\nFINAL,DIRECT\n")
    bad = os.path.join(work, "bad.conf")
    with open(bad, "wb") as f:
        f.write(b"\xff\xfe\x00 not text")
    before = len(entries(program))
    status, body = curl(peer, "-F", "token=000000" if code != "000000" else "token=111111", "-F", f"file=@{conf}",
                        url + "/upload")
    if (status, body) != (403, b"Invalid code"):
        fail(f"a wrong code: {status} {body!r}")
    status, body = curl(peer, "-F", f"token={code}", "-F", f"file=@{bad}", url + "/upload")
    if status != 400:
        fail(f"a file that is not UTF-8: {status} {body!r}")
    # Header names in any case, a quoted boundary, a part without a file name.
    head = ["host: x", 'content-type: multipart/form-data; boundary="a b"; charset=utf-8']
    body = (b'--a b\r\nContent-Disposition: form-data; name="token"\r\n\r\n' + code.encode() +
            b'\r\n--a b\r\nContent-Disposition: form-data; name="file"\r\n\r\n[General]\nloglevel = notify\n'
            b"\r\n--a b--\r\n")
    status, _ = raw_post(HOST, 8080, head, body)
    if status != "HTTP/1.1 200 OK":
        fail(f"the hand-written post: {status}")
    spent, code = code, server.read("code")
    status, body = curl(peer, "-F", f"token={spent}", "-F", f"file=@{conf}", url + "/upload")
    if status != 403:
        fail(f"a spent code: {status}")
    status, body = curl(None, "-F", f"token={code}", "-F", f"file=@{conf}", "http://127.0.0.1:8080/upload")
    if status != 200 or b"Upload Successful!" not in body:
        fail(f"the right code: {status} {body!r}")
    code = server.read("code")
    names = [e["name"] for e in entries(program)]
    if len(names) != before + 2 or names.count("WiFi Uploaded") != 2:
        fail(f"config list after two uploads: {names}")
    listed = run(program, "config", "list").stdout
    if "WiFi Uploaded" not in listed:
        fail(f"config list does not show the upload: {listed}")

    head, body = sized_post(code, 4 * 1024 * 1024 + 1)
    status, sent = raw_post(HOST, 8080, head, body)
    if status != "HTTP/1.1 413 Payload Too Large" or sent != 4194305:
        fail(f"{sent} bytes: {status}")
    head, body = sized_post(code, 4 * 1024 * 1024)
    status, sent = raw_post(HOST, 8080, head, body)
    if status != "HTTP/1.1 200 OK" or sent != 4194304:
        fail(f"{sent} bytes: {status}")
    code = server.read("code")

    # Wrong codes from the peer: five get 403 (two were sent above: a wrong
    # and a spent one), the sixth 429; this namespace goes on.
    wrong = "000000" if code != "000000" else "111111"
    for i in range(4):
        status, _ = curl(peer, "-F", f"token={wrong}", "-F", f"file=@{conf}", url + "/upload")
        if status != (429 if i == 3 else 403):
            fail(f"wrong code {i + 3} from the peer: {status}")
    status, _ = curl(None, "-F", f"token={code}", "-F", f"file=@{conf}", "http://127.0.0.1:8080/upload")
    if status != 200:
        fail(f"the right code from this namespace after the peer was throttled: {status}")
    server.read("code")
    count = len(entries(program))

    server.stop()
    for who, target in ((None, "http://127.0.0.1:8080/"), (peer, url + "/")):
        status, _ = curl(who, "-F", f"token={code}", "-F", f"file=@{conf}", target)
        if status != 0:
            fail(f"a stopped server answered {status}")
    if len(entries(program)) != count:
        fail("a stopped server stored an entry")


def check_certificate(program, peer):
    server = Server(program, "ca", "serve")
    if server.lines["url"] != f"http://{HOST}:8181/":
        fail(f"certificate server shows {server.lines['url']}")
    prefix = ["nsenter", "-t", peer, "-n"]
    der = subprocess.run(prefix + ["curl", "-s", "--max-time", "60", f"http://{HOST}:8181/ca.cer"], capture_output=True,
                         timeout=90).stdout
    subject = subprocess.run(["openssl", "x509", "-inform", "DER", "-noout", "-subject"], input=der,
                             capture_output=True, timeout=30)
    pem = run(program, "ca", "export", "--pem", "-").stdout
    want = subprocess.run(["openssl", "x509", "-noout", "-subject"], input=pem.encode(), capture_output=True,
                          timeout=30).stdout
    if subject.returncode != 0 or not subject.stdout or subject.stdout != want:
        fail(f"ca.cer names {subject.stdout!r}, the root is {want!r}")
    if b"PRIVATE KEY" in der:
        fail("the certificate server sent a key")
    status, body = curl(peer, f"http://{HOST}:8181/x")
    if (status, body) != (404, b"Not found"):
        fail(f"/x: {status} {body!r}")
    status, body = curl(None, "http://127.0.0.1:8181/")
    if status != 200 or b"Vindle Proxy Root CA" not in body:
        fail(f"index: {status}")
    # An idle connection is closed by the server (after 5 s; a minute at most here).
    with socket.create_connection(("127.0.0.1", 8181), timeout=60) as s:
        s.sendall(b"GET /ca")
        if s.recv(100) != b"":
            fail("an idle connection got an answer")
    server.stop()


def check_log_export(program, peer):
    # The store's folder: where the uploads above put the configuration list.
    shared = next((d for d, _, files in os.walk(STORE) if any(f.startswith("config-entries") for f in files)), None)
    if not shared:
        fail(f"no configuration list under {STORE}")
    with open(os.path.join(shared, "vpn.log"), "a") as f:
        f.write("e2e marker line\n" * 2000)
    server = Server(program, "logs", "serve")
    url = server.lines["url"]
    m = re.fullmatch(rf"http://{re.escape(HOST)}:8788/([0-9a-f]{{32}})/", url)
    if not m:
        fail(f"log export shows {url}")
    token = m.group(1)
    for path in ("/", "/logs.txt", "/servers.json", f"/{token.upper()}/logs.txt", f"/{token}/LOGS.TXT",
                 f"/{token}/logs.txt?x=1"):
        status, _ = curl(peer, f"http://{HOST}:8788{path}")
        if status != 404:
            fail(f"{path}: {status}")
    status, page = curl(peer, url)
    if status != 200 or b"no passwords, keys or tokens" not in page:
        fail(f"export page: {status}")
    status, servers = curl(peer, url + "servers.json")
    if status != 200 or json.loads(servers) != []:
        fail(f"empty servers.json: {status} {servers!r}")
    status, log = curl(peer, url + "logs.txt")
    with open(os.path.join(shared, "vpn.log"), "rb") as f:
        on_disk = f.read()
    if status != 200 or not log.startswith(on_disk[:len(log)]) or log.count(b"e2e marker line") != 2000:
        fail(f"logs.txt: {status}, {len(log)} bytes of {len(on_disk)}")
    server.stop()

    work = tempfile.mkdtemp()
    records = os.path.join(work, "servers.json")
    with open(records, "w") as f:
        json.dump([{"id": "5A9E3C4B-1D2E-4F60-8A7B-9C0D1E2F3A4B", "type": "Shadowsocks", "name": "Tokyo",
                    "host": "jp.example.com", "port": 8388, "password": "hunter2-secret", "method": "aes-256-gcm"},
                   {"id": "6A9E3C4B-1D2E-4F60-8A7B-9C0D1E2F3A4B", "type": "Vmess", "name": "Osaka",
                    "host": "os.example.com", "port": 443, "uuid": "b831381d-6324-4d53-ad4f-8cda48b30811"}], f)
    run(program, "servers", "import", records)
    server = Server(program, "logs", "serve")
    status, servers = curl(None, server.lines["url"].replace(HOST, "127.0.0.1") + "servers.json")
    parsed = json.loads(servers)
    if status != 200 or len(parsed) != 2 or b"hunter2" in servers or b"b831381d" in servers:
        fail(f"servers.json with secrets or without servers: {servers!r}")
    server.stop()


def inner(program):
    work = tempfile.mkdtemp(prefix="lan-e2e-")
    private_store(work)
    try:
        peer = make_peer()
        check_upload(program, peer)
        check_certificate(program, peer)
        check_log_export(program, peer)
    finally:
        for p in PROCS:
            if p.poll() is None:
                p.kill()
                p.wait()
    print("ok")


if __name__ == "__main__":
    sys.exit(run_main(__file__, __doc__, inner, ["curl", "openssl", "nsenter"]))
