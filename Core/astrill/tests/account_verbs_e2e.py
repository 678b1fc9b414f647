#!/usr/bin/env python3
"""vindleproxy account astrill sign-in | servers | add | sign-out against the
mock provisioning service (https and UDP on loopback).

Runs as root inside fresh network and mount namespaces with the product's real
default store (a tmpfs over it) and the mock's test CA bind-mounted over the
system CA bundle, so the verbs run exactly as installed and nothing of this
machine is touched.

usage: account_verbs_e2e.py VINDLEPROXY MOCK_SERVICE [--inner]
"""

import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
import e2e_namespace as ns  # noqa: E402
import mock_service  # noqa: E402

USER = "alice@example.test"
PASSWORD = "pa ss=&x"


def inner(program):
    work = ns.private_work("vindle-astrill-e2e-")

    def verb(*args, stdin=""):
        return subprocess.run([program, *args], input=stdin, capture_output=True, text=True, timeout=120)

    # Nothing is sent before the service's values are set.
    r = verb("account", "astrill", "sign-in", "--user", USER, stdin=PASSWORD + "\n")
    if r.returncode == 0 or "not configured" not in r.stderr:
        ns.fail("sign-in before configuration: " + r.stdout + r.stderr)

    mock = subprocess.Popen([mock_service.program(), USER, PASSWORD], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True)
    try:
        info = json.loads(mock.stdout.readline())
        mock_service.use(program, info)

        r = verb("account", "astrill", "sign-in", "--user", USER, stdin="wrong\n")
        if r.returncode == 0 or "Wrong password" not in r.stderr:
            ns.fail("a wrong password: " + r.stdout + r.stderr)

        r = verb("account", "astrill", "sign-in", "--user", "  " + USER, stdin=PASSWORD + "\n")
        if r.returncode != 0:
            ns.fail("sign-in: " + r.stderr)
        lines = r.stdout.splitlines()
        expected = ["WireGuard servers (udp):", "  8\tTokyo 2", "  7\tTokyo 10", "OpenWeb servers (tcp):",
                    "  9\tWeb 1"]
        if lines != expected:
            ns.fail("sign-in listing: %r" % lines)

        r = verb("account", "astrill", "servers", "--tcp", "--json")
        if r.returncode != 0 or [s["sid"] for s in json.loads(r.stdout)["tcp"]] != [9]:
            ns.fail("servers --tcp: " + r.stdout + r.stderr)

        r = verb("account", "astrill", "add", "7", "--json")
        if r.returncode != 0:
            ns.fail("add 7: " + r.stderr)
        added = json.loads(r.stdout)
        if added["name"] != "Tokyo 10" or added["type"] != "WireGuard":
            ns.fail("add 7 gave %r" % added)
        r = verb("account", "astrill", "add", "9", "--json")
        if r.returncode != 0 or json.loads(r.stdout)["type"] != "OpenWeb":
            ns.fail("add 9: " + r.stdout + r.stderr)
        r = verb("servers", "list", "--json")
        if added["id"].lower() not in r.stdout.lower():
            ns.fail("the added server is not in the list: " + r.stdout)

        # No secret lies in the clear anywhere in the store or the home.
        for root in (ns.STORE, work):
            for folder, _, files in os.walk(root):
                for name in files:
                    path = os.path.join(folder, name)
                    try:
                        data = open(path, "rb").read()
                    except OSError:
                        continue
                    if PASSWORD.encode() in data:
                        ns.fail("the password is stored in the clear in " + path)

        r = verb("account", "astrill", "sign-out")
        if r.returncode != 0:
            ns.fail("sign-out: " + r.stderr)
        r = verb("account", "astrill", "servers")
        if r.returncode == 0 or "not signed in" not in r.stderr:
            ns.fail("servers after sign-out: " + r.stdout + r.stderr)
    finally:
        mock.stdin.close()
        mock.wait(timeout=30)
    print("account verbs end to end: ok")


if __name__ == "__main__":
    sys.exit(mock_service.main(__file__, __doc__, inner, ["unshare", "ip", "openssl"]))
