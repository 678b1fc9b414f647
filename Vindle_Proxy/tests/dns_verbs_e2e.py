#!/usr/bin/env python3
"""The DNS verbs end to end against nginx on loopback (TLS with a throw-away
CA): resolver tests, stamps, the preset choice, the ad-block list and the
domain-set file the engine configuration points to, the resolver catalogue,
the leak check and the speed test. Everything lives in a scratch directory;
the user's own settings are never touched.

usage: dns_verbs_e2e.py VINDLEPROXY"""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

PROGRAM = sys.argv[1]
if not shutil.which("nginx") and not os.path.exists("/usr/sbin/nginx"):
    print("nginx missing")
    sys.exit(77)

WORK = tempfile.mkdtemp(prefix="vindle-dns-verbs-")
ENV = dict(os.environ)
ENV.update({
    "VINDLE_PROXY_INSTALL_DIRECTORY": WORK + "/shared",
    "XDG_CONFIG_HOME": WORK + "/config",
    "XDG_RUNTIME_DIR": WORK + "/run",
})
os.makedirs(WORK + "/run")
failures = []


def run(*args, expect=0, timeout=60):
    p = subprocess.run([PROGRAM, *args], env=ENV, capture_output=True, text=True, timeout=timeout)
    if p.returncode != expect:
        failures.append(f"{' '.join(args)}: exit {p.returncode}, expected {expect}\n{p.stdout}{p.stderr}")
    return p


def check(condition, what):
    if not condition:
        failures.append(what)


def free_port(kind=socket.SOCK_STREAM):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


# ---- resolver tests and stamps -------------------------------------------------

out = json.loads(run("dns", "test", "ftp://x", expect=1).stdout)
check(out["error"] == "Invalid server format" and out["transport"] == "\u2014" and out["latencyMs"] == 0,
      f"dns test ftp://x: {out}")
out = json.loads(run("dns", "test", "", expect=1).stdout)
check(out["error"] == "Unrecognised resolver address", f"dns test '': {out}")

silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
silent.bind(("127.0.0.1", 0))
out = json.loads(run("dns", "test", f"quic://127.0.0.1:{silent.getsockname()[1]}", "--timeout", "6",
                     expect=1, timeout=30).stdout)
check(out["error"] == "Timed out" and out["latencyMs"] == 6000 and out["transport"] == "DoQ",
      f"dns test against a silent port: {out}")
silent.close()

STAMPS = [
    ("sdns://AAEAAAAAAAAACTEyNy4wLjAuMQ", 0, "server: 127.0.0.1\ntransport: Plain\n"),
    ("sdns://AgMAAAAAAAAABzkuOS45LjkgKhX11qy258CQGt5Ou8dDsszUiQMrRuFkLwaTaDABJYoSZG5zOS5xdWFkOS5uZXQ6NDQzCi9kbnMtcXVlcnk",
     0, "server: https://9.9.9.9/dns-query#sni=dns9.quad9.net\ntransport: DoH\n"),
    ("sdns://AQMAAAAAAAAADDkuOS45Ljk6ODQ0MyBnyEe4yHWM0SAkVUO-dWdG3zTfHYTAC4xHA2jfgh2GPhkyLmRuc2NyeXB0LWNlcnQucXVhZDkubmV0",
     2, ""),
]
for stamp, code, text in STAMPS:
    p = run("dns", "stamp", stamp, expect=code)
    check(p.stdout == text, f"dns stamp {stamp[:20]}: {p.stdout!r}")

# ---- the preset choice -----------------------------------------------------------

out = json.loads(run("dns", "use", "google").stdout)
check(out["active"] == ["https://8.8.8.8/dns-query", "8.8.4.4"] and out["provider"] == "google", f"use google: {out}")
out = json.loads(run("dns", "use", "custom", "sdns://AAEAAAAAAAAACTEyNy4wLjAuMQ", " tls://dns.test ").stdout)
check(out["selected"] == ["127.0.0.1", "tls://dns.test"] and out["provider"] == "custom", f"use custom: {out}")
run("dns", "use", "custom", "8.8.8.8:53", expect=2)
run("dns", "use", "Google", expect=2)
run("settings", "set", "smartdns_enabled", "false")
out = json.loads(run("dns", "use", "cloudflare").stdout)
check(out["active"] == [] and out["selected"] == ["https://1.1.1.1/dns-query", "1.0.0.1"], f"smart DNS off: {out}")
doc = json.loads(run("engine-config").stdout)
check(doc.get("dnsServers", []) == [] or "dnsServers" not in doc, f"engine-config with smart DNS off: {doc.get('dnsServers')}")
run("settings", "set", "smartdns_enabled", "true")

# ---- nginx with a test CA ------------------------------------------------------------

ng = WORK + "/nginx"
os.makedirs(ng + "/tmp")
os.makedirs(ng + "/files")
with open(ng + "/leaf.ext", "w") as f:
    f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
# P-256 keys: RSA key generation costs seconds of a loaded CPU.
EC = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
subprocess.run(
    f"openssl req -x509 {EC} -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=vindle-test-ca && "
    f"openssl req {EC} -nodes -keyout leaf.key -out leaf.csr -subj /CN=localhost && "
    "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out leaf.pem -days 2 -extfile leaf.ext",
    shell=True, cwd=ng, check=True, capture_output=True)
CA = ng + "/ca.pem"

with open(ng + "/files/list.conf", "w") as f:
    f.write("[Rule]\nDOMAIN-SUFFIX,ads.example,REJECT\nDOMAIN,tracker.example,REJECT\nDOMAIN,ok.example,DIRECT\n")
with open(ng + "/files/direct.conf", "w") as f:
    f.write("[Rule]\nDOMAIN-SUFFIX,ads.example,DIRECT\n")
with open(ng + "/files/down.bin", "wb") as f:
    f.write(b"\0" * 8000000)
DOH = "sdns://AgMAAAAAAAAABzkuOS45LjkgKhX11qy258CQGt5Ou8dDsszUiQMrRuFkLwaTaDABJYoSZG5zOS5xdWFkOS5uZXQ6NDQzCi9kbnMtcXVlcnk"


def resolvers(n):
    return "# public-resolvers\n\nPreamble.\n" + "".join(
        f"\n## resolver-{i}\n\nResolver {i}.\n\n{DOH}\n" for i in range(n))


with open(ng + "/files/50.md", "w") as f:
    f.write(resolvers(50))
with open(ng + "/files/49.md", "w") as f:
    f.write(resolvers(49))

HTTPS = free_port()
HTTP = free_port()
with open(ng + "/nginx.conf", "w") as f:
    f.write(f"""daemon off; master_process off; worker_processes 1; pid {ng}/nginx.pid;
error_log {ng}/error.log; events {{ worker_connections 64; }}
http {{ access_log off; default_type text/plain; client_body_temp_path {ng}/tmp; proxy_temp_path {ng}/tmp;
 fastcgi_temp_path {ng}/tmp; uwsgi_temp_path {ng}/tmp; scgi_temp_path {ng}/tmp;
 server {{ listen 127.0.0.1:{HTTPS} ssl; listen 127.0.0.1:{HTTP};
  ssl_certificate {ng}/leaf.pem; ssl_certificate_key {ng}/leaf.key;
  location /files/ {{ alias {ng}/files/; }}
  location = /json {{ default_type application/json;
    return 200 '{{"dns":{{"ip":"203.0.113.53","geo":"Test"}},"edns":{{"ip":"198.51.100.0"}}}}'; }}
  location = /__down {{ limit_rate 4m; alias {ng}/files/down.bin; }}
 }} }}
""")
nginx = subprocess.Popen(["nginx" if shutil.which("nginx") else "/usr/sbin/nginx", "-p", ng, "-e", ng + "/error.log",
                          "-c", ng + "/nginx.conf"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    # Wait for nginx to listen, however long a loaded machine takes to start it.
    deadline = time.monotonic() + 60
    while True:
        try:
            socket.create_connection(("127.0.0.1", HTTPS), timeout=5).close()
            break
        except OSError:
            if nginx.poll() is not None or time.monotonic() > deadline:
                sys.exit(f"nginx did not start: {open(ng + '/error.log').read()}")
            time.sleep(0.05)
    base = f"https://127.0.0.1:{HTTPS}"

    # ---- ad-block -----------------------------------------------------------------------
    p = run("dns", "adblock", "refresh", base + "/files/list.conf", "--ca", CA)
    check(p.stdout == "updated: 2 domains\n", f"first refresh: {p.stdout!r}{p.stderr}")
    etag = run("settings", "get", "adblock_etag").stdout
    check(etag.strip() not in ("", "null"), f"no ETag stored: {etag!r}")
    p = run("dns", "adblock", "refresh", base + "/files/list.conf", "--ca", CA)
    check(p.stdout == "unchanged: 2 domains\n", f"second refresh: {p.stdout!r}{p.stderr}")
    p = run("dns", "adblock", "refresh", f"http://127.0.0.1:{HTTP}/files/list.conf", expect=1)
    check("invalidEndpoint" in p.stderr, f"http list: {p.stderr!r}")
    p = run("dns", "adblock", "refresh", base + "/files/direct.conf", "--ca", CA, expect=1)
    check("noRulesFound" in p.stderr, f"all-DIRECT list: {p.stderr!r}")
    check(run("dns", "adblock", "check", "x.ads.example").stdout == "x.ads.example: blocked\n", "x.ads.example")
    check(run("dns", "adblock", "check", "ok.example").stdout == "ok.example: allowed\n", "ok.example")

    doc = json.loads(run("engine-config").stdout)
    path = doc.get("blockDomainsPath")
    check(path is not None and open(path).read() == "ads.example\ntracker.example\n", f"domain set: {path}")
    if path:
        check(oct(os.stat(path).st_mode & 0o777) == "0o600", "domain-set file mode")
        earlier = time.time() - 3600
        os.utime(path, (earlier, earlier))
        run("engine-config")
        check(abs(os.stat(path).st_mtime - earlier) < 1, "an unchanged domain set was rewritten")
    logged = False
    for folder, _, files in os.walk(WORK + "/shared"):
        for name in files:
            if name.endswith(".log") and "ad-block on/mmap" in open(os.path.join(folder, name), errors="replace").read():
                logged = True
    check(logged, "the shared log does not say 'ad-block on/mmap'")
    run("settings", "set", "adblock_enabled", "false")
    check(run("dns", "adblock", "check", "x.ads.example").stdout == "x.ads.example: allowed\n", "disabled ad-block")
    doc = json.loads(run("engine-config").stdout)
    check("blockDomainsPath" not in doc and "blockDomains" not in doc, "engine-config with ad-block off")
    run("settings", "set", "adblock_enabled", "true")

    # ---- catalogue --------------------------------------------------------------------------
    run("settings", "set", "dns_catalogue_url", base + "/files/49.md")
    p = run("dns", "resolvers", "--refresh", "--ca", CA, expect=1)
    check("Downloaded list looked incomplete \u2014 keeping the existing providers." in p.stderr, f"49: {p.stderr!r}")
    run("settings", "set", "dns_catalogue_url", base + "/files/50.md")
    p = run("dns", "resolvers", "--refresh", "--json", "--ca", CA)
    listed = json.loads(p.stdout)
    check(len(listed) == 50 and listed[0]["server"] == "https://9.9.9.9/dns-query#sni=dns9.quad9.net",
          f"50-entry catalogue: {len(listed)}")
    check(os.path.exists(WORK + "/shared/DNSResolvers/public-resolvers.md"), "stored catalogue")

    # ---- leak check and speed test ----------------------------------------------------------
    run("settings", "set", "dns_leak_check_url", base + "/json")
    p = run("dns", "diagnose", "leak", "--ca", CA)
    check(p.stdout == "resolver: 203.0.113.53\n", f"leak: {p.stdout!r}{p.stderr}")
    run("settings", "set", "dns_speed_test_url", base + "/__down?bytes=8000000")
    started = time.monotonic()
    p = run("dns", "diagnose", "speed", "--ca", CA, timeout=120)
    whole_run = time.monotonic() - started
    try:
        # nginx paces the body at 4 MiB/s (33.6 Mbit/s). A loaded machine
        # moves the figure either way (a slow reader lowers it, then finds
        # what nginx queued meanwhile), so the bounds check the wiring and the
        # unit, not the machine: the 64 Mbit arrived within the whole run, so
        # the rate is at least 64 / its seconds (bytes for bits would be
        # 8 times lower); above, room for what a stalled reader finds queued.
        # The arithmetic has a unit test of its own.
        mbps = float(p.stdout.split()[1])
        check(64 / whole_run <= mbps <= 50, f"speed {mbps} Mbit/s over a run of {whole_run:.1f} s, expected about 33")
    except (IndexError, ValueError):
        failures.append(f"speed: {p.stdout!r}{p.stderr}")
finally:
    nginx.terminate()
    nginx.wait(timeout=10)
    shutil.rmtree(WORK, ignore_errors=True)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
