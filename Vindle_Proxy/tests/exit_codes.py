#!/usr/bin/env python3
"""The terminal program's exit statuses and messages over one table: 0 for
success, 2 for a usage error or bad input, 1 for a failure; what each case
prints, and that no library's own error text reaches the person. Everything
lives in a scratch directory; the user's own settings are never touched.

usage: exit_codes.py VINDLEPROXY"""

import os
import signal
import socket
import subprocess
import sys
import time

from scratch_store import scratch_store

PROGRAM = sys.argv[1]
WORK, ENV = scratch_store("vindle-exit-codes-")
NOT_GZIP = WORK + "/plain.txt"
with open(NOT_GZIP, "w") as f:
    f.write("hello\n")

# (name, arguments, exit status, text on the error stream, text on the output)
CASES = [
    ("no verb", [], 2, "usage: vindleproxy", None),
    ("unknown verb", ["frobnicate"], 2, "unknown verb 'frobnicate'", None),
    ("unknown option", ["servers", "list", "--bogus"], 2, "unknown option '--bogus'", None),
    ("too many arguments", ["settings", "get", "a", "b"], 2, "wrong number of arguments", None),
    ("help", ["--help"], 0, None, "Verbs:"),
    ("version", ["--version"], 0, None, "vindleproxy "),
    # settings: every typed key's range
    ("port below range", ["settings", "set", "local_proxy_port", "-5"], 2,
     "-5 is out of range for local_proxy_port (1 to 65535, or 0 for the default)", None),
    ("port above range", ["settings", "set", "local_proxy_port", "99999"], 2, "out of range for local_proxy_port",
     None),
    ("port not a number", ["settings", "set", "local_proxy_port", "abc"], 2, "not a valid value", None),
    ("nine engine loops", ["settings", "set", "tunnel_engine_loops", "9"], 2,
     "9 is out of range for tunnel_engine_loops (1 to 8", None),
    ("eight engine loops", ["settings", "set", "tunnel_engine_loops", "8"], 0, None, None),
    ("port in range", ["settings", "set", "local_proxy_port", "65535"], 0, None, None),
    ("negative counter", ["settings", "set", "adblock_rule_count", "-1"], 2, "0 or more", None),
    ("unknown key", ["settings", "set", "no_such_key", "1"], 2, "unknown key 'no_such_key'", None),
    # bad input is 2 everywhere
    ("DNSCrypt stamp", ["dns", "stamp",
                        "sdns://AQMAAAAAAAAADDkuOS45Ljk6ODQ0MyBnyEe4yHWM0SAkVUO-dWdG3zTfHYTAC4xHA2jfgh2GPhkyLmRuc2NyeXB0LWNlcnQucXVhZDkubmV0"],
     2, "not a usable DNS stamp", None),
    ("garbage stamp", ["dns", "stamp", "sdns://!!"], 2, "not a usable DNS stamp", None),
    ("body not gzip", ["body-decode", "--coding", "gzip", NOT_GZIP], 2, "not valid gzip data", None),
    ("unknown coding", ["body-decode", "--coding", "zstd", NOT_GZIP], 2, "'zstd' is not a coding", None),
    ("body file missing", ["body-decode", WORK + "/missing"], 2, "cannot read", None),
    ("profile not an id", ["profile", "activate", "NOPE"], 2, "'NOPE' is not a profile id", None),
    ("server not an id", ["servers", "delete", "NOPE"], 2, "'NOPE' is not a server id", None),
    ("profile id unknown", ["profile", "activate", "6F1A0C3E-5B8D-4E2A-9C7B-1D2E3F4A5B6C"], 1, "no profile with id",
     None),
    ("server id unknown", ["servers", "delete", "6F1A0C3E-5B8D-4E2A-9C7B-1D2E3F4A5B6C"], 1, "no server with id", None),
    # cron: names of months and weekdays, and this program's own words
    ("cron weekday names", ["cron", "next", "0 9 * * MON-FRI", "--after", "2026-01-03T00:00:00Z"], 0,
     "a script's schedule takes numbers: '0 9 * * 1-5'", "2026-01-05T09:00:00+00:00"),
    ("cron month name", ["cron", "next", "30 6 1 feb *", "--after", "2026-01-03T00:00:00Z"], 0, None,
     "2026-02-01T06:30:00+00:00"),
    ("cron word in minutes", ["cron", "next", "MON * * * *"], 2, "'MON' is not a number", None),
    ("cron field count", ["cron", "next", "* *"], 2, "a schedule has five fields", None),
    ("cron out of range", ["cron", "next", "0 25 * * *"], 2, "25 is outside its field", None),
    # empty listings say so, on the error stream; the output stays empty
    ("no servers", ["servers", "list"], 0, "no servers stored", ""),
    ("no profiles", ["profile", "list"], 0, "no profiles imported", ""),
    ("no configuration entries", ["config", "list"], 0, "no configuration entries", ""),
    ("no rewrites", ["rewrites", "list"], 0, "no rewrite subscriptions", ""),
]

# Texts of libraries (the JSON parser, the cron parser's model) that must
# never be what a person reads.
LIBRARY_TEXTS = ["Unable to cast string to integer", "[json.exception", "terminate called", "what():"]

failures = []
for name, args, status, err_text, out_text in CASES:
    p = subprocess.run([PROGRAM, *args], env=ENV, capture_output=True, text=True, timeout=120)
    where = f"{name} ({' '.join(args)})"
    if p.returncode != status:
        failures.append(f"{where}: exit {p.returncode}, want {status}\n{p.stdout}{p.stderr}")
    if err_text is not None and err_text not in p.stderr:
        failures.append(f"{where}: the error stream lacks {err_text!r}: {p.stderr!r}")
    if out_text == "" and p.stdout != "":
        failures.append(f"{where}: printed {p.stdout!r}, want nothing")
    elif out_text and out_text not in p.stdout:
        failures.append(f"{where}: the output lacks {out_text!r}: {p.stdout!r}")
    for text in LIBRARY_TEXTS:
        if text in p.stderr or text in p.stdout:
            failures.append(f"{where}: a library's text reached the person: {p.stderr!r}")

# A refused value stores nothing: the port set last in range is still there.
p = subprocess.run([PROGRAM, "settings", "get", "local_proxy_port"], env=ENV, capture_output=True, text=True)
if p.stdout != "65535\n":
    failures.append(f"a refused port changed the stored one: {p.stdout!r}")

# serve says where it listens and, without --verbose, nothing of the
# engine's start-up; it stops on SIGINT with 0.
probe = socket.socket()
probe.bind(("127.0.0.1", 0))
port = probe.getsockname()[1]
probe.close()
serve = subprocess.Popen([PROGRAM, "serve", "--port", str(port)], env=ENV, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
lines = []
deadline = time.monotonic() + 60
for line in serve.stderr:
    lines.append(line)
    if "listening on" in line or time.monotonic() > deadline:
        break
serve.send_signal(signal.SIGINT)
rest, _ = serve.communicate(timeout=60)
lines += rest.splitlines(keepends=True)
if not any(f"vindleproxy serve: listening on 127.0.0.1:{port} (HTTP and SOCKS5)" in l for l in lines):
    failures.append(f"serve did not say where it listens: {''.join(lines)!r}")
engine = [l for l in lines if l.startswith("[")]
if engine:
    failures.append(f"serve without --verbose printed the engine's lines: {''.join(engine[:5])!r}")
if serve.returncode != 0:
    failures.append(f"serve stopped by SIGINT exited {serve.returncode}")

subprocess.run(["rm", "-rf", WORK])
for f in failures:
    print("FAIL:", f)
print(f"{len(CASES) - len(failures)} of {len(CASES)} cases as expected" if not failures else "")
sys.exit(1 if failures else 0)
