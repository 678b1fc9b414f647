#!/usr/bin/env python3
"""vindleproxy geoip update|revert|lookup with the real default paths.

Run as root. The script re-runs itself inside fresh network and mount
namespaces (`unshare -nm`): loopback only and a tmpfs over the product's real
store directory, so the verbs use the store's GeoIP folder without touching
this machine's. The mirror is nginx on loopback with a throw-away CA; the
databases are written now by make_fixtures.pl.

usage: geoip_verbs_e2e.py VINDLEPROXY MAKE_FIXTURES_PL [--inner]
Exits 77 (skip) without root, unshare, nginx, openssl or the Perl writer.
"""

import hashlib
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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
from e2e_namespace import (check, failures, main as run_main, port_ready, private_store,  # noqa: E402
                           test_certificates)

RUN = uuid.uuid4().hex[:8]
STORE = "/var/lib/vindleproxy"
GEOIP = os.path.join(STORE, "GeoIP")
BIG = 64 << 20
def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def listing():
    return sorted(os.listdir(GEOIP)) if os.path.isdir(GEOIP) else []


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_nginx(work, mirror):
    test_certificates(work, f"geoip-e2e-ca-{RUN}")
    port = free_port()
    with open(os.path.join(work, "nginx.conf"), "w") as f:
        f.write(f"""daemon off; master_process off; pid {work}/nginx.pid; error_log {work}/nginx-error.log;
events {{ worker_connections 64; }}
http {{
  log_format sent '$uri $status $body_bytes_sent';
  access_log {work}/access.log sent;
  default_type application/octet-stream;
  client_body_temp_path {work}; proxy_temp_path {work}; fastcgi_temp_path {work};
  uwsgi_temp_path {work}; scgi_temp_path {work};
  server {{
    listen 127.0.0.1:{port} ssl;
    ssl_certificate {work}/leaf.pem; ssl_certificate_key {work}/leaf.key;
    location /files/ {{ alias {mirror}/; }}
    location /slow/ {{ alias {mirror}/; limit_rate 32k; }}
    location /slow-chunked/ {{ alias {mirror}/; limit_rate 32k; sub_filter_types *; sub_filter 'never-there' ''; }}
  }}
}}
""")
    proc = subprocess.Popen(["nginx", "-p", work, "-e", work + "/nginx-error.log", "-c", work + "/nginx.conf"],
                            start_new_session=True)
    if not port_ready(port):
        sys.exit("nginx did not start")
    return proc, port


def sent_bytes(work, uri):
    """Body bytes nginx logged for the last request of `uri`."""
    time.sleep(0.3)  # nginx writes the line when it closes the request
    found = None
    with open(os.path.join(work, "access.log")) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3 and parts[0] == uri:
                found = int(parts[2])
    return found


def inner(program, script):
    work = tempfile.mkdtemp(prefix=f"geoip-e2e-{RUN}-")
    os.chmod(work, 0o755)
    private_store(work)
    os.environ.pop("VINDLE_GEOIP_TEST_MAX_BYTES", None)
    fixtures = os.path.join(work, "fixtures")
    os.makedirs(fixtures)
    if subprocess.run(["perl", script, fixtures]).returncode != 0:
        sys.exit(77)
    country, asn = os.path.join(fixtures, "Country.mmdb"), os.path.join(fixtures, "ASN.mmdb")

    mirror = os.path.join(work, "mirror")
    for name, files in {"good": {"GeoLite2-Country.mmdb": country, "GeoLite2-ASN.mmdb": asn},
                        "no-asn": {"GeoLite2-Country.mmdb": country}}.items():
        os.makedirs(os.path.join(mirror, name))
        for remote, source in files.items():
            shutil.copy(source, os.path.join(mirror, name, remote))
    os.makedirs(os.path.join(mirror, "big"))
    with open(os.path.join(mirror, "big", "GeoLite2-Country.mmdb"), "wb") as f:
        f.write(b"\x00" * BIG)
    shutil.copy(asn, os.path.join(mirror, "big", "GeoLite2-ASN.mmdb"))
    for root, dirs, files in os.walk(work):
        for d in dirs:
            os.chmod(os.path.join(root, d), 0o755)
    nginx, port = start_nginx(work, mirror)
    base = f"https://127.0.0.1:{port}"
    os.environ["VINDLE_GEOIP_TEST_CA_FILE"] = os.path.join(work, "ca.pem")

    def verb(*args, env=None, timeout=120):
        return subprocess.run([program, *args], capture_output=True, text=True, timeout=timeout,
                              env={**os.environ, **(env or {})})

    def last_updated_stored():
        for root, _, files in os.walk(os.environ["XDG_CONFIG_HOME"]):
            for name in files:
                with open(os.path.join(root, name), "rb") as f:
                    if b"geoip.lastUpdated" in f.read():
                        return True
        return False

    try:
        # Before any: each database is said to be missing, with the verb that gets it.
        empty = os.path.join(work, "no-bundled")
        os.makedirs(empty)
        info = verb("geoip", "info", env={"VINDLE_GEOIP_BUNDLED_DIR": empty})
        want = "no database; 'vindleproxy geoip update' downloads one"
        check(info.returncode == 0 and info.stdout == f"country: {want}\nasn: {want}\n",
              "geoip info without databases: " + info.stdout + info.stderr)

        # A first update through the verb, with a trailing slash on the mirror.
        r = verb("geoip", "update", "--mirror", base + "/files/good/")
        check(r.returncode == 0 and "(updated)" in r.stdout, f"update: {r.returncode} {r.stdout}{r.stderr}")
        check(listing() == ["ASN.mmdb", "Country.mmdb"], f"GeoIP folder after update: {listing()}")
        check(digest(os.path.join(GEOIP, "Country.mmdb")) == digest(country), "Country.mmdb is the served bytes")
        check(last_updated_stored(), "geoip.lastUpdated is stored")
        info = verb("geoip", "info", "--json")
        sources = json.loads(info.stdout) if info.returncode == 0 else {}
        check(sources.get("country", {}).get("source") == "updated" and sources.get("asn", {}).get("source") ==
              "updated", "geoip info: " + info.stdout + info.stderr)

        # Lookup with no --db: the store's GeoIP folder under the real path.
        for address in ["1.2.3.4", "2001:db8:1::5", "192.0.2.77"]:
            ours = verb("geoip", "lookup", address, "--json")
            ref = verb("geoip", "lookup", "--db", country, address, "--json")
            check(ours.returncode == 0 and ours.stdout == ref.stdout and ours.stdout.strip(),
                  f"default-path lookup of {address}: {ours.stdout}{ours.stderr}")
        check('"DE"' in verb("geoip", "lookup", "1.2.3.4", "--json").stdout, "1.2.3.4 is DE in the fixture")

        old = {name: digest(os.path.join(GEOIP, name)) for name in ("Country.mmdb", "ASN.mmdb")}

        def unchanged(what):
            now = {name: digest(os.path.join(GEOIP, name)) for name in old if os.path.exists(os.path.join(GEOIP, name))}
            check(now == old, f"{what}: the old databases are byte-identical")

        # Failures leave the old files and no staged copy.
        cases = [
            ("http mirror", [], {}, "The mirror URL must use https."),
            ("ASN 404", [], {}, "Failed to download GeoLite2-ASN.mmdb: HTTP 404"),
            ("cap with a length", [], {"VINDLE_GEOIP_TEST_MAX_BYTES": "65536"},
             "Failed to download GeoLite2-Country.mmdb: The response is too large."),
            ("cap while reading", [], {"VINDLE_GEOIP_TEST_MAX_BYTES": "65536"},
             "Failed to download GeoLite2-Country.mmdb: The response is too large."),
        ]
        mirrors = {"http mirror": f"http://127.0.0.1:{port}/files/good", "ASN 404": base + "/files/no-asn",
                   "cap with a length": base + "/slow/big", "cap while reading": base + "/slow-chunked/big"}
        # The big body comes at 32 KiB/s (over half an hour in whole): an
        # answer within the time-out means the transfer stopped early.
        for name, _, env, text in cases:
            try:
                r = verb("geoip", "update", "--mirror", mirrors[name], env=env, timeout=60)
            except subprocess.TimeoutExpired:
                check(False, f"{name}: the update was still reading after 60 s")
                continue
            check(r.returncode == 1 and r.stderr == f"vindleproxy geoip update: {text}\n",
                  f"{name}: {r.returncode} {r.stderr!r}")
            unchanged(name)
            check(listing() == ["ASN.mmdb", "Country.mmdb"], f"{name}: no leftover in {listing()}")
            if name.startswith("cap"):
                prefix = "/slow/" if name == "cap with a length" else "/slow-chunked/"
                sent = sent_bytes(work, prefix + "big/GeoLite2-Country.mmdb")
                check(sent is not None and sent < BIG // 2, f"{name}: the transfer stopped early ({sent} of {BIG})")

        # kill -9 in the middle of a slow download.
        proc = subprocess.Popen([program, "geoip", "update", "--mirror", base + "/slow/big"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        staged = None
        for _ in range(400):
            staged = [n for n in listing() if n.endswith(".new") and os.path.getsize(os.path.join(GEOIP, n)) > 0]
            if staged or proc.poll() is not None:
                break
            time.sleep(0.05)
        check(bool(staged) and proc.poll() is None, f"the slow download was under way: {listing()}")
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        unchanged("kill -9 mid-download")
        r = verb("geoip", "update", "--mirror", base + "/files/good")
        check(r.returncode == 0, f"update after kill -9: {r.returncode} {r.stderr}")
        check(listing() == ["ASN.mmdb", "Country.mmdb"], f"GeoIP folder after the next update: {listing()}")
        unchanged("the next update (same mirror files)")

        # Revert: the updated copies go, the packaged ones are current.
        bundled = os.path.join(work, "bundled")
        os.makedirs(bundled)
        shutil.copy(os.path.join(fixtures, "IPv4.mmdb"), os.path.join(bundled, "Country.mmdb"))
        shutil.copy(asn, os.path.join(bundled, "ASN.mmdb"))
        r = verb("geoip", "revert", env={"VINDLE_GEOIP_BUNDLED_DIR": bundled})
        check(r.returncode == 0 and r.stdout == "country: bundled\nasn: bundled\n", f"revert: {r.stdout}{r.stderr}")
        check(listing() == [], f"GeoIP folder after revert: {listing()}")
        check(not last_updated_stored(), "geoip.lastUpdated is removed")
        r = verb("geoip", "lookup", "--db", os.path.join(bundled, "Country.mmdb"), "1.2.3.4", "--json")
        ours = verb("geoip", "lookup", "1.2.3.4", "--json", env={"VINDLE_GEOIP_BUNDLED_DIR": bundled})
        check(ours.returncode == 0 and ours.stdout == r.stdout, "lookup after revert reads the packaged copy")
    finally:
        os.killpg(nginx.pid, signal.SIGTERM)
        nginx.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


def main():
    return run_main(__file__, __doc__, inner, ("nginx", "openssl", "perl"), paths=2, skip=77, timeout=280)


if __name__ == "__main__":
    sys.exit(main())
