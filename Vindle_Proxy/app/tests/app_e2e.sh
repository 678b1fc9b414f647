#!/usr/bin/env bash
# The desktop program as a user starts it: the window comes up (grabbed with
# --screenshot), a second start hands over to the first and exits 0, a
# terminal verb is taken by the running application, the process never maps
# OpenSSL, and SIGTERM ends it cleanly. Everything it stores goes to folders
# of this run. As root the program runs with its real defaults inside mount
# and network namespaces of the test's own: /run, /var/lib/vindleproxy and
# /etc/resolv.conf are private there, and the tunnel helper it starts can
# reach no network of this machine. Without root it runs with switches that
# keep everything in this run's folders (the helper cannot be started then).
# Usage: app_e2e.sh APP_BINARY CLI_BINARY
set -u
app=${1:?app binary}
cli=${2:?cli binary}

. "$(dirname "$0")/app_namespace.sh"
app_namespace_enter VINDLE_APP_E2E_INNER "$0" "$@"

run=$(mktemp -d /tmp/vindle-app-e2e.XXXXXX)
trap 'kill -TERM "$pid" 2>/dev/null; [ -n "${web:-}" ] && kill "$web" 2>/dev/null; app_namespace_end_processes; rm -rf "$run" ${private_resolv:+"$private_resolv"}; [ -n "${VINDLE_PROXY_INSTALL_DIRECTORY:-}" ] && rm -rf "$VINDLE_PROXY_INSTALL_DIRECTORY"' EXIT
mkdir -p "$run/runtime" "$run/home"
chmod 700 "$run/runtime"
export HOME=$run/home XDG_RUNTIME_DIR=$run/runtime XDG_CONFIG_HOME=$run/home/.config XDG_DATA_HOME=$run/home/.local/share
shared=${VINDLE_PROXY_INSTALL_DIRECTORY:-/var/lib/vindleproxy}

if command -v xvfb-run >/dev/null; then
  display=(xvfb-run -a)
else
  display=()
  export QT_QPA_PLATFORM=offscreen
fi
fail() {
  echo "FAIL: $*"
  tail -20 "$run/err" 2>/dev/null
  echo "--- vpn.log"
  tail -30 "$shared/vpn.log" 2>/dev/null
  exit 1
}

# 1. Start, paint, grab, leave.
timeout 180 "${display[@]}" "$app" --screenshot "$run/shot.png" >"$run/out" 2>"$run/err" || fail "screenshot run exited $?"
[ -s "$run/shot.png" ] || fail "no screenshot"
head -c 8 "$run/shot.png" | grep -q PNG || fail "screenshot is not a PNG"
grep -q "Created default configuration" "$shared/vpn.log" || fail "no default configuration seeded"

# A profile whose update interval has passed, served on loopback: the next
# start refreshes it and it takes the document served now.
mkdir -p "$run/www"
proxy() { echo "  - {name: $1, type: ss, server: 127.0.0.1, port: 1, cipher: aes-128-gcm, password: pw}"; }
{ echo "profile-update-interval: 60"; echo "proxies:"; proxy one; } >"$run/www/due.yaml"
# The refresh asks with If-Modified-Since, and this server compares whole
# seconds: the first document is dated in the past, so the one served later
# is newer even when both are written within one second (it would be
# answered "304 Not Modified" and keep the cached body).
touch -d @1000000000 "$run/www/due.yaml"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$run/www" >/dev/null 2>&1 &
web=$!
for _ in $(seq 50); do (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
"$cli" profile import "http://127.0.0.1:$port/due.yaml" >/dev/null 2>&1 || fail "the due profile was not imported"
python3 - "$shared/clash_profiles.json" <<'PY' || fail "cannot age the due profile"
import json, sys
with open(sys.argv[1]) as f:
    records = json.load(f)
for r in records:
    r["updatedAt"] = 0 if isinstance(r.get("updatedAt"), (int, float)) else "2001-01-01T00:00:00Z"
with open(sys.argv[1], "w") as f:
    json.dump(records, f)
PY
{ echo "profile-update-interval: 60"; echo "proxies:"; proxy one; proxy two; } >"$run/www/due.yaml"
proxies() { "$cli" profile list --json | python3 -c 'import json, sys; print(json.load(sys.stdin)["profiles"][0]["proxyCount"])'; }

# 2. A running instance: second start, a terminal verb, then SIGTERM. The
# waits are generous: on a loaded two-core machine each step can take seconds,
# and this whole part minutes.
timeout 600 "${display[@]}" "$app" >"$run/out" 2>"$run/err" &
pid=$!
for _ in $(seq 2400); do [ -S "$run/runtime/vindleproxy/app.sock" ] && break; sleep 0.1; done
[ -S "$run/runtime/vindleproxy/app.sock" ] || fail "the application never listened"
for _ in $(seq 480); do [ "$(proxies)" = 2 ] && break; sleep 0.5; done
if [ "$(proxies)" != 2 ]; then
  # Say what the store holds and where the program's threads stand.
  "$cli" profile list --json 2>&1 | head -c 2000; echo
  if command -v gdb >/dev/null; then
    for p in $(pgrep -x vindleproxy-app); do
      a=$p
      while [ "$a" -gt 1 ] && [ "$a" != "$pid" ]; do a=$(awk '{print $4}' "/proc/$a/stat" 2>/dev/null || echo 1); done
      [ "$a" = "$pid" ] || continue
      echo "--- threads of $p"
      timeout 60 gdb -p "$p" -batch -ex "thread apply all bt 15" 2>/dev/null | grep -E '^(Thread|#)' | head -200
    done
  fi
  fail "the due profile was not refreshed at start"
fi
kill "$web" 2>/dev/null
[ "$(stat -c %a "$run/runtime/vindleproxy")" = 700 ] || fail "socket folder is not private"
QT_QPA_PLATFORM=offscreen timeout 240 "$app" || fail "second start exited $?"
"$cli" connect >/dev/null 2>&1 || fail "vindleproxy connect did not reach the application"
for _ in $(seq 1200); do grep -q "request from another process: connect" "$shared/vpn.log" && break; sleep 0.1; done
grep -q "request from another process: connect" "$shared/vpn.log" || fail "the application did not take the verb"
# The program itself, not the wrappers around it that name it, and only the
# one this run started (other runs of this build may be going at once).
ours() {
  local p=$1
  while [ -n "$p" ] && [ "$p" -gt 1 ]; do
    [ "$p" = "$pid" ] && return 0
    p=$(awk '/^PPid:/ {print $2}' "/proc/$p/status" 2>/dev/null)
  done
  return 1
}
app_pid=
real=$(readlink -f "$app")
for p in $(pgrep -f -- "$app"); do
  [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = "$real" ] && ours "$p" && app_pid=$p
done
[ -n "$app_pid" ] || fail "application process not found"
if [ -n "$app_pid" ] && grep -qE 'lib(ssl|crypto)\.so\.3' "/proc/$app_pid/maps"; then fail "OpenSSL mapped"; fi
kill -TERM "$app_pid"
wait "$pid"
status=$?
[ "$status" = 0 ] || fail "exit status $status after SIGTERM"
[ -e "$run/runtime/vindleproxy/app.sock" ] && fail "socket left behind"
echo "ok"
