#!/usr/bin/env bash
# Cold start of the desktop program under Xvfb: time from exec to the first
# paint of the main window, and the resident memory of the idle program a few
# seconds later. Runs in a mount namespace with a private shared directory and
# throwaway home, so nothing of this machine's state is read or written.
# Usage: app_startup.sh [APP_BINARY] [RUNS]
set -eu
app=$(readlink -f "${1:-build-release/bin/vindleproxy-app}")
runs=${2:-5}
if [ -z "${VINDLE_BENCH_INNER:-}" ]; then
  export VINDLE_BENCH_INNER=1
  exec unshare -m --propagation private "$0" "$app" "$runs"
fi
[ -d /var/lib/vindleproxy ] && mount -t tmpfs tmpfs /var/lib/vindleproxy
work=$(mktemp -d /tmp/vindle-app-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
Xvfb :97 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xpid=$!
trap 'kill $xpid 2>/dev/null; rm -rf "$work"' EXIT
sleep 1
export DISPLAY=:97 VINDLE_PROXY_REPORT_STARTUP=1
for i in $(seq "$runs"); do
  rm -rf "$work/home" "$work/rt"; mkdir -p "$work/home" "$work/rt"; chmod 700 "$work/rt"
  export HOME=$work/home XDG_RUNTIME_DIR=$work/rt XDG_CONFIG_HOME=$work/home/.config
  start=$(date +%s.%N)
  "$app" 2>"$work/err" &
  pid=$!
  for _ in $(seq 100); do grep -q 'first paint' "$work/err" && break; sleep 0.05; done
  painted=$(sed -n 's/.*first paint at \([0-9.]*\).*/\1/p' "$work/err")
  [ -n "$painted" ] || { echo "run $i: no paint reported"; kill -TERM "$pid"; wait "$pid" || true; continue; }
  sleep 3
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
  kill -TERM "$pid"; wait "$pid" || true
  echo "run $i: exec to first paint $(echo "($painted - $start) * 1000" | bc | cut -d. -f1) ms, idle RSS $((rss / 1024)) MiB"
done
