#!/usr/bin/env python3
"""vindleproxy ca export|status|leaf, checked with the OpenSSL command line.

Runs once against a private store directory (VINDLE_PROXY_INSTALL_DIRECTORY)
and, as root, once more with the product's real default store inside a mount
namespace of its own (`unshare -m`, a tmpfs over the store directory), so this
machine's own store is never touched.

usage: ca_verbs_e2e.py VINDLEPROXY [--inner]
Exits 77 (skip) without openssl.
"""

import hashlib
import os
import plistlib
import shutil
import stat
import subprocess
import sys
import tempfile
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
from e2e_namespace import check, failures, mount_store, private_home  # noqa: E402

RUN = uuid.uuid4().hex[:8]
STORE = "/var/lib/vindleproxy"
def scenario(program, work, label):
    def verb(*args):
        return subprocess.run([program, *args], capture_output=True, timeout=60)

    def openssl(*args):
        return subprocess.run(["openssl", *args], capture_output=True, text=True, timeout=60)

    der, pem, profile = (os.path.join(work, n) for n in ("r.cer", "r.pem", "r.mobileconfig"))
    check(verb("ca", "export", "--der", der).returncode == 0, f"{label}: export --der")
    text = openssl("x509", "-inform", "DER", "-in", der, "-noout", "-text").stdout
    check("Subject: CN = Vindle Proxy Custom Root CA, O = Vindle Proxy" in text, f"{label}: subject")
    check("CA:TRUE, pathlen:0" in text, f"{label}: CA:TRUE pathlen 0")
    check("Certificate Sign, CRL Sign" in text, f"{label}: key usage")
    check("ASN1 OID: prime256v1" in text, f"{label}: P-256 key")
    dates = openssl("x509", "-inform", "DER", "-in", der, "-noout", "-startdate", "-enddate").stdout.split("\n")
    years = [int(d.split()[-2]) for d in dates if d]
    check(len(years) == 2 and years[1] - years[0] == 10, f"{label}: ten years ({dates})")
    first = hashlib.sha256(open(der, "rb").read()).hexdigest()
    verb("ca", "export", "--der", der)
    check(hashlib.sha256(open(der, "rb").read()).hexdigest() == first, f"{label}: a rerun gives the same SHA-256")
    check(verb("ca", "export", "--pem", pem).returncode == 0, f"{label}: export --pem")
    check(verb("ca", "export", "--profile", profile).returncode == 0, f"{label}: export --profile")
    payload = plistlib.load(open(profile, "rb"))["PayloadContent"][0]["PayloadContent"]
    check(hashlib.sha256(payload).hexdigest() == first, f"{label}: the profile carries the same certificate")
    for path in (der, pem, profile):
        check(b"PRIVATE" not in open(path, "rb").read(), f"{label}: {os.path.basename(path)} holds no key")
    check(verb("ca", "export", "--der", "--pem", der).returncode == 2, f"{label}: two forms are refused")

    status = verb("ca", "status").stdout.decode()
    fingerprint = ":".join(first[i:i + 2] for i in range(0, 64, 2)).upper()
    check(f"sha256: {fingerprint}" in status, f"{label}: status shows the fingerprint")
    check("trusted: no" in status, f"{label}: status says untrusted")
    trust = os.path.join(work, "trust.pem")
    shutil.copy(pem, trust)
    env = {**os.environ, "SSL_CERT_FILE": trust}
    status = subprocess.run([program, "ca", "status"], capture_output=True, text=True, env=env, timeout=60).stdout
    check("trusted: yes" in status, f"{label}: trusted once in SSL_CERT_FILE")

    for host, option in (("web.test", "-verify_hostname"), ("192.0.2.1", "-verify_ip")):
        chain = os.path.join(work, f"leaf-{host}.pem")
        check(verb("ca", "leaf", host, "--out", chain).returncode == 0, f"{label}: leaf {host}")
        r = openssl("verify", "-purpose", "sslserver", option, host, "-CAfile", pem, chain)
        check(r.returncode == 0, f"{label}: openssl verifies the {host} leaf ({(r.stdout + r.stderr).strip()!r})")
        r = openssl("verify", "-verify_hostname", "other.test", "-CAfile", pem, chain)
        check(r.returncode != 0, f"{label}: the {host} leaf is not good for other.test")
        check(b"PRIVATE" not in open(chain, "rb").read(), f"{label}: leaf file holds no key")
        text = openssl("x509", "-in", chain, "-noout", "-text").stdout
        check("Issuer: CN = Vindle Proxy Custom Root CA" in text, f"{label}: {host} issuer is the root")

    store = os.environ.get("VINDLE_PROXY_INSTALL_DIRECTORY", STORE)
    credentials = os.path.join(store, "credentials.plist")
    check(stat.S_IMODE(os.stat(credentials).st_mode) == 0o600, f"{label}: credentials.plist is 0600")
    items = plistlib.load(open(credentials, "rb"))
    check(items.get("com.tassowe.vindleproxy.rootCACert") == open(der, "rb").read(), f"{label}: certificate item")
    check(len(items.get("com.tassowe.vindleproxy.rootCAKey", b"")) == 97, f"{label}: key item in X9.63 form")


def inner(program):
    work = tempfile.mkdtemp(prefix=f"ca-e2e-real-{RUN}-")
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    try:
        mount_store()
        private_home(work)
        os.environ.pop("SSL_CERT_FILE", None)
        scenario(program, work, "real store")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    program = os.path.abspath(sys.argv[1])
    if "--inner" in sys.argv:
        return inner(program)
    if not shutil.which("openssl"):
        return 77
    work = tempfile.mkdtemp(prefix=f"ca-e2e-{RUN}-")
    try:
        os.environ["VINDLE_PROXY_INSTALL_DIRECTORY"] = os.path.join(work, "shared")
        os.environ["XDG_CONFIG_HOME"] = os.path.join(work, "config")
        os.environ["XDG_RUNTIME_DIR"] = os.path.join(work, "run")
        os.makedirs(os.environ["XDG_RUNTIME_DIR"])
        os.environ.pop("SSL_CERT_FILE", None)
        scenario(program, work, "private store")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if os.geteuid() == 0 and shutil.which("unshare"):
        r = subprocess.run(["unshare", "-m", sys.executable, os.path.abspath(__file__), program, "--inner"],
                           timeout=240)
        if r.returncode != 0:
            failures.append("real store run")
    else:
        print("skip real store run: needs root and unshare")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
