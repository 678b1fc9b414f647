"""A scratch home for the verb scripts: the store, settings and runtime
folders of a verb run point into a directory of its own, so the user's own
settings are never read or touched."""

import os
import tempfile


def scratch_environment(work):
    """The environment of a verb run whose folders all live below `work`."""
    os.makedirs(os.path.join(work, "run"), exist_ok=True)
    env = dict(os.environ)
    env.update({
        "VINDLE_PROXY_INSTALL_DIRECTORY": work + "/shared",
        "XDG_CONFIG_HOME": work + "/config",
        "XDG_RUNTIME_DIR": work + "/run",
        "TZ": "UTC",
    })
    return env


def scratch_store(prefix):
    """A new scratch directory and the environment that uses it."""
    work = tempfile.mkdtemp(prefix=prefix)
    return work, scratch_environment(work)
