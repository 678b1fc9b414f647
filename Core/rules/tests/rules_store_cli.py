#!/usr/bin/env python3
"""`vindleproxy rules list | add | remove` in a private shared directory: the
country guessed from TZ and LANG, the order and the suggestion for it, and
packs, lists and presets going into and out of the configuration in use.

usage: rules_store_cli.py VINDLEPROXY
"""

import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
import e2e_namespace as ns  # noqa: E402


def main():
    program = sys.argv[1]
    _, run = ns.private_cli(program, "vindle-rules-store-", unset=("LC_ALL", "LC_MESSAGES"))

    def listing(tz="UTC", lang="C"):
        return json.loads(run("rules", "list", "--json", TZ=tz, LANG=lang))

    # Ad blocking switched off by the user (a choice made: not offered),
    # encrypted DNS not in use (offered).
    run("settings", "set", "adblock_enabled", "false")
    run("settings", "set", "smartdns_enabled", "false")
    for tz, lang, country, suggestion in [
            ("Asia/Tehran", "de_DE.UTF-8", "IR", "region-ir-direct"),
            ("Asia/Bahrain", "C", "QA", "unblock-whatsapp"),
            ("asia/tehran", "C", None, "feature-encrypted-dns"),
            ("Europe/Berlin", "de_DE.UTF-8", "DE", "feature-encrypted-dns")]:
        seen = listing(tz, lang)
        got = seen["suggestion"]["id"] if seen["suggestion"] else None
        if seen["country"] != country or got != suggestion:
            sys.exit(f"TZ={tz} LANG={lang}: country {seen['country']}, suggestion {got}")
    order = [p["id"] for p in listing("Asia/Shanghai")["packs"]]
    if order[:2] != ["region-cn-direct", "block-trackers"] or order[-1] != "region-in-direct":
        sys.exit(f"pack order for CN: {order}")

    run("rules", "add", "pack", "block-trackers")
    if "(9 rules added)" not in run("rules", "add", "pack", "block-ads"):
        sys.exit("the shared rule was added twice")
    run("rules", "remove", "pack", "block-ads")
    document = run("engine-config", "--mode", "config")
    if "doubleclick.net" not in document or "adsafeprotected.com" in document:
        sys.exit("removing one pack took the other's rule or kept its own")
    run("rules", "add", "list", "tamberlin-reject")
    run("rules", "add", "streaming", "hulu")
    seen = listing()
    installed = {kind: [i["id"] for i in seen[kind] if i["installed"]] for kind in ("packs", "lists", "streaming")}
    if installed != {"packs": ["block-trackers"], "lists": ["tamberlin-reject"], "streaming": ["hulu"]}:
        sys.exit(f"installed marks: {installed}")
    if seen["suggestion"]["id"] != "feature-encrypted-dns":
        sys.exit(f"suggestion with no country: {seen['suggestion']}")
    run("rules", "add", "pack", "no-such-pack", code=2)
    run("rules", "add", "widget", "x", code=2)
    print("ok")


if __name__ == "__main__":
    main()
