#!/usr/bin/env python3
"""Progress of long verbs on a terminal: `profile import`, `rules update` and
`geoip update` each run once with the error stream on a pseudo-terminal and
once on a pipe. On the terminal one line is rewritten in place (a stage, or a
count with a bar) and cleared before any result or error; on the pipe the
error stream carries no control sequence and the verb prints what it printed
before. The lists come from an HTTP server of this test on loopback; the GeoIP
mirror is a closed loopback port. Everything lives in a scratch directory.

usage: terminal_progress.py VINDLEPROXY"""

import http.server
import os
import pty
import select
import socket
import subprocess
import sys
import threading

from scratch_store import scratch_store

PROGRAM = sys.argv[1]
WORK, ENV = scratch_store("vindle-progress-")
os.makedirs(WORK + "/lists")
CLEAR = "\r\x1b[K"
failures = []


def check(name, condition, detail=""):
    if not condition:
        failures.append(f"{name}: {detail}")


def run_on_terminal(args):
    """The verb with its error stream on a pseudo-terminal: status, output, terminal text."""
    master, slave = pty.openpty()
    process = subprocess.Popen([PROGRAM, *args], env=ENV, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=slave)
    os.close(slave)
    screen = b""
    # Read until the program has closed its side (EIO on Linux).
    while True:
        ready, _, _ = select.select([master], [], [], 120)
        if not ready:
            process.kill()
            break
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        screen += chunk
    os.close(master)
    out = process.stdout.read().decode()
    process.wait(timeout=60)
    return process.returncode, out, screen.decode(errors="replace").replace("\r\n", "\n")


def run_on_pipe(args):
    p = subprocess.run([PROGRAM, *args], env=ENV, capture_output=True, text=True, timeout=120)
    return p.returncode, p.stdout, p.stderr


def ends_cleared(name, screen, before):
    """The last rewritten line is cleared before `before` (or the end) is written."""
    at = screen.find(before) if before else len(screen)
    check(name + " cleared", at >= 0 and screen[:at].endswith(CLEAR), repr(screen[-300:]))


# A local profile: every stage on the terminal line, the plain stage lines on a pipe.
profile = WORK + "/profile.yaml"
with open(profile, "w") as f:
    f.write("proxies:\n  - {name: a, type: ss, server: 192.0.2.1, port: 8388, cipher: aes-256-gcm, password: p}\n"
            "rules:\n  - MATCH,DIRECT\n")
status, out, screen = run_on_terminal(["profile", "import", profile])
check("import on a terminal", status == 0, f"status {status}: {screen!r}")
check("import result", "1 proxies" in out, repr(out))
for stage in ("Downloading\u2026", "Detecting format\u2026", "Parsing\u2026", "Building\u2026"):
    check("import shows " + stage, CLEAR + stage in screen, repr(screen))
check("import stages share one line", "\u2026\n" not in screen, repr(screen))
ends_cleared("import", screen, None)
status, out, err = run_on_pipe(["profile", "import", profile])
check("import on a pipe", status == 0, err)
for stage in ("Downloading\u2026", "Detecting format\u2026", "Parsing\u2026", "Building\u2026", "Done"):
    check("import line on a pipe: " + stage, stage in err.splitlines(), repr(err))
check("import pipe has no control", "\x1b" not in err and "\r" not in err, repr(err))
check("import result on a pipe", "1 proxies" in out, repr(out))


# Two rule lists from loopback: a count and a bar before each result line.
class Lists(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=WORK + "/lists", **kwargs)

    def log_message(self, *args):
        pass


for name, rule in (("a.list", "DOMAIN-SUFFIX,a.example"), ("b.list", "DOMAIN,b.example"),
                   ("openai.list", "DOMAIN-SUFFIX,openai.example")):
    with open(f"{WORK}/lists/{name}", "w") as f:
        f.write(rule + "\n")
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Lists)
threading.Thread(target=server.serve_forever, daemon=True).start()
port = server.server_address[1]
conf = WORK + "/lists.conf"
with open(conf, "w") as f:
    f.write(f"[Rule]\nRULE-SET,http://127.0.0.1:{port}/a.list,DIRECT\n"
            f"RULE-SET,http://127.0.0.1:{port}/b.list,REJECT\nFINAL,DIRECT\n")
status, out, err = run_on_pipe(["config", "import", conf, "--activate"])
check("lists entry", status == 0, err)
# The regional step reads one service's list from the same server.
for key, value in (("regional_services", '["openai"]'),
                   ("regional_urls", '{"openai": "http://127.0.0.1:%d/openai.list"}' % port)):
    status, out, err = run_on_pipe(["settings", "set", key, value])
    check("setting " + key, status == 0, err)
status, out, screen = run_on_terminal(["rules", "update"])
check("rules update on a terminal", status == 0, f"status {status}: {screen!r} {out!r}")
for done in range(3):
    check(f"rules count {done}", f"{CLEAR}Updating rule lists\u2026 {done}/3 [" in screen, repr(screen))
check("rules bar", "0/3 [--------------------]" in screen and "2/3 [#############-------]" in screen, repr(screen))
check("rules results", out.count("RULE-SET") == 2 and "regional OpenAI: 1 rule" in out, repr(out))
ends_cleared("rules update", screen, None)
status, out_pipe, err = run_on_pipe(["rules", "update"])
check("rules update on a pipe", status == 0, err)
check("rules pipe has no control", "\x1b" not in err and "\r" not in err, repr(err))
check("rules pipe output", out_pipe.count("RULE-SET") == 2, repr(out_pipe))
server.shutdown()

# A GeoIP mirror nobody answers on: the step shows, then is cleared before the error.
closed = socket.socket()
closed.bind(("127.0.0.1", 0))
mirror = f"https://127.0.0.1:{closed.getsockname()[1]}"
closed.close()
status, out, screen = run_on_terminal(["geoip", "update", "--mirror", mirror])
check("geoip update fails", status == 1, f"status {status}: {screen!r}")
check("geoip step shown", CLEAR + "Downloading the country database\u2026 0/4 [" in screen, repr(screen))
ends_cleared("geoip update", screen, "vindleproxy geoip update:")
status, out, err = run_on_pipe(["geoip", "update", "--mirror", mirror])
check("geoip on a pipe fails", status == 1, err)
check("geoip pipe has no control", "\x1b" not in err and "\r" not in err, repr(err))
check("geoip pipe error", err.startswith("vindleproxy geoip update: "), repr(err))

subprocess.run(["rm", "-rf", WORK])
for failure in failures:
    print("FAIL", failure)
print(f"{len(failures)} failures")
sys.exit(1 if failures else 0)
