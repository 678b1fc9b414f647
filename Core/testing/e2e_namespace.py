"""Shared pieces of the end-to-end scripts that run the verbs with the real
store path: re-running a script inside fresh network and mount namespaces,
a tmpfs over the store and a throw-away home, and the small waits and checks
they all use. Imported by the scripts (not run).
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import time

STORE = "/var/lib/vindleproxy"


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def port_open(host, port):
    try:
        with socket.create_connection((host, port), timeout=0.5):
            return True
    except OSError:
        return False


def wait_for(what, check, timeout=20.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if check():
            return
        time.sleep(0.1)
    fail("timed out waiting for " + what)


def wait_port(port, host="127.0.0.1"):
    wait_for(f"a listener on {host}:{port}", lambda: port_open(host, port))


# Children of a script, each in a session of its own, stopped together.
PROCS = []


def spawn(argv, **kw):
    p = subprocess.Popen(argv, start_new_session=True, stdout=kw.pop("stdout", subprocess.DEVNULL),
                         stderr=kw.pop("stderr", subprocess.DEVNULL), **kw)
    PROCS.append(p)
    return p


def stop(p):
    os.killpg(p.pid, signal.SIGTERM)
    p.wait(timeout=10)
    PROCS.remove(p)


def stop_all():
    for p in reversed(PROCS):
        try:
            os.killpg(p.pid, signal.SIGTERM)
            p.wait(timeout=5)
        except Exception:
            pass
    PROCS.clear()


def run(program, *args, check=True):
    result = subprocess.run([program, *args], capture_output=True, text=True, timeout=120)
    if check and result.returncode != 0:
        fail(f"{' '.join(args)} exited {result.returncode}: {result.stderr}")
    return result


def mount_store():
    """Inside a private mount namespace: a tmpfs where the store lives. A
    machine without the store folder gets the tmpfs over /var/lib and the
    folder inside it: a mount point made on the machine's own disk would have
    to be taken away again, and taking it away while another test's
    namespace has its tmpfs there pulls that test's store from under it."""
    if os.path.isdir(STORE):
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", STORE], check=True)
        return
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", os.path.dirname(STORE)], check=True)
    os.makedirs(STORE)


def private_store(work):
    """Inside the namespaces: loopback up, a tmpfs over the store and a home
    in `work`, so the verbs use their default paths and touch nothing real."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    mount_store()
    os.environ.pop("VINDLE_PROXY_INSTALL_DIRECTORY", None)
    os.environ["HOME"] = work
    os.environ["XDG_CONFIG_HOME"] = os.path.join(work, "config")
    os.environ["XDG_RUNTIME_DIR"] = os.path.join(work, "run")
    os.makedirs(os.environ["XDG_RUNTIME_DIR"], exist_ok=True)


def main(script, doc, inner, tools):
    """`script VINDLEPROXY`: re-runs `script` with --inner under `unshare -nm`
    (root only; skipped without it or without one of `tools`)."""
    if len(sys.argv) < 2:
        print(doc, file=sys.stderr)
        return 2
    program = os.path.abspath(sys.argv[1])
    if "--inner" in sys.argv:
        inner(program)
        return 0
    if os.geteuid() != 0 or not shutil.which("unshare"):
        print("skipped: needs root and unshare")
        return 0
    for tool in tools:
        if not shutil.which(tool):
            print(f"skipped: {tool} is not installed")
            return 0
    return subprocess.run(["unshare", "-nm", sys.executable, os.path.abspath(script), program, "--inner"],
                          timeout=300).returncode
