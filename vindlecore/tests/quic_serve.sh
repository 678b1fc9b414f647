#!/usr/bin/env bash
# Hysteria, Hysteria 2, TUIC and VLESS over xHTTP on HTTP/3 as a user runs
# them: share links imported with `vindleproxy link import`, then
# `vindleproxy serve --server ID` with its real defaults (stored settings
# under /var/lib and the home folder, port 7890), in a mount and network
# namespace of this run's own. The servers are the in-test QUIC servers as a
# program, relaying to a socat echo (the xHTTP one echoes itself). The client
# names its destination with a trailing dot (resolved by dnsmasq in the
# namespace) and ends its sending side as soon as it has sent; everything
# must still come back (xHTTP on HTTP/3: see below).
#
#   quic_serve.sh VINDLEPROXY_BINARY STEALTH_PEER_BINARY
# Exit 77 when it cannot run here (not root, tools missing).
set -uo pipefail

BIN=${1:?usage: quic_serve.sh VINDLEPROXY STEALTH_PEER}
PEER=${2:?usage: quic_serve.sh VINDLEPROXY STEALTH_PEER}
. "$(dirname "$0")/serve_lib.sh"
command -v openssl >/dev/null 2>&1 || skip "missing openssl"
serve_enter_namespace "$0" "$@"
serve_private_defaults
serve_name_resolver || { echo "FAIL: dnsmasq does not answer"; exit 1; }
serve_half_close_client

ECHO=$(free_port)
socat TCP-LISTEN:"$ECHO",bind=127.0.0.1,fork,reuseaddr EXEC:cat &
PIDS+=($!)

start_peer() {  # name, arguments...; sets PORT
  local name=$1; shift
  "$PEER" "$@" >"$WORK/peer-$name.out" 2>"$WORK/peer-$name.log" &
  PIDS+=($!)
  for _ in $(seq 100); do
    grep -q "^port " "$WORK/peer-$name.out" && break
    sleep 0.1
  done
  PORT=$(sed -n 's/^port //p' "$WORK/peer-$name.out")
}

TUIC_ID=0b9e4f5a-7c21-4d3e-9a8b-1c2d3e4f5a6b
VLESS_ID=b831381d-6324-4d53-ad4f-8cda48b30811
start_peer hysteria hysteria hy1-auth xplus-key
HY1="hysteria://127.0.0.1:$PORT?auth=hy1-auth&obfs=xplus-key&insecure=1&upmbps=100&downmbps=100#Hysteria"
start_peer hysteria2 hysteria2 hy2-pass
HY2="hysteria2://hy2-pass@127.0.0.1:$PORT?insecure=1&sni=quic.test#Hysteria2"
start_peer tuic tuic "$TUIC_ID" tuic-pass
TUIC="tuic://$TUIC_ID:tuic-pass@127.0.0.1:$PORT?congestion_control=bbr&alpn=h3&insecure=1&sni=quic.test#TUIC"
start_peer xhttp-h3 xhttp-h3
# Share links carry no HTTP version: this one is a server record for
# `vindleproxy servers import`.
XHTTP=$(printf '[{"id":"6D1E0F3A-2B4C-4D5E-8F70-91A2B3C4D5E6","type":"VLESS","name":"xHTTP3","host":"127.0.0.1","port":%s,"uuid":"%s","transport":"xhttp","tls":"tls","sni":"quic.test","allowInsecure":true,"wsPath":"/xh/","wsHost":"xhttp.test","httpVersion":"h3"}]' \
  "$PORT" "$VLESS_ID")

"$BIN" routing proxy >"$WORK/routing.out" 2>&1 || { cat "$WORK/routing.out"; echo "FAIL: routing proxy"; exit 1; }

run_case() {  # name, share link or server records, log line the run must show, [keep-open]
  local out id got
  if [ "${2:0:1}" = "[" ]; then
    out=$("$BIN" servers import - <<<"$2" 2>&1)
  else
    out=$("$BIN" link import "$2" 2>&1)
  fi
  id=$(grep -o '[0-9a-fA-F]\{8\}-[0-9a-fA-F-]\{27\}' <<<"$out" | head -1)
  if [ -z "$id" ]; then
    check "$1: imported ($out)" 1
    return
  fi
  "$BIN" serve --server "$id" >"$WORK/serve-$1.log" 2>&1 &
  SERVE_PID=$!
  PIDS+=($SERVE_PID)
  wait_listening "$WORK/serve-$1.log" 7890
  if [ "${4:-}" = keep-open ]; then
    got=$(timeout 60 python3 "$WORK/half_close.py" 7890 echo.e2e.test. "$ECHO" keep-open 2>&1)
    check "$1: 256 KiB each way ($got)" "$([ "$got" = ok ] && echo 0 || echo 1)"
  else
    got=$(timeout 60 python3 "$WORK/half_close.py" 7890 echo.e2e.test. "$ECHO" 2>&1)
    check "$1: 256 KiB back after the client ended its side ($got)" "$([ "$got" = ok ] && echo 0 || echo 1)"
  fi
  check "$1: $3" "$(grep -qF "$3" "$WORK/serve-$1.log" && echo 0 || echo 1)"
  stop_serve
  [ $FAILED = 0 ] || grep -v "^\[LOOP\]\|^\[ENGINE\]" "$WORK/serve-$1.log" | tail -20
}

run_case Hysteria "$HY1" "[Hy1] TCP connected to echo.e2e.test.:$ECHO"
run_case Hysteria2 "$HY2" "[Hy2] TCP connect → echo.e2e.test.:$ECHO"
run_case TUIC "$TUIC" "[TUIC] connecting uuid=0b9e4f5a… dest=echo.e2e.test.:$ECHO"
# Over xHTTP on HTTP/3 a client that ends its side early gets every byte
# back but never the end of the download yet: this one keeps its side open
# until the echo is complete.
run_case xHTTP3 "$XHTTP" "[xHTTP] H3 session xhttp.test/xh (single-mux" keep-open
for secret in hy1-auth xplus-key hy2-pass tuic-pass "$TUIC_ID" "$VLESS_ID"; do
  check "no secret in the logs" "$(grep -qF -- "$secret" "$WORK"/serve-*.log && echo 1 || echo 0)"
done
exit $FAILED
