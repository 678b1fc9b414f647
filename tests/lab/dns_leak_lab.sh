#!/usr/bin/env bash
# Names that route through the proxy keep their DNS inside the tunnel: TXT,
# MX and PTR queries reach the resolver through the proxy, and no port-53
# packet for them crosses the engine's link in clear text. tcpdump watches
# the far side of that link.
#
# The engine documents are the ones `vindleproxy engine-config` writes for
# stored state (a server imported from a share link, the resolver setting,
# the routing mode), as a user's `connect` would get them:
#   Config mode through Shadowsocks, Proxy mode through Shadowsocks, and
#   Proxy mode through SOCKS5 (no UDP: the query travels as DNS over TCP).
# A name under the default "*.local" DIRECT rule is the control: its query
# does leave directly, so the capture is known to see port 53.
#
# Namespaces (named with this run's id): c the TUN client, r the engine and
# its link, s the server side (dnsmasq, ss-server, microsocks).
#
#   dns_leak_lab.sh VINDLEPROXY_BINARY ENGINE_HOST_BINARY
# Exit 77 when it cannot run here (not root, tools missing).
set -uo pipefail

CLI=${1:?usage: dns_leak_lab.sh VINDLEPROXY_BINARY ENGINE_HOST_BINARY}
HOST_BIN=${2:?usage: dns_leak_lab.sh VINDLEPROXY_BINARY ENGINE_HOST_BINARY}
LAB_ID=$$
C=vdl-c$LAB_ID; R=vdl-r$LAB_ID; S=vdl-s$LAB_ID
SERVER=10.232.0.2

LAB_DIR=$(cd "$(dirname "$0")" && pwd)
. "$LAB_DIR/lab_lib.sh"
lab_require ip dnsmasq dig tcpdump timeout python3 ss-server microsocks
lab_begin vindle-dnsleak $C $R $S
ip link add vdlr0 netns $R type veth peer name vdls0 netns $S || skip "no veth"
ip -n $R addr add 10.232.0.1/24 dev vdlr0; ip -n $R link set vdlr0 up
ip -n $S addr add $SERVER/24 dev vdls0; ip -n $S link set vdls0 up
mkdir -p /etc/netns/$R
echo "nameserver $SERVER" > /etc/netns/$R/resolv.conf

LIMIT=240
ip netns exec $S timeout $LIMIT dnsmasq -k --no-resolv --no-hosts --listen-address=$SERVER --bind-interfaces \
  --txt-record=leak.test,"kept inside" --mx-host=leak.test,mail.leak.test,10 \
  --ptr-record=99.0.232.10.in-addr.arpa,host.leak.test --txt-record=printer.local,"direct by rule" \
  --pid-file="$WORK/dnsmasq.pid" 2>/dev/null & PIDS+=($!)
ip netns exec $S timeout $LIMIT ss-server -u -s $SERVER -p 8388 -k lab-pw -m chacha20-ietf-poly1305 \
  >/dev/null 2>&1 & PIDS+=($!)
ip netns exec $S timeout $LIMIT microsocks -i $SERVER -p 1080 >/dev/null 2>&1 & PIDS+=($!)

cli() { timeout 20 "$CLI" "$@" >/dev/null 2>"$WORK/cli.err" || { cat "$WORK/cli.err"; return 1; }; }
# A new user's stored state in this run's folder: the resolver setting and
# one server from a share link (the first server becomes the default).
fresh_state() {
  mkdir -p "$WORK/$1/run"
  export VINDLE_PROXY_INSTALL_DIRECTORY="$WORK/$1/shared" XDG_CONFIG_HOME="$WORK/$1/config" \
    XDG_RUNTIME_DIR="$WORK/$1/run"
  cli settings set smartdns_servers "[\"$SERVER\"]" && cli link import "$2"
}

PASS=0; FAIL=0
check() {
  local name=$1; shift
  if "$@"; then echo "ok   $name"; PASS=$((PASS+1)); else echo "FAIL $name"; FAIL=$((FAIL+1)); fi
}

ENGINE_PID=""
# The engine's device in the client namespace, within five seconds.
device_shown() {
  for _ in $(seq 50); do ip -n $C link show vdl0 >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
start_engine() {
  timeout 20 "$CLI" engine-config > "$WORK/engine.json" || return 1
  local attempt
  for attempt in 1 2; do
    : > "$WORK/engine.log"
    ip netns exec $R timeout $LIMIT "$HOST_BIN" --config "$WORK/engine.json" --tun-netns /var/run/netns/$C \
      --tun-name vdl0 > "$WORK/engine.out" 2> "$WORK/engine.log" &
    ENGINE_PID=$!
    PIDS+=($ENGINE_PID)
    for _ in $(seq 50); do grep -q READY "$WORK/engine.out" 2>/dev/null && break; sleep 0.1; done
    grep -q READY "$WORK/engine.out" || { cat "$WORK/engine.log"; echo "engine did not start"; return 1; }
    device_shown && break
    # Seen once with the machine at its busiest: the engine said READY and
    # the client namespace had no vdl0. Say what there was, and start again.
    echo "  attempt $attempt: no vdl0 in $C after READY ($(cat "$WORK/engine.out")); its links:"
    ip -n $C -brief link | sed 's/^/    /'
    tail -5 "$WORK/engine.log" | sed 's/^/    /'
    stop_engine
    [ "$attempt" = 2 ] && return 1
  done
  ip -n $C link set vdl0 up
  ip -n $C addr add 198.18.0.1/15 dev vdl0
  sleep 0.3
}
stop_engine() {
  kill -INT "$ENGINE_PID" 2>/dev/null
  wait "$ENGINE_PID" 2>/dev/null
  ip -n $C link del vdl0 2>/dev/null
}

ask() { ip netns exec $C timeout 8 dig +short +tries=1 +time=5 @198.18.0.2 "$@"; }
t_txt() { [ "$(ask TXT leak.test)" = '"kept inside"' ]; }
t_mx() { [ "$(ask MX leak.test)" = "10 mail.leak.test." ]; }
t_ptr() { [ "$(ask -x 10.232.0.99)" = "host.leak.test." ]; }
t_txt_tcp() { [ "$(ask +tcp TXT leak.test)" = '"kept inside"' ]; }
# Nothing on port 53 for the proxied names crossed the link; the direct
# control name did (the capture works).
t_no_leak() {
  local leaked
  leaked=$(grep -E "leak\.test|in-addr\.arpa" "$WORK/capture.txt")
  [ -z "$leaked" ] || { echo "  in clear text on the link:"; echo "$leaked" | head -5; return 1; }
  grep -q "printer\.local" "$WORK/capture.txt" || { echo "  the capture saw no port-53 packet at all"; return 1; }
}

one_mode() {
  local label=$1
  start_engine || { FAIL=$((FAIL+1)); return; }
  ip netns exec $S timeout 60 tcpdump -i vdls0 -nn -l -U port 53 > "$WORK/capture.txt" 2>/dev/null & local dump=$!
  PIDS+=($dump)
  sleep 1
  check "$label: TXT for a proxied name answered" t_txt
  check "$label: MX for a proxied name answered" t_mx
  check "$label: PTR for a proxied name answered" t_ptr
  check "$label: TXT over TCP to the tunnel resolver answered" t_txt_tcp
  ask TXT printer.local >/dev/null  # the direct control
  sleep 0.5
  kill $dump 2>/dev/null; wait $dump 2>/dev/null
  check "$label: no port-53 packet for a proxied name on the link" t_no_leak
  grep -q "\[DNS\] remote query -> $SERVER:53 via proxy" "$WORK/engine.log" ||
    { echo "  the engine did not relay through the proxy"; FAIL=$((FAIL+1)); }
  stop_engine
}

fresh_state ss "ss://$(printf 'chacha20-ietf-poly1305:lab-pw' | base64 -w0)@$SERVER:8388#lab-ss" || exit 1
cli routing config || exit 1
one_mode "Config mode, Shadowsocks"
cli routing proxy || exit 1
one_mode "Proxy mode, Shadowsocks"
fresh_state socks "socks://$SERVER:1080#lab-socks" || exit 1
cli routing proxy || exit 1
one_mode "Proxy mode, SOCKS5 (DNS over TCP)"

echo "$PASS passed, $FAIL failed"
[ $FAIL -eq 0 ]
