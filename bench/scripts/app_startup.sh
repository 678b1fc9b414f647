#!/usr/bin/env bash
# Cold start of the desktop program under Xvfb: time from exec to the first
# paint of the main window, and the resident memory of the idle program a few
# seconds later. Runs in a mount namespace with a private shared directory and
# throwaway home, so nothing of this machine's state is read or written.
# Usage: app_startup.sh [APP_BINARY] [RUNS]
set -eu
app=$(readlink -f "${1:-build-release/bin/vindleproxy-app}")
runs=${2:-5}
. "$(dirname "$(readlink -f "$0")")/lib.sh"
bench_enter_private "$0" "$app" "$runs"
# Private /run, shared directory and resolv.conf, no network of this machine:
# the helper the program may start touches nothing real.
ip link set lo up
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /var/lib
resolv=$(mktemp /tmp/vindle-app-bench-resolv.XXXXXX)
echo "nameserver 192.0.2.53" >"$resolv"
mount --bind "$resolv" /etc/resolv.conf
work=$(mktemp -d /tmp/vindle-app-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
Xvfb :97 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xpid=$!
# Everything left in this namespace (a helper the program started) ends with it.
end_namespace_processes() {
  local ours p
  ours=$(readlink /proc/$$/ns/net)
  for p in /proc/[0-9]*; do
    p=${p#/proc/}
    [ "$p" = $$ ] && continue
    [ "$(readlink "/proc/$p/ns/net" 2>/dev/null)" = "$ours" ] && kill -KILL "$p" 2>/dev/null
  done
}
trap 'kill $xpid 2>/dev/null; end_namespace_processes; rm -rf "$work" "$resolv"' EXIT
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
