#!/usr/bin/env bash
# Snell, Brook, the gost relay, Mieru and AnyTLS as a user runs them: `vindleproxy serve`
# with its real defaults (stored settings under /var/lib and the home folder,
# port 7890) and an engine configuration, in a mount and network namespace of
# this run's own. The servers are the in-tree protocol peer, relaying to a
# socat echo; the client sends 1 MiB through SOCKS5 and checks what comes
# back, and a client that ends its side at once gets its 256 KiB back from a
# destination that answers only after that end. A wrong secret fails with
# the protocol's own message.
#
#   protocols_serve.sh VINDLEPROXY_BINARY PROTOCOL_PEER_BINARY
# Exit 77 when it cannot run here (not root, tools missing).
set -uo pipefail

BIN=${1:?usage: protocols_serve.sh VINDLEPROXY PROTOCOL_PEER}
PEER=${2:?usage: protocols_serve.sh VINDLEPROXY PROTOCOL_PEER}
. "$(dirname "$0")/serve_lib.sh"
serve_enter_namespace "$0" "$@"
serve_private_defaults

serve_end_echo

start_peer() {  # variable, kind, secret: starts the peer and sets the variable to its port
  # Not in a command substitution: the peer's pid must reach this shell's
  # PIDS, or the exit trap never stops it.
  "$PEER" "$2" "$3" >"$WORK/peer-$2.port" 2>"$WORK/peer-$2.log" &
  PIDS+=($!)
  for _ in $(seq 50); do
    [ -s "$WORK/peer-$2.port" ] && break
    sleep 0.1
  done
  printf -v "$1" '%s' "$(head -1 "$WORK/peer-$2.port")"
}
start_peer SNELL snell snell-psk
start_peer BROOK brook brook-pw
start_peer GOST gost relay-user:relay-pw
start_peer MIERU mieru mieru-user:mieru-pw
start_peer ANYTLS anytls anytls-pw

run_case() {  # name, outbound JSON, [log text the failing run must show, "closed", or "end"]
  serve_outbound "$2"
  local got
  if [ "${3:-}" = end ]; then
    got=$(timeout 60 python3 "$WORK/half_close.py" 7890 127.0.0.1 "$AFTER_END" 2>&1)
  else
    got=$(timeout 60 python3 "$WORK/client.py" 7890 "$ECHO" 2>&1)
  fi
  if [ "${3:-}" = end ]; then
    check "$1: 256 KiB back once the client's end reached the server ($got)" "$([ "$got" = ok ] && echo 0 || echo 1)"
  elif [ "${3:-}" = closed ]; then
    # The flow ends with nothing delivered (not a hang until the timeout).
    check "$1 ($got)" "$([ "$got" = "got 0 bytes" ] && echo 0 || echo 1)"
  elif [ -n "${3:-}" ]; then
    sleep 0.3
    check "$1 ($got)" "$([ "$got" != ok ] && grep -qF "$3" "$WORK/serve.log" && echo 0 || echo 1)"
  else
    check "$1: 1 MiB each way through serve ($got)" "$([ "$got" = ok ] && echo 0 || echo 1)"
  fi
  [ $FAILED = 0 ] || tail -20 "$WORK/serve.log"
  stop_serve
}

run_case "Snell" "{\"type\":\"snell\",\"server\":\"127.0.0.1\",\"port\":$SNELL,\"password\":\"snell-psk\"}"
run_case "Brook" "{\"type\":\"brook\",\"server\":\"127.0.0.1\",\"port\":$BROOK,\"password\":\"brook-pw\"}"
run_case "gost relay" "{\"type\":\"shadowsocks\",\"server\":\"127.0.0.1\",\"port\":$GOST,\"username\":\"relay-user\",\"password\":\"relay-pw\",\"method\":\"aes-256-gcm\",\"plugin\":\"gost\",\"pluginOpts\":{\"mode\":\"relay\"}}"
run_case "Mieru" "{\"type\":\"mieru\",\"server\":\"127.0.0.1\",\"port\":$MIERU,\"username\":\"mieru-user\",\"password\":\"mieru-pw\"}"
run_case "AnyTLS" "{\"type\":\"anytls\",\"server\":\"127.0.0.1\",\"port\":$ANYTLS,\"password\":\"anytls-pw\",\"tls\":{\"enabled\":true,\"server_name\":\"peer.test\",\"allow_insecure\":true}}"
# A download over TLS long enough for its sends to the client to move to
# the writer thread: every byte in order, and a small exchange after it is
# answered.
ANYTLS_OUT="{\"type\":\"anytls\",\"server\":\"127.0.0.1\",\"port\":$ANYTLS,\"password\":\"anytls-pw\",\"tls\":{\"enabled\":true,\"server_name\":\"peer.test\",\"allow_insecure\":true}}"
serve_outbound "$ANYTLS_OUT"
got=$(CLIENT_MIB=24 CLIENT_THEN_SMALL=1 timeout 120 python3 "$WORK/client.py" 7890 "$ECHO" 2>&1)
check "AnyTLS: 24 MiB each way through serve, sent from the writer thread, then 100 bytes ($got)" \
  "$([ "$got" = ok ] && grep -qF "download sends moved to the writer thread" "$WORK/serve.log" && echo 0 || echo 1)"
# The client goes away while the writer thread sends its download; the
# next one is served in full.
got=$(CLIENT_MIB=48 CLIENT_STOP_MIB=12 timeout 120 python3 "$WORK/client.py" 7890 "$ECHO" 2>&1)
again=$(timeout 60 python3 "$WORK/client.py" 7890 "$ECHO" 2>&1)
check "AnyTLS: a client closing in the middle of a download sent by the writer thread, then 1 MiB each way ($got, $again)" \
  "$([ "$got" = ok ] && [ "$again" = ok ] && echo 0 || echo 1)"
[ $FAILED = 0 ] || tail -20 "$WORK/serve.log"
stop_serve
# The engine stops while the writer thread sends a download: serve ends
# cleanly.
serve_outbound "$ANYTLS_OUT"
CLIENT_MIB=512 timeout 120 python3 "$WORK/client.py" 7890 "$ECHO" >/dev/null 2>&1 &
client_pid=$!
PIDS+=($client_pid)
for _ in $(seq 300); do
  grep -qF "download sends moved to the writer thread" "$WORK/serve.log" && break
  sleep 0.1
done
moved=$(grep -cF "download sends moved to the writer thread" "$WORK/serve.log")
kill "$SERVE_PID" 2>/dev/null
wait "$SERVE_PID"
status=$?
kill "$client_pid" 2>/dev/null
check "AnyTLS: serve stopped while the writer thread sends a download exits with 0 (moved $moved, status $status)" \
  "$([ "$moved" -ge 1 ] && [ $status = 0 ] && ! grep -qE "AddressSanitizer|runtime error" "$WORK/serve.log" && echo 0 || echo 1)"
[ $FAILED = 0 ] || tail -20 "$WORK/serve.log"
# The client ends its sending side at once; the destination answers only
# once that end has come through the protocol.
run_case "Snell" "{\"type\":\"snell\",\"server\":\"127.0.0.1\",\"port\":$SNELL,\"password\":\"snell-psk\"}" end
run_case "Brook" "{\"type\":\"brook\",\"server\":\"127.0.0.1\",\"port\":$BROOK,\"password\":\"brook-pw\"}" end
run_case "gost relay" "{\"type\":\"shadowsocks\",\"server\":\"127.0.0.1\",\"port\":$GOST,\"username\":\"relay-user\",\"password\":\"relay-pw\",\"method\":\"aes-256-gcm\",\"plugin\":\"gost\",\"pluginOpts\":{\"mode\":\"relay\"}}" end
run_case "Snell with a wrong PSK fails" \
  "{\"type\":\"snell\",\"server\":\"127.0.0.1\",\"port\":$SNELL,\"password\":\"not-it\"}" "[Snell] error: header decrypt failed"
run_case "Mieru with a wrong password fails" \
  "{\"type\":\"mieru\",\"server\":\"127.0.0.1\",\"port\":$MIERU,\"username\":\"mieru-user\",\"password\":\"not-it\"}" \
  "[MIERU] error: metadata decrypt failed"
run_case "AnyTLS with a wrong password: the server closes" \
  "{\"type\":\"anytls\",\"server\":\"127.0.0.1\",\"port\":$ANYTLS,\"password\":\"not-it\",\"tls\":{\"enabled\":true,\"server_name\":\"peer.test\",\"allow_insecure\":true}}" \
  closed
run_case "gost relay with a wrong password is rejected" \
  "{\"type\":\"shadowsocks\",\"server\":\"127.0.0.1\",\"port\":$GOST,\"username\":\"relay-user\",\"password\":\"not-it\",\"method\":\"aes-256-gcm\",\"plugin\":\"gost\",\"pluginOpts\":{\"mode\":\"relay\"}}" \
  "[gost] relay rejected: status=1"
exit $FAILED
