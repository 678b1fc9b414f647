#!/usr/bin/env bash
# `vindleproxy-app --help` and `--version` with the real default places: a
# fresh /var/lib and home in a mount namespace of the test's own. They answer
# and leave no shared directory, settings or log behind.
#   information_no_store.sh APP   (root; exit 77 = skipped)
set -eu
app=${1:?usage: information_no_store.sh APP}
if [ "${VINDLE_INFO_INNER:-}" != 1 ]; then
  [ "$(id -u)" = 0 ] || { echo "SKIP: needs root"; exit 77; }
  unshare -m true 2>/dev/null || { echo "SKIP: no mount namespace"; exit 77; }
  exec env VINDLE_INFO_INNER=1 unshare -m --propagation private "$0" "$app"
fi
mount -t tmpfs vindle-info-lib /var/lib
home=$(mktemp -d)
mount -t tmpfs vindle-info-home "$home"
export HOME=$home
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
"$app" --help | grep -q '^usage: vindleproxy-app ' || { echo "FAIL: no usage"; exit 1; }
"$app" --version | grep -q '^vindleproxy-app ' || { echo "FAIL: no version"; exit 1; }
left=$(cd /var/lib && ls -A; cd "$home" && ls -A)
[ -z "$left" ] || { echo "FAIL: left behind: $left"; exit 1; }
echo "clean"
