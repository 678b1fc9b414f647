#!/usr/bin/env python3
"""End to end: `mitm-server` between curl / openssl s_client and nginx.

nginx serves mitm.test on 127.0.0.1:443 with a certificate of a test CA; a
hosts file bind-mounted over /etc/hosts inside the test's own mount
namespace maps mitm.test (and refuse.test, where nothing listens) to
loopback addresses. The server runs with the product's real store path (a
tmpfs over it) and its real upstream port 443, and is checked for: the
decrypted page, the client's trust in the interception root, request forms
that would let two readers disagree (answered 400, nothing reaches nginx),
header and body rules, a chunked body passed through unchanged, a plain-HTTP
client and a refused upstream closed, a bounded resident size while a
slow client downloads 32 MiB, and a message script run in the script worker
(changed bodies, a rejected request, a counter kept between messages, a
worker killed mid-message).

Run as root; re-runs itself under `unshare -nm`.

usage: mitm_server_e2e.py VINDLEPROXY [--inner]
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Core", "testing"))
from e2e_namespace import STORE, fail, main as run_main, private_store, run, wait_for, wait_port  # noqa: E402

RUN = uuid.uuid4().hex[:6]
PROCS = []


def sh(*argv, **kw):
    return subprocess.run(argv, check=True, capture_output=True, text=True, **kw)


def make_pki(work):
    ca_key, ca = os.path.join(work, "ca.key"), os.path.join(work, "ca.pem")
    sh("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", ca_key, "-out", ca, "-days", "2", "-subj", f"/CN=mitm e2e CA {RUN}",
       "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    key, csr, crt = (os.path.join(work, n) for n in ("site.key", "site.csr", "site.pem"))
    sh("openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", key, "-out", csr, "-subj", "/CN=mitm.test")
    ext = os.path.join(work, "ext.cnf")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:mitm.test\nextendedKeyUsage=serverAuth\n")
    sh("openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", crt,
       "-days", "2", "-extfile", ext)
    return ca, key, crt


def start_nginx(work, key, crt):
    www = os.path.join(work, "www")
    os.makedirs(www)
    with open(os.path.join(www, "hello"), "w") as f:
        f.write("hello from nginx\n")
    with open(os.path.join(www, "text.txt"), "w") as f:
        f.write("the quick brown fox\n" * 4000)
    with open(os.path.join(www, "big"), "wb") as f:
        f.write(os.urandom(32 * 1024 * 1024))
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"""
user root;
worker_processes 1;
daemon off;
pid {work}/nginx.pid;
error_log {work}/error.log;
events {{ worker_connections 64; }}
http {{
  default_type text/plain;
  client_body_temp_path {work}/body; proxy_temp_path {work}/proxy;
  fastcgi_temp_path {work}/fcgi; uwsgi_temp_path {work}/uwsgi; scgi_temp_path {work}/scgi;
  log_format probe '$request_uri cl=$http_content_length body=$request_body';
  server {{
    listen 127.0.0.1:443 ssl;
    server_name mitm.test;
    ssl_certificate {crt};
    ssl_certificate_key {key};
    access_log {work}/access.log probe;
    root {work}/www;
    gzip on; gzip_types text/plain; gzip_min_length 1;
    location /sink {{ client_body_buffer_size 64k; proxy_pass http://127.0.0.1:8081/; }}
  }}
  server {{ listen 127.0.0.1:8081; access_log off; location / {{ return 200 "ok\\n"; }} }}
}}
""")
    p = subprocess.Popen(["nginx", "-c", conf, "-p", work], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    PROCS.append(p)
    wait_port(443)
    return os.path.join(work, "access.log")


def start_server(program, *extra):
    # Sanitizer builds keep freed blocks in a quarantine, which would hide
    # what the server really holds: no quarantine here.
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0").lstrip(":")
    p = subprocess.Popen([program, "mitm-server", "--port", "0", *extra], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, env=env)
    PROCS.append(p)
    line = p.stdout.readline().strip()
    if not line.isdigit():
        fail(f"mitm-server printed {line!r}: {p.stderr.read() if p.poll() is not None else ''}")
    return p, int(line)


def stop(p):
    p.send_signal(signal.SIGTERM)
    try:
        p.wait(timeout=10)
    except subprocess.TimeoutExpired:
        p.kill()
        fail("mitm-server did not stop on SIGTERM")


def curl(port, path, *extra, cacert=None):
    argv = ["curl", "-sS", "--max-time", "60", "--connect-to", f"mitm.test:443:127.0.0.1:{port}"]
    if cacert:
        argv += ["--cacert", cacert]
    return subprocess.run(argv + [*extra, f"https://mitm.test{path}"], capture_output=True, timeout=120)


def s_client(port, payload):
    r = subprocess.run(["openssl", "s_client", "-quiet", "-connect", f"127.0.0.1:{port}", "-servername", "mitm.test",
                        "-verify_quiet"], input=payload, capture_output=True, timeout=30)
    return r.stdout.decode(errors="replace")


def lines(path):
    with open(path) as f:
        return f.read().splitlines()


def closed_without_answer(port, data):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        try:
            s.sendall(data)
            return s.recv(100) == b""
        except ConnectionResetError:
            return True


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def sanitized(pid):
    with open(f"/proc/{pid}/maps") as f:
        if "libasan" in f.read():  # g++ loads the runtime as a shared library
            return True
    # clang links it into the program, which exports its entry points
    out = subprocess.run(["nm", "-D", "--defined-only", f"/proc/{pid}/exe"], capture_output=True, text=True).stdout
    return "__asan_init" in out


def file_log_text():
    for root, _, files in os.walk(STORE):
        for name in files:
            if name == "vpn.log":
                with open(os.path.join(root, name), errors="replace") as f:
                    return f.read()
    return ""


def post_to_sink(port, root, access, what):
    """POSTs "abbb" to /sink through the server; nginx's new log lines."""
    before = len(lines(access))
    r = curl(port, "/sink", "--data-binary", "abbb", cacert=root)
    if r.returncode != 0:
        fail(f"{what}: exit {r.returncode} {r.stderr!r}")
    return lines(access)[before:]


def script_worker(server_pid):
    """The script worker the server started (its child)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        if int(fields[1]) == server_pid and name.startswith("vindleproxy-scr"):
            return int(entry)
    return None


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except OSError:
        return -1


# The same script judges every request and response; a global counts the
# messages it has seen.
MESSAGE_SCRIPT = r"""
var n = (typeof n === 'number' ? n : 0) + 1;
if (typeof $request === 'object' && $request) {
  if ($request.url.indexOf('/reject') === 0) $done();
  else if ($request.url.indexOf('/hang') === 0) { for (;;) {} }
  else if ($request.method === 'POST') $done({body: 'x'});
} else if (typeof $response === 'object' && $response) {
  $done({body: 'count ' + n + '\n'});
}
$request = undefined;
$response = undefined;
"""


def check_message_script(program, work, ca, root, access):
    path = os.path.join(work, "message.js")
    with open(path, "w") as f:
        f.write(MESSAGE_SCRIPT)
    server, port = start_server(program, "--ca", ca, "--script", path, "--script-timeout", "60")
    seen = post_to_sink(port, root, access, "a request changed by the script")
    if seen != ["/sink cl=1 body=x"]:
        fail(f"with $done({{body: 'x'}}) nginx saw {seen}")
    counts = []
    for _ in range(2):
        r = curl(port, "/hello", cacert=root)
        if r.returncode != 0:
            fail(f"a response changed by the script: exit {r.returncode} {r.stderr!r}")
        counts.append(r.stdout)
    # /sink's request and response, then each /hello's request and response.
    if counts != [b"count 4\n", b"count 6\n"]:
        fail(f"the script's counter did not grow by one per message: {counts}")

    before = len(lines(access))
    r = curl(port, "/reject", cacert=root)
    if r.returncode == 0:
        fail(f"$done() did not reject: {r.stdout!r}")
    marker = f"/hello?after-reject-{RUN}"
    curl(port, marker, cacert=root)
    wait_for("nginx's log line", lambda: any(line.startswith(marker) for line in lines(access)))
    if any(line.startswith("/reject") for line in lines(access)[before:]):
        fail("a rejected request reached nginx")

    # The worker dies while the script loops: the message goes on unchanged
    # long before the 60 s time-out, and a new worker starts the script afresh.
    worker = script_worker(server.pid)
    if worker is None:
        fail("no script worker beside the server")
    hang = subprocess.Popen(["curl", "-sS", "--max-time", "30", "--connect-to", f"mitm.test:443:127.0.0.1:{port}",
                             "--cacert", root, "https://mitm.test/hang"], stdout=subprocess.PIPE)
    start = cpu_ticks(worker)
    wait_for("the script to loop", lambda: cpu_ticks(worker) - start > 50)
    before = len(lines(access))
    os.kill(worker, signal.SIGKILL)
    out, _ = hang.communicate(timeout=40)
    if hang.returncode != 0 or out != b"count 1\n":
        fail(f"after the worker was killed: exit {hang.returncode}, {out!r}")
    if lines(access)[before:] != ["/hang cl=- body=-"]:
        fail(f"the request after the worker was killed reached nginx as {lines(access)[before:]}")
    stop(server)


def inner(program):
    work = tempfile.mkdtemp(prefix=f"mitm-e2e-{RUN}-")
    try:
        private_store(work)
        hosts = os.path.join(work, "hosts")
        with open(hosts, "w") as f:
            f.write("127.0.0.1 localhost\n127.0.0.1 mitm.test\n127.0.0.3 refuse.test\n")
        sh("mount", "--bind", hosts, "/etc/hosts")
        ca, key, crt = make_pki(work)
        access = start_nginx(work, key, crt)
        root = os.path.join(work, "root.pem")
        run(program, "ca", "export", "--pem", root)

        server, port = start_server(program, "--ca", ca)
        r = curl(port, "/hello", cacert=root)
        if r.returncode != 0 or r.stdout != b"hello from nginx\n":
            fail(f"through the server: exit {r.returncode}, {r.stdout!r} {r.stderr!r}")
        r = curl(port, "/hello")
        if r.returncode != 60:
            fail(f"without the interception root curl exited {r.returncode}, not 60")

        # Forms that would let the server and nginx read two different messages.
        for name, head in [("two Content-Length lines", "Content-Length: 5\r\nContent-Length: 5\r\n"),
                           ("Content-Length with chunked", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n"),
                           ("obs-fold", "X-Folded: a\r\n b\r\nContent-Length: 5\r\n")]:
            before = len(lines(access))
            out = s_client(port, f"POST /sink HTTP/1.1\r\nHost: mitm.test\r\n{head}\r\nhello".encode())
            if "HTTP/1.1 400" not in out:
                fail(f"{name}: no 400 answer: {out!r}")
            # A request that does arrive marks where nginx's log stands.
            marker = f"/hello?after-{len(lines(access))}"
            curl(port, marker, cacert=root)
            wait_for("nginx's log line", lambda: any(line.startswith(marker) for line in lines(access)))
            new = lines(access)[before:]
            if len(new) != 1:
                fail(f"{name}: nginx received {new}")

        if not closed_without_answer(port, b"GET / HTTP/1.1\r\nHost: mitm.test\r\n\r\n"):
            fail("a plain-HTTP client was answered")
        refused = curl(port, "/hello", "--connect-to", f"refuse.test:443:127.0.0.1:{port}", cacert=root)
        r = subprocess.run(["curl", "-sS", "--max-time", "20", "--cacert", root, "--connect-to",
                            f"refuse.test:443:127.0.0.1:{port}", "https://refuse.test/"], capture_output=True)
        if r.returncode == 0:
            fail("a host refusing 443 was answered")
        del refused

        # A slow client: the server reads from nginx only as fast as the client takes.
        base = rss_kib(server.pid)
        slow = subprocess.Popen(["curl", "-sS", "--max-time", "120", "--limit-rate", "2M", "-o", "/dev/null",
                                 "-w", "%{size_download}", "--connect-to", f"mitm.test:443:127.0.0.1:{port}",
                                 "--cacert", root, "https://mitm.test/big"], stdout=subprocess.PIPE)
        peak = base
        while slow.poll() is None:
            peak = max(peak, rss_kib(server.pid))
            time.sleep(0.2)
        if slow.stdout.read().strip() != str(32 * 1024 * 1024).encode():
            fail("the 32 MiB download did not complete")
        print(f"resident size: {base} KiB at rest, {peak} KiB at most during the slow download")
        if sanitized(server.pid):
            # Sanitizer shadow memory alone is larger than the bound: count growth.
            if peak - base > 32 * 1024:
                fail(f"resident size grew by {peak - base} KiB during a slow download")
        elif peak > 32 * 1024:
            fail(f"resident size reached {peak} KiB during a slow download")
        stop(server)
        log = file_log_text()
        for expected in ("[MITM] intercept mitm.test:443", "[MITM] upstream connect refuse.test:443 failed",
                         ": request refused ("):
            if expected not in log:
                fail(f"the file log lacks {expected!r}")

        # The system's bundle does not hold the test CA: nginx is not trusted.
        server, port = start_server(program)
        r = curl(port, "/hello", cacert=root)
        if r.returncode == 0:
            fail("an upstream the server cannot verify was relayed")
        stop(server)
        if "[MITM] upstream connect mitm.test:443 failed: certificate verification failed" not in file_log_text():
            fail("the file log does not say why the upstream was refused")

        # Header and body rules.
        rules = os.path.join(work, "rules.json")
        with open(rules, "w") as f:
            json.dump([{"id": "h", "action": "replaceHeader", "matchPattern": "content-type",
                        "replacement": "text/x-rewritten"},
                       {"id": "b", "action": "replaceBody", "matchPattern": "(hello) from", "replacement": "$1 via"},
                       {"id": "r", "action": "replaceBody", "matchPattern": "^a(b+)$", "replacement": "[$1]"}], f)
        # Connections to servers carry the tunnel's bypass mark when asked.
        server, port = start_server(program, "--ca", ca, "--rules", rules, "--mark", str(0x5650))
        r = curl(port, "/hello", "-D", "-", cacert=root)
        text = r.stdout.decode()
        if r.returncode != 0 or "Content-Type: text/x-rewritten\r\n" not in text or not text.endswith("hello via nginx\n"):
            fail(f"rules: exit {r.returncode}: {text!r}")
        seen = post_to_sink(port, root, access, "a rewritten request body")
        if seen != ["/sink cl=5 body=[bbb]"]:
            fail(f"nginx saw {seen}")
        r = curl(port, "/text.txt", "--compressed", cacert=root)
        if r.returncode != 0 or r.stdout != b"the quick brown fox\n" * 4000:
            fail(f"a chunked, compressed body did not pass unchanged: exit {r.returncode}")
        stop(server)

        check_message_script(program, work, ca, root, access)
        print("mitm-server end to end: ok")
    finally:
        # SIGTERM first: nginx's master takes its workers down with it, where
        # SIGKILL would leave them running.
        for p in PROCS:
            if p.poll() is None:
                p.terminate()
        for p in PROCS:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        # The hosts file is mounted over /etc/hosts of this namespace.
        subprocess.run(["umount", "/etc/hosts"], stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(run_main(__file__, __doc__, inner, ["nginx", "curl", "openssl"]))
