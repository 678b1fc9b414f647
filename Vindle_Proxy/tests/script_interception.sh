#!/usr/bin/env bash
# Response scripts on intercepted HTTPS as a user runs them: a ".conf" profile
# with a [Script] line and the host to decrypt, the script in the store's
# Scripts folder, `vindleproxy serve` with its real defaults (state under
# /var/lib and the home folder), all in a mount and network namespace of this
# run's own. The origin is nginx with a test CA on loopback; web.test points
# at it through a hosts file bound over /etc/hosts inside the namespace.
# A script upper-cases the body; a script whose worker is killed mid-run
# leaves the body unchanged within its time-out.
#   script_interception.sh VINDLEPROXY   (root; exit 77 = skipped)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/tls_origin_lab.sh"
BIN=$(realpath "${1:?usage: script_interception.sh VINDLEPROXY}")
skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root"
for t in unshare ip nginx curl openssl timeout mount pgrep; do command -v "$t" >/dev/null 2>&1 || skip "missing $t"; done
if [ "${VINDLE_SCRIPT_LAB_INSIDE:-}" != 1 ]; then
  export VINDLE_SCRIPT_LAB_INSIDE=1
  exec timeout 180 unshare -m -n --propagation private "$0" "$@"
fi

WORK=$(mktemp -d /tmp/vindle-script-lab.$$.XXXXXX)
PIDS=()
cleanup() { for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$WORK"; }
trap cleanup EXIT
FAILED=0
check() { if [ "$2" -eq 0 ]; then echo "ok   $1"; else echo "FAIL $1"; FAILED=1; fi; }

ip link set lo up
mount -t tmpfs tmpfs /var/lib
mkdir -p "$WORK/home"
mount -t tmpfs tmpfs "${HOME:-/root}" 2>/dev/null || export HOME="$WORK/home"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_RUNTIME_DIR XDG_CACHE_HOME VINDLE_PROXY_INSTALL_DIRECTORY SUDO_UID SUDO_GID
printf '127.0.0.1 localhost\n127.0.0.1 web.test\n' > "$WORK/hosts"
mount --bind "$WORK/hosts" /etc/hosts
cd "$WORK" || exit 1

start_tls_origin "Script Lab Origin CA" \
  "location = /slow { default_type text/plain; alias $WORK/www/hello; }"

"$BIN" ca export --pem "$WORK/root.pem" >/dev/null 2>&1
DATA=/var/lib/vindleproxy
{
  echo "[General]"
  echo "bypass-system = true"
  echo "[Rule]"
  echo "FINAL,DIRECT"
  echo "[Script]"
  echo "up = type=http-response,pattern=^https://web\\.test:8443/hello,script-path=$DATA/Scripts/up.js,requires-body=true,timeout=10"
  echo "slow = type=http-response,pattern=^https://web\\.test:8443/slow,script-path=$DATA/Scripts/slow.js,requires-body=true,timeout=10"
  echo "[MITM]"
  echo "hostname = web.test:8443"
} > scripts.conf
"$BIN" config import "$WORK/scripts.conf" --name scripts --activate > import.out 2>&1
check "the profile with scripts is the active configuration" $?
mkdir -p "$DATA/Scripts"
echo '$done({body: $response.body.toUpperCase()});' > "$DATA/Scripts/up.js"
echo 'setTimeout(function () { $done({body: "late"}); }, 8000);' > "$DATA/Scripts/slow.js"

cat ca.pem root.pem > bundle.pem
SSL_CERT_FILE="$WORK/bundle.pem" "$BIN" serve --verbose --port 7890 > serve.log 2>&1 &
SERVE=$!
PIDS+=($SERVE)
for _ in $(seq 1 50); do curl -s -o /dev/null http://127.0.0.1:7890 2>/dev/null; [ $? -ne 7 ] && break; sleep 0.2; done
PROXY=(-x http://127.0.0.1:7890 --max-time 15)

body=$(curl -s --cacert root.pem "${PROXY[@]}" https://web.test:8443/hello)
check "a response script upper-cases the decrypted body (got '$body')" $([ "$body" = HELLO ] && echo 0 || echo 1)
worker=$(pgrep -P "$SERVE" -f vindleproxy-scriptd | head -1)
check "the script ran in a worker process of its own" $([ -n "$worker" ] && echo 0 || echo 1)
if [ -n "$worker" ]; then
  grep -q "^NoNewPrivs:[[:space:]]*1" /proc/$worker/status && grep -q "^Seccomp:[[:space:]]*2" /proc/$worker/status
  check "the worker has no new privileges and a seccomp filter" $?
  uid=$(awk '/^Uid:/ {print $2}' /proc/$worker/status)
  check "the worker does not run as root (uid $uid)" $([ "$uid" != 0 ] && echo 0 || echo 1)
fi

# The worker dies mid-run: the body passes unchanged, well within the time-out.
curl -s --cacert root.pem "${PROXY[@]}" https://web.test:8443/slow > slow.out &
CURL=$!
sleep 1
kill -9 "$worker" 2>/dev/null
start=$(date +%s)
wait $CURL
elapsed=$(( $(date +%s) - start ))
check "a killed worker leaves the body unchanged (got '$(cat slow.out)', ${elapsed}s)" \
  $([ "$(cat slow.out)" = hello ] && [ "$elapsed" -lt 10 ] && echo 0 || echo 1)
body=$(curl -s --cacert root.pem "${PROXY[@]}" https://web.test:8443/hello)
check "the next run gets a new worker (got '$body')" $([ "$body" = HELLO ] && echo 0 || echo 1)
[ $FAILED -eq 0 ] || { tail -30 serve.log; exit 1; }
echo PASS
