"""The mock provisioning service in the account end-to-end scripts: its path
handed to the re-run inside the namespaces, and the client pointed at a
running mock. Imported by the scripts (not run), after e2e_namespace.
"""

import os
import subprocess
import sys

import e2e_namespace as ns

CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def program():
    return os.environ["ASTRILL_MOCK_SERVICE"]


def use(program_path, info):
    """The client at `program_path` pointed at the mock that announced `info`:
    the mock's CA bind-mounted over the system bundle (inside the mount
    namespace) and the service settings set."""
    subprocess.run(["mount", "--bind", info["ca"], CA_BUNDLE], check=True)
    for key, value in [("astrill.endpoint", info["url"]), ("astrill.service_key", info["service_key"]),
                       ("astrill.user_agent", "VindleTest/1"), ("astrill.brand", "Brand01"),
                       ("astrill.mask_low", info["mask_low"]), ("astrill.mask_high", info["mask_high"])]:
        ns.run(program_path, "settings", "set", key, value)


def main(script, doc, inner, tools):
    """`script VINDLEPROXY MOCK_SERVICE`: ns.main re-runs the script with the
    program only, so the mock's path travels in the environment."""
    if len(sys.argv) >= 3 and "--inner" not in sys.argv:
        os.environ["ASTRILL_MOCK_SERVICE"] = os.path.abspath(sys.argv[2])
        sys.argv = [sys.argv[0], sys.argv[1]]
    return ns.main(script, doc, inner, tools)
