"""Shared pieces of the end-to-end scripts that run the verbs with the real
store path: re-running a script inside fresh network and mount namespaces,
a tmpfs over the store and a throw-away home, and the small waits and checks
they all use. Imported by the scripts (not run).
"""

import atexit
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

STORE = "/var/lib/vindleproxy"


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


# Checks that report and go on; a script ends with 1 when any of them failed.
failures = []


def check(ok, message):
    print(("ok   " if ok else "FAIL ") + message)
    if not ok:
        failures.append(message)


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


def port_ready(port, timeout=10.0, host="127.0.0.1"):
    """Whether something listens on host:port within `timeout` seconds."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if port_open(host, port):
            return True
        time.sleep(0.05)
    return False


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


def test_certificates(work, ca_name):
    """A throw-away CA (work/ca.pem) and a leaf for the address 127.0.0.1
    signed by it (work/leaf.pem, work/leaf.key)."""
    sh = (f"cd {work} && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
          f"-subj /CN={ca_name} && openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr "
          "-subj /CN=127.0.0.1 && printf 'subjectAltName=IP:127.0.0.1\\n' > leaf.ext && openssl x509 -req "
          "-in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out leaf.pem -days 2 -extfile leaf.ext")
    if subprocess.run(sh, shell=True, capture_output=True).returncode != 0:
        fail("openssl could not make the test certificates")


def nginx_conf(work, http, tag=""):
    """Writes work/nginx.conf: nginx in the foreground with its pid, error log
    and temporary files in `work`, and `http` inside its http block."""
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"""daemon off; pid {work}/nginx{tag}.pid; error_log {work}/nginx-error.log;
events {{}}
http {{ client_body_temp_path {work}; proxy_temp_path {work}; fastcgi_temp_path {work};
  uwsgi_temp_path {work}; scgi_temp_path {work};
  {http} }}
""")
    return conf


class NginxSite:
    """nginx serving the files under work/www (`put` writes one), its access
    log at `log`; `start` runs it with the caller's http block until `stop`."""

    def __init__(self, work, tag, folders=()):
        self.work = work
        self.tag = tag
        self.root = os.path.join(work, "www")
        self.log = os.path.join(work, f"access-{tag}.log")
        self.proc = None
        os.makedirs(self.root, exist_ok=True)
        for folder in folders:
            os.makedirs(os.path.join(self.root, folder))

    def start(self, http, *ports):
        conf = nginx_conf(self.work, http, "-" + self.tag)
        with open(os.path.join(self.work, f"nginx-{self.tag}.out"), "w") as out:
            self.proc = subprocess.Popen(["nginx", "-c", conf, "-p", self.work], start_new_session=True,
                                         stdout=out, stderr=subprocess.STDOUT)
        for port in ports:
            wait_port(port)

    def stop(self):
        if self.proc:
            os.killpg(self.proc.pid, signal.SIGTERM)
            self.proc.wait(timeout=10)
            self.proc = None

    def put(self, name, text):
        with open(os.path.join(self.root, name), "w") as f:
            f.write(text)


def run(program, *args, check=True):
    result = subprocess.run([program, *args], capture_output=True, text=True, timeout=120)
    if check and result.returncode != 0:
        fail(f"{' '.join(args)} exited {result.returncode}: {result.stderr}")
    return result


def mount_store():
    """Inside a private mount namespace: a tmpfs over /var/lib and the store
    folder inside it, even where the machine has the folder: a tmpfs over
    that folder alone goes away in here when someone removes the folder on
    the machine, and the program would then write the machine's."""
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", os.path.dirname(STORE)], check=True)
    os.makedirs(STORE)


def private_home(work):
    """The verbs' default paths under `work`: no install folder of their own,
    and a home, a configuration folder and a runtime folder there."""
    os.environ.pop("VINDLE_PROXY_INSTALL_DIRECTORY", None)
    os.environ["HOME"] = work
    os.environ["XDG_CONFIG_HOME"] = os.path.join(work, "config")
    os.environ["XDG_RUNTIME_DIR"] = os.path.join(work, "run")
    os.makedirs(os.environ["XDG_RUNTIME_DIR"], exist_ok=True)


def private_store(work):
    """Inside the namespaces: loopback up, a tmpfs over the store and a home
    in `work`, so the verbs use their default paths and touch nothing real."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    mount_store()
    private_home(work)


def private_work(prefix):
    """A folder of the script's own, removed when it ends, made the home of
    `private_store`."""
    work = tempfile.mkdtemp(prefix=prefix)
    atexit.register(shutil.rmtree, work, True)
    private_store(work)
    return work


def private_cli(program, prefix, unset=()):
    """`program` with an install folder, a configuration folder and a runtime
    folder of its own in a folder removed when the script ends (and without
    the variables named in `unset`): that folder, and a
    `run(*args, code=0, **env)` that ends the script unless the exit status
    is `code`, and returns the output."""
    work = tempfile.mkdtemp(prefix=prefix)
    atexit.register(shutil.rmtree, work, True)
    base = dict(os.environ, VINDLE_PROXY_INSTALL_DIRECTORY=os.path.join(work, "shared"),
                XDG_CONFIG_HOME=os.path.join(work, "config"), XDG_RUNTIME_DIR=os.path.join(work, "run"))
    for name in unset:
        base.pop(name, None)
    os.makedirs(base["XDG_RUNTIME_DIR"])

    def run(*args, code=0, **env):
        result = subprocess.run([program, *args], capture_output=True, text=True, env=dict(base, **env), timeout=60,
                                stdin=subprocess.DEVNULL)
        if result.returncode != code:
            sys.exit(f"{' '.join(args)}: exit {result.returncode}\n{result.stdout}{result.stderr}")
        return result.stdout

    return work, run


def main(script, doc, inner, tools, paths=1, skip=0, timeout=300):
    """`script VINDLEPROXY [PATH...]` (`paths` paths in all): re-runs `script`
    with --inner under `unshare -nm`, where `inner` gets the paths made
    absolute and its result (None for 0) is the exit code. Root only: without
    root, unshare or one of `tools` the script is skipped, exiting `skip`."""
    if len(sys.argv) < 1 + paths:
        print(doc, file=sys.stderr)
        return 2
    args = [os.path.abspath(a) for a in sys.argv[1:1 + paths]]
    if "--inner" in sys.argv:
        return inner(*args) or 0
    if os.geteuid() != 0 or not shutil.which("unshare"):
        print("skipped: needs root and unshare")
        return skip
    for tool in tools:
        if not shutil.which(tool):
            print(f"skipped: {tool} is not installed")
            return skip
    return subprocess.run(["unshare", "-nm", sys.executable, os.path.abspath(script), *args, "--inner"],
                          timeout=timeout).returncode
