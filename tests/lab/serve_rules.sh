#!/usr/bin/env bash
# Rule spellings through `vindleproxy serve`, driven by curl as a user would:
# the engine document is the one `vindleproxy engine-config` writes for the
# stored defaults (with its skip-proxy rules), plus a SOCKS5 outbound on a
# closed loopback port and two REJECT rules.
#   - a trailing-dot name is caught by DOMAIN-SUFFIX (HTTP and SOCKS5)
#   - an IPv4-mapped IPv6 literal is caught by IP-CIDR
#   - printer.local takes the default "*.local" DIRECT rule
# Only loopback is a target; the program's folders live in a scratch folder.
#
#   serve_rules.sh VINDLEPROXY_BINARY
set -uo pipefail

BIN=${1:?usage: serve_rules.sh VINDLEPROXY_BINARY}
skip() { echo "SKIP: $*"; exit 77; }
for t in curl python3 timeout; do command -v "$t" >/dev/null 2>&1 || skip "missing $t"; done

WORK=$(mktemp -d /tmp/vindle-serve-rules.XXXXXX)
SERVE_PID=""
cleanup() {
  [ -n "$SERVE_PID" ] && kill "$SERVE_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM
mkdir -p "$WORK/run"
export VINDLE_PROXY_INSTALL_DIRECTORY="$WORK/shared" XDG_CONFIG_HOME="$WORK/config" XDG_RUNTIME_DIR="$WORK/run"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
PORT=$(free_port)
DEAD=$(free_port)  # nothing listens here: the proxy outbound fails fast

timeout 20 "$BIN" engine-config > "$WORK/defaults.json" || { echo "engine-config failed"; exit 1; }
python3 - "$WORK/defaults.json" "$WORK/engine.json" "$DEAD" <<'EOF' || exit 1
import json, sys
doc = json.load(open(sys.argv[1]))
rules = doc["route"]["rules"]
if {"type": "domainSuffix", "value": "*.local", "action": "direct"} not in rules:
    sys.exit("the default document has no *.local direct rule: %s" % rules)
doc["outbound"] = {"type": "socks5", "server": "127.0.0.1", "port": int(sys.argv[3])}
rules += [{"type": "domainSuffix", "value": "example.test", "action": "reject"},
          {"type": "ipCIDR", "value": "127.77.0.9/32", "action": "reject"},
          {"type": "final", "action": "proxy"}]
json.dump(doc, open(sys.argv[2], "w"))
EOF

timeout 120 "$BIN" serve --verbose --config "$WORK/engine.json" --port "$PORT" > "$WORK/serve.out" 2> "$WORK/serve.log" &
SERVE_PID=$!
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/"$PORT") 2>/dev/null && break
  sleep 0.1
done

PASS=0; FAIL=0
check() {
  local name=$1; shift
  if "$@"; then echo "ok   $name"; PASS=$((PASS+1)); else echo "FAIL $name"; FAIL=$((FAIL+1)); fi
}
# The HTTP status the proxy gives for a URL (403 is its answer to REJECT).
http_code() { timeout 10 curl -s -o /dev/null -m 8 -w '%{http_code}' -x "http://127.0.0.1:$PORT" "$1"; }
# SOCKS5: curl's exit status; 97 is a refusal by the proxy.
socks_rc() { timeout 10 curl -s -o /dev/null -m 8 --socks5-hostname "127.0.0.1:$PORT" "$1"; echo $?; }
routed() { grep -q "\[LOCALPROXY\] NEW $1:80 route=$2" "$WORK/serve.log"; }

t_reject_http() { [ "$(http_code "$1")" = 403 ]; }
t_pass_http() { [ "$(http_code "$1")" != 403 ]; }
t_reject_socks() { [ "$(socks_rc "$1")" = 97 ]; }
# Direct: the engine resolves the name itself (and, here, finds no address).
t_local_direct() {
  http_code http://printer.local/ >/dev/null
  routed printer.local direct || grep >/dev/null "\[DIRECT\] resolve failed for printer.local" "$WORK/serve.log"
}
t_other_proxied() { http_code http://printer.lan/ >/dev/null; routed printer.lan proxy; }

check "DOMAIN-SUFFIX rejects sub.example.test" t_reject_http http://sub.example.test/
check "DOMAIN-SUFFIX rejects sub.example.test. (trailing dot)" t_reject_http http://sub.example.test./
check "DOMAIN-SUFFIX rejects sub.example.test. over SOCKS5" t_reject_socks http://sub.example.test./
check "IP-CIDR rejects 127.77.0.9" t_reject_http http://127.77.0.9/
check "IP-CIDR rejects [::ffff:127.77.0.9]" t_reject_http "http://[::ffff:127.77.0.9]/"
check "IP-CIDR rejects [::ffff:127.77.0.9] over SOCKS5" t_reject_socks "http://[::ffff:127.77.0.9]/"
check "a neighbouring address is not rejected" t_pass_http "http://[::ffff:127.77.0.10]/"
check "printer.local goes direct by the default *.local rule" t_local_direct
check "printer.lan goes through the proxy" t_other_proxied

if [ $FAIL -ne 0 ]; then echo "--- serve log ---"; tail -40 "$WORK/serve.log"; fi
echo "$PASS passed, $FAIL failed"
[ $FAIL -eq 0 ]
