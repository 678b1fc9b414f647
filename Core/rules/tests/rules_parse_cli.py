#!/usr/bin/env python3
"""`vindleproxy rules parse` over one line of each shape (standard input) and
over domain sets: the printed rules, both counts and the warning texts.

usage: rules_parse_cli.py VINDLEPROXY
"""

import json
import subprocess
import sys

# One line per shape: (line, match type and value, or the count it adds to).
TABLE = [
    ("payload:", None),
    ("  - '+.example.com'", ("domainSuffix", "example.com")),
    ("DOMAIN-SUFFIX,example.com,Proxy", ("domainSuffix", "example.com")),
    ("domain-suffix, example.com", ("domainSuffix", "example.com")),
    ("DOMAIN-SUFFIX,", None),
    ("FOO,bar", "unsupported"),
    ("PROCESS-NAME,Telegram", "perApp"),
    ("PROCESS-PATH,/Applications/X.app", "unsupported"),
    ("IP-CIDR,198.51.100.0/24,no-resolve", ("ipCIDR", "198.51.100.0/24")),
    ("IP-CIDR6,2001:db8:1::/48", ("ipCIDR6", "2001:db8:1::/48")),
    ("10.0.0.0/8", ("ipCIDR", "10.0.0.0/8")),
    ("2001:db8::/32", ("ipCIDR6", "2001:db8::/32")),
    ("192.0.2.1", ("domain", "192.0.2.1")),
    ("+.example.com", ("domainSuffix", "example.com")),
    ("*.example.com", ("domainSuffix", "example.com")),
    (".example.com", ("domainSuffix", "example.com")),
    ("example.com", ("domain", "example.com")),
    ("example", "unsupported"),
    ("+.", None),
    ("full:api.example.com", ("domain", "api.example.com")),
    ("domain:example.com @cn", ("domainSuffix", "example.com")),
    ("keyword:tracker", ("domainKeyword", "tracker")),
    ("regexp:^ads\\.", "unsupported"),
    ("include:other", "unsupported"),
    ("DOMAIN-SUFFIX,example.com # ads", ("domainSuffix", "example.com")),
    ("USER-AGENT,Client#2", ("userAgent", "Client")),
    ("AND,((DOMAIN,a.example),(DST-PORT,443)),DIRECT", "unsupported"),
    ("'example.com\"", "unsupported"),
]

SUMMARIES = [
    ("PROCESS-NAME,Telegram\n", "1 per-app (PROCESS-NAME) rule skipped \u2014 not supported on this platform"),
    ("FOO,bar\nregexp:x\n", "2 unsupported rules skipped"),
    ("PROCESS-NAME,a\nPROCESS-NAME,b\nPROCESS-NAME,c\nSCRIPT,x\n",
     "3 per-app (PROCESS-NAME) rules skipped \u2014 not supported on this platform, 1 unsupported rule skipped"),
]


def parse(program, text, *options):
    result = subprocess.run([program, "rules", "parse", "-", *options], input=text, capture_output=True, text=True,
                            timeout=60)
    if result.returncode != 0:
        sys.exit(f"rules parse exited {result.returncode}: {result.stderr}")
    return json.loads(result.stdout)


def main():
    program = sys.argv[1]
    errors = []
    for line, expected in TABLE:
        out = parse(program, line + "\n", "--action", "direct")
        rules = [(r["matchType"], r["value"]) for r in out["rules"]]
        counts = (out["skippedProcessName"], out["skippedUnsupported"])
        want_rules = [expected] if isinstance(expected, tuple) else []
        want_counts = {"perApp": (1, 0), "unsupported": (0, 1)}.get(expected, (0, 0))
        if rules != want_rules or counts != want_counts:
            errors.append(f"{line!r}: rules {rules}, counts {counts}")
        if any(r["action"] != "direct" for r in out["rules"]):
            errors.append(f"{line!r}: not the given action")
    for text, summary in SUMMARIES:
        if parse(program, text)["warningSummary"] != summary:
            errors.append(f"summary of {text!r}: {parse(program, text)['warningSummary']!r}")
    if parse(program, "DOMAIN,a.example\n")["warningSummary"] is not None:
        errors.append("a clean list has a warning")
    domains = parse(program, ".example.com\nexample.com\nx\n# c\nexample.com # note\n", "--domain-set")["rules"]
    if [(r["matchType"], r["value"]) for r in domains] != [
            ("domainSuffix", ".example.com"), ("domain", "example.com"), ("domain", "example.com # note")]:
        errors.append(f"domain set: {domains}")
    if errors:
        sys.exit("\n".join(errors))
    print("ok")


if __name__ == "__main__":
    main()
