#!/usr/bin/env bash
# UDP through the tunnel (root). Three network namespaces as in
# tun_throughput.sh: client (the TUN device), router (our engine and dante as
# the SOCKS5 server), server (iperf3 -s). iperf3's UDP test (BENCH_RATE,
# default 700M offered, BENCH_SECONDS each) on: the bare veth path, our tunnel
# with DIRECT, our tunnel with a SOCKS5 outbound to dante (SOCKS5 outbounds
# carry TCP only: the test is refused, and the time iperf3 takes to give up
# is what is measured), and the same SOCKS5 outbound with
# udpPolicyNotSupportedBehaviour "DIRECT". Release build first:
#   cmake --preset release && cmake --build build-release --target vindle-lab-engine
# Usage: bench/scripts/udp_tunnel_socks5.sh [BUILD_DIR]
# Exit 77 when it cannot run here.
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build-release}
engine_bin=$build/bin/vindle-lab-engine
secs=${BENCH_SECONDS:-5}
rate=${BENCH_RATE:-700M}

skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root"
[ -x "$engine_bin" ] || skip "no $engine_bin: build it first (see the top of this script)"
for t in ip iperf3 danted python3 timeout; do command -v "$t" >/dev/null || skip "missing $t"; done

ID=$$
C=vub-c$ID; R=vub-r$ID; S=vub-s$ID
SERVER=10.237.0.2; ROUTER_S=10.237.0.1; ROUTER_C=10.237.1.1; CLIENT=10.237.1.2
WORK=$(mktemp -d /tmp/vindle-udpbench.XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  sleep 0.3
  for p in "${PIDS[@]}"; do kill -9 "$p" 2>/dev/null; done
  for n in $C $R $S; do ip netns del "$n" 2>/dev/null; done
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

for n in $C $R $S; do ip netns add "$n" || skip "cannot create namespaces"; ip -n "$n" link set lo up; done
ip link add vubc0 netns $C type veth peer name vubr1 netns $R || skip "no veth"
ip link add vubr0 netns $R type veth peer name vubs0 netns $S
ip -n $C addr add $CLIENT/24 dev vubc0; ip -n $C link set vubc0 up
ip -n $R addr add $ROUTER_C/24 dev vubr1; ip -n $R link set vubr1 up
ip -n $R addr add $ROUTER_S/24 dev vubr0; ip -n $R link set vubr0 up
ip -n $S addr add $SERVER/24 dev vubs0; ip -n $S link set vubs0 up
ip -n $S route add default via $ROUTER_S
ip netns exec $R sysctl -qw net.ipv4.ip_forward=1

LIMIT=600
ip netns exec $S timeout $LIMIT iperf3 -s -B $SERVER >/dev/null 2>&1 & PIDS+=($!)
cat > "$WORK/danted.conf" <<CONF
logoutput: $WORK/danted.log
internal: $ROUTER_C port = 1080
external: $ROUTER_S
socksmethod: none
clientmethod: none
user.privileged: root
user.unprivileged: nobody
client pass { from: 0.0.0.0/0 to: 0.0.0.0/0 }
socks pass { from: 0.0.0.0/0 to: 0.0.0.0/0 }
CONF
ip netns exec $R timeout $LIMIT danted -f "$WORK/danted.conf" -p "$WORK/danted.pid" & PIDS+=($!)
sleep 1

# One iperf3 UDP run; prints "received-Mbit/s loss% seconds-taken error".
udp_run() {
  local t0 t1
  t0=$(date +%s.%N)
  ip netns exec $C timeout $((secs + 60)) iperf3 -c $SERVER -u -b "$rate" -l 1400 -t "$secs" -J \
    > "$WORK/iperf.json" 2>&1
  t1=$(date +%s.%N)
  python3 - "$WORK/iperf.json" "$t0" "$t1" <<'PY'
import json, sys
path, t0, t1 = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
try:
    doc = json.load(open(path))
except Exception:
    doc = {}
s = doc.get("end", {}).get("sum", {})
err = doc.get("error", "-").replace(" ", "_")
loss = s.get("lost_percent", 100)
print(f"{s.get('bits_per_second', 0) * (1 - loss / 100) / 1e6:.0f} {loss:.2f} {t1 - t0:.2f} {err}")
PY
}

report() {  # name
  local mbps loss took err
  read -r mbps loss took err < <(udp_run)
  printf '%-22s %6s Mbit/s received %7s %% loss  iperf3 done after %ss  %s\n' "$1" "$mbps" "$loss" "$took" "$err"
}

ours() {  # name, config
  local name=$1 pid
  echo "$2" > "$WORK/$name.json"
  ip netns exec $R timeout $LIMIT "$engine_bin" --config "$WORK/$name.json" --tun-netns /var/run/netns/$C \
    --tun-name vub0 > "$WORK/$name.out" 2> "$WORK/$name.log" &
  pid=$!
  PIDS+=($pid)
  for _ in $(seq 50); do grep -q READY "$WORK/$name.out" 2>/dev/null && break; sleep 0.1; done
  grep -q READY "$WORK/$name.out" || { tail -20 "$WORK/$name.log"; echo "engine did not start"; return 1; }
  ip -n $C addr add 198.18.0.1/15 dev vub0
  ip -n $C link set vub0 up
  ip -n $C route add 10.237.0.0/24 dev vub0
  sleep 0.5
  report "$name"
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  ip -n $C link del vub0 2>/dev/null
}

echo "== iperf3 UDP, $rate offered, $secs s, 1400-byte datagrams"
ip -n $C route add 10.237.0.0/24 via $ROUTER_C
report bare
ip -n $C route del 10.237.0.0/24 via $ROUTER_C
ours ours_direct '{"outbound":{"type":"direct"},"tun":{"mtu":1500}}'
ours ours_socks5 '{"outbound":{"type":"socks5","server":"'$ROUTER_C'","port":1080},"tun":{"mtu":1500}}'
ours ours_socks5_udp_direct '{"outbound":{"type":"socks5","server":"'$ROUTER_C'","port":1080},"tun":{"mtu":1500},
  "tunnel":{"udpPolicyNotSupportedBehaviour":"DIRECT"}}'
