#!/usr/bin/env bash
# UDP through a SOCKS5 outbound, against Debian's dante (danted), in two
# network namespaces this script creates:
#   client  the engine's TUN device, 10.236.0.0/24 routed through it
#   router  the engine host program, danted on 127.0.0.1:1080, and a TCP and
#           a UDP echo (socat) on 10.236.0.2 (an address of its loopback)
# A SOCKS5 outbound carries TCP only: TCP through dante echoes; a datagram is
# refused at once (a connected socket reads "no route to host" instead of
# waiting out its own timeout, and iperf3's UDP test ends with that error)
# and the engine says why. With udpPolicyNotSupportedBehaviour "DIRECT" the
# same datagram is echoed.
#
#   socks5_udp_lab.sh ENGINE_HOST_BINARY
# Exit 77 when it cannot run here (not root, tools missing).
set -uo pipefail

HOST_BIN=${1:?usage: socks5_udp_lab.sh ENGINE_HOST_BINARY}
ID=$$
C=vsu-c$ID; R=vsu-r$ID
SERVER=10.236.0.2

LAB_DIR=$(cd "$(dirname "$0")" && pwd)
. "$LAB_DIR/lab_lib.sh"
lab_require ip danted socat python3 timeout
lab_begin vindle-s5udp $C $R
ip -n $R addr add $SERVER/32 dev lo

LIMIT=120
ip netns exec $R timeout $LIMIT socat TCP-LISTEN:7001,bind=$SERVER,fork,reuseaddr PIPE & PIDS+=($!)
ip netns exec $R timeout $LIMIT socat UDP-RECVFROM:7002,bind=$SERVER,fork PIPE & PIDS+=($!)
cat > "$WORK/danted.conf" <<CONF
logoutput: $WORK/danted.log
internal: 127.0.0.1 port = 1080
external: $SERVER
socksmethod: none
clientmethod: none
user.privileged: root
user.unprivileged: nobody
client pass { from: 0.0.0.0/0 to: 0.0.0.0/0 }
socks pass { from: 0.0.0.0/0 to: 0.0.0.0/0 }
CONF
ip netns exec $R timeout $LIMIT danted -f "$WORK/danted.conf" -p "$WORK/danted.pid" & PIDS+=($!)
for _ in $(seq 100); do ip netns exec $R bash -c 'exec 3<>/dev/tcp/127.0.0.1/1080' 2>/dev/null && break; sleep 0.1; done

# Starts the engine with a SOCKS5 outbound to dante; $1 names the run, $2 the
# "tunnel" section.
engine() {
  local name=$1 tunnel=$2
  ip -n $C link del vsut0 2>/dev/null
  cat > "$WORK/$name.json" <<EOF
{"outbound":{"type":"socks5","server":"127.0.0.1","port":1080},
 "route":{"rules":[{"type":"final","action":"proxy"}]},"tun":{"mtu":1500},"tunnel":$tunnel}
EOF
  ip netns exec $R timeout $LIMIT "$HOST_BIN" --config "$WORK/$name.json" --tun-netns /var/run/netns/$C \
    --tun-name vsut0 > "$WORK/engine-$name.out" 2> "$WORK/engine-$name.log" &
  ENGINE=$!
  PIDS+=($ENGINE)
  for _ in $(seq 100); do grep -q READY "$WORK/engine-$name.out" 2>/dev/null && break; sleep 0.1; done
  grep -q READY "$WORK/engine-$name.out" || fail "engine ($name) did not start"
  ip -n $C addr add 198.18.0.1/15 dev vsut0
  ip -n $C link set vsut0 up
  ip -n $C route add 10.236.0.0/24 dev vsut0
}

# One datagram on a connected socket; prints "echo", "refused ERRNO" or "silence".
udp_probe() {
  ip netns exec $C timeout 40 python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(20)
s.connect(("'$SERVER'", 7002))
s.send(b"probe-datagram")
try:
    print("echo" if s.recv(100) == b"probe-datagram" else "other")
except socket.timeout:
    print("silence")
except OSError as e:
    print("refused", e.errno)'
}

engine refused '{}'
got=$(echo "through dante" | ip netns exec $C timeout 20 socat -t 5 - TCP:$SERVER:7001) || true
[ "$got" = "through dante" ] || fail "TCP through dante did not echo (got '$got')"
echo "ok: TCP through the SOCKS5 outbound echoes"
res=$(udp_probe)
case "$res" in
  "refused 113") echo "ok: a datagram through the SOCKS5 outbound is refused at once (EHOSTUNREACH)" ;;
  *) fail "datagram through the SOCKS5 outbound: expected refused 113, got '$res'" ;;
esac
grep -q "\[CONN\] REJECT UDP $SERVER:7002 (outbound has no UDP relay)" "$WORK/engine-refused.log" ||
  fail "no refusal line in the engine log"
echo "ok: the engine logs why"
# iperf3's UDP test (TCP control, then datagrams) ends with the refusal
# instead of waiting for an answer that never comes.
if command -v iperf3 >/dev/null 2>&1; then
  ip netns exec $R timeout $LIMIT iperf3 -s -B $SERVER -p 5201 > "$WORK/iperf3-server.log" 2>&1 & PIDS+=($!)
  for _ in $(seq 100); do ip netns exec $R bash -c "exec 3<>/dev/tcp/$SERVER/5201" 2>/dev/null && break; sleep 0.1; done
  ip netns exec $C timeout 60 iperf3 -c $SERVER -p 5201 -u -b 10M -t 3 > "$WORK/iperf3.log" 2>&1
  rc=$?
  [ $rc -ne 0 ] && [ $rc -ne 124 ] && grep -q "No route to host" "$WORK/iperf3.log" ||
    fail "iperf3's UDP test through the SOCKS5 outbound: expected 'No route to host', got rc=$rc: $(cat "$WORK/iperf3.log")"
  echo "ok: iperf3's UDP test through the SOCKS5 outbound ends with 'No route to host'"
fi
kill "$ENGINE" 2>/dev/null; wait "$ENGINE" 2>/dev/null

engine direct '{"udpPolicyNotSupportedBehaviour":"DIRECT"}'
res=$(udp_probe)
[ "$res" = echo ] || fail "with udpPolicyNotSupportedBehaviour DIRECT: expected echo, got '$res'"
grep -q "\[CONN\] UDP $SERVER:7002 DIRECT (outbound has no UDP relay)" "$WORK/engine-direct.log" ||
  fail "no DIRECT line in the engine log"
echo "ok: with udpPolicyNotSupportedBehaviour DIRECT the datagram goes direct and is echoed"
echo PASS
