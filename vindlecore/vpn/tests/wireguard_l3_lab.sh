#!/usr/bin/env bash
# L3 passthrough of the WireGuard outbound through the engine's TUN. Three
# network namespaces, named with this run's process id:
#   wgl-c  the client: the engine's TUN (198.18.0.1/15) with 10.0.0.0/24 routed
#          into it; asks the engine's DNS (198.18.0.53)
#   wgl-r  the engine host program; its sockets leave over a veth
#   wgl-s  wireguard-go (wg0 10.0.0.1/24) behind 10.232.0.2, dnsmasq answering
#          svc.test with 10.0.0.1, and a TCP service that tells each client
#          the address it came from
# The first answer for svc.test is a fake address (no device yet); a flow to
# it brings the device up and the name is looked up inside the tunnel; later
# answers carry the real address (a new name's answer waits for the device's
# lookup), which then passes through whole: the server sees the client
# address 10.0.0.2 and a SYN whose MSS was clamped.
#
#   wireguard_l3_lab.sh ENGINE_HOST_BINARY
# Exit 77 when it cannot run here (not root, tools missing).
set -uo pipefail

HOST_BIN=${1:?usage: wireguard_l3_lab.sh ENGINE_HOST_BINARY}
ID=$$
C=wgl-c$ID; R=wgl-r$ID; S=wgl-s$ID
skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root"
for t in ip wireguard-go wg dnsmasq socat dig curl tcpdump timeout unshare mount; do
  command -v "$t" >/dev/null 2>&1 || skip "missing $t"
done
[ -c /dev/net/tun ] || skip "no /dev/net/tun"

# wireguard-go's control socket goes to a private /run/wireguard.
if [ "${VINDLE_WG_L3_INSIDE:-}" != 1 ]; then
  export VINDLE_WG_L3_INSIDE=1
  exec timeout 200 unshare -m --propagation private "$0" "$@"
fi
mkdir -p /run/wireguard && mount -t tmpfs tmpfs /run/wireguard

# wireguard-go names its control socket after the interface in one folder
# shared by every namespace: each run takes a name of its own.
WG0=wgl$$
WORK=$(mktemp -d /tmp/vindle-wg-l3.XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  sleep 0.3
  for p in "${PIDS[@]}"; do kill -9 "$p" 2>/dev/null; done
  for n in $C $R $S; do ip netns del "$n" 2>/dev/null; done
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

FAILED=0
check() {  # name, condition result (0 = pass)
  if [ "$2" -eq 0 ]; then echo "ok   $1"; else echo "FAIL $1"; FAILED=1; fi
}

for n in $C $R $S; do ip netns add "$n" || skip "cannot create namespaces"; ip -n "$n" link set lo up; done
ip link add wglr0 netns $R type veth peer name wgls0 netns $S || skip "no veth"
ip -n $R addr add 10.232.0.1/24 dev wglr0; ip -n $R link set wglr0 up
ip -n $S addr add 10.232.0.2/24 dev wgls0; ip -n $S link set wgls0 up

wg genkey > "$WORK/s.key" 2>/dev/null
wg genkey > "$WORK/c.key" 2>/dev/null
SPUB=$(wg pubkey < "$WORK/s.key"); CPUB=$(wg pubkey < "$WORK/c.key"); CKEY=$(cat "$WORK/c.key")
ip netns exec $S env WG_PROCESS_FOREGROUND=1 wireguard-go $WG0 >"$WORK/wireguard-go.log" 2>&1 & PIDS+=($!)
# The link comes before the control socket: "wg set" in between would try the
# kernel's WireGuard and fail.
for _ in $(seq 50); do ip -n $S link show $WG0 >/dev/null 2>&1 && [ -S /run/wireguard/$WG0.sock ] && break; sleep 0.1; done
ip netns exec $S wg set $WG0 listen-port 51820 private-key "$WORK/s.key" peer "$CPUB" allowed-ips 10.0.0.2/32
ip -n $S addr add 10.0.0.1/24 dev $WG0
ip -n $S link set $WG0 mtu 1420 up
ip netns exec $S dnsmasq -k --no-resolv --no-hosts --user=root --listen-address=10.0.0.1 --bind-interfaces \
  --address=/svc.test/10.0.0.1 --address=/other.test/10.0.0.1 --log-queries --log-facility="$WORK/dnsmasq.log" --pid-file="$WORK/dnsmasq.pid" & PIDS+=($!)
# The client below sends nothing and shuts its sending side at once. socat
# on either end waits only half a second by default (-t) for the other
# direction after that end: a busy machine's fork and exec of the echo can
# take longer, and the answer was lost. Both ends wait up to 10 s.
ip netns exec $S socat -t 10 TCP-LISTEN:7001,bind=10.0.0.1,fork,reuseaddr SYSTEM:'echo "from $SOCAT_PEERADDR"' & PIDS+=($!)
ip netns exec $S tcpdump -l -i $WG0 -n -c 20 'tcp[tcpflags] & tcp-syn != 0 and dst port 7001' >"$WORK/syn.txt" 2>/dev/null &
TCPDUMP=$!
PIDS+=($TCPDUMP)

cat > "$WORK/engine.json" <<EOF
{"outbound":{"type":"wireguard","server":"10.232.0.2","port":51820,"privateKey":"$CKEY","publicKey":"$SPUB",
             "address":"10.0.0.2/32","dns":"10.0.0.1","mtu":1420},
 "route":{"rules":[{"type":"final","action":"proxy"}]},
 "tun":{"mtu":1500,"ipv6":false,"wgL3Passthrough":true}}
EOF
ip netns exec $R timeout 180 "$HOST_BIN" --config "$WORK/engine.json" --tun-netns /var/run/netns/$C \
  --tun-name wgl0 > "$WORK/engine.out" 2> "$WORK/engine.log" & PIDS+=($!)
for _ in $(seq 50); do grep -q READY "$WORK/engine.out" 2>/dev/null && break; sleep 0.1; done
grep -q READY "$WORK/engine.out" || { tail -20 "$WORK/engine.log"; echo "engine did not start"; exit 1; }
ip -n $C link set wgl0 up
ip -n $C addr add 198.18.0.1/15 dev wgl0
ip -n $C route add 10.0.0.0/24 dev wgl0
sleep 0.5
inc() { ip netns exec $C "$@"; }

# The first answer is fake; a flow to it brings the device up.
first=$(inc dig +short +time=2 +tries=1 @198.18.0.53 svc.test A | head -1)
inc timeout 20 curl -s "http://$first:7001/" >/dev/null 2>&1
real=
for _ in $(seq 20); do
  real=$(inc dig +short +time=2 +tries=1 @198.18.0.53 svc.test A | head -1)
  [ "$real" = 10.0.0.1 ] && break
  sleep 0.5
done
check "svc.test answered with its real address from inside the tunnel (first $first, then $real)" \
  "$([ "$real" = 10.0.0.1 ] && echo 0 || echo 1)"
grep -q "query\[A\] svc.test from 10.0.0.2" "$WORK/dnsmasq.log"; check "dnsmasq saw the lookup from 10.0.0.2" $?
# With the device up, a new name's answer waits for the in-tunnel lookup.
other=$(inc dig +short +time=5 +tries=1 @198.18.0.53 other.test A | head -1)
check "a new name is answered with its real address at once ($other)" "$([ "$other" = 10.0.0.1 ] && echo 0 || echo 1)"
got=$(inc timeout 20 socat -T 10 -t 10 - TCP:10.0.0.1:7001 </dev/null 2>/dev/null)
check "the server sees the client address 10.0.0.2 ($got)" "$([[ "$got" == "from 10.0.0.2" ]] && echo 0 || echo 1)"
grep -q "\[WG-L3\] device up in L3 passthrough mode" "$WORK/engine.log"; check "the engine logged L3 passthrough" $?
sleep 0.5
kill "$TCPDUMP" 2>/dev/null
sleep 0.3
# The client kernel's own SYN (MSS 1460 on the TUN, with SACK, which the
# engine's stack does not offer) passed through with its MSS clamped.
grep "sackOK" "$WORK/syn.txt" | grep >/dev/null "mss 1380"; check "the passed SYN carries MSS 1380" $?
[ "$FAILED" = 0 ] || { grep -v "^\s*$" "$WORK/engine.log" | grep -E "WG|ERROR|#[0-9]|SUMMARY" | tail -60; cat "$WORK/syn.txt"; }
exit $FAILED
