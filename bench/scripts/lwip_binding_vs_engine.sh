#!/usr/bin/env bash
# TCP throughput through the lwIP binding with the alternative engine's
# direct backend, against the native engine's direct path (root). Both relay
# from namespace R, where iperf3 -s listens on 10.233.0.2 (its loopback):
#   binding  vindle-lwip-direct in R, its TUN in namespace B (10.7.0.2/24,
#            default route), each client connection through the binding's
#            catch-all listener and DirectBackend to 10.233.0.2
#   engine   vindle-lab-engine in R with a direct outbound, its TUN in
#            namespace E (route to 10.233.0.0/24)
# Both devices at MTU 1500 (the binding's segment size is 1460). One iperf3
# stream up and down, BENCH_RUNS runs of BENCH_SECONDS; medians and the
# ratio binding / engine are printed.
# The binding's device (lwip-binding/tests/tun_bridge) is read on the loop
# thread with the kernel's TCP offloads, as the engine's is.
# Measured (release, shared 8-core machine, five sessions of 5 runs of 5 s,
# medians per session, the engine measured in the same run): upload ratio
# 0.73-0.90 (median 0.78; binding 6.7-8.1 Gbit/s, engine 7.9-9.5), download
# 1.00-1.14; one loop thread at 83 % for 7.0 Gbit/s up, the engine's at 84 %
# for 8.6. What got it there from 0.32-0.46: packets the kernel sent with
# checksum offload are not summed again, the device reads straight into the
# stack's buffers, received bytes stay in those buffers until the relay has
# sent them upstream (no copy in user space), and a 256 KiB receive window
# (with the 43,800-byte window the same build gives 0.36). Device and relay
# on two threads measured slower (handoffs), a 1 MiB window no faster.
#   cmake --preset release && cmake --build build-release --target vindle-lwip-direct vindle-lab-engine
# Usage: bench/scripts/lwip_binding_vs_engine.sh [BUILD_DIR]
# Exit 77 when it cannot run here.
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build-release}
secs=${BENCH_SECONDS:-5}
runs=${BENCH_RUNS:-3}
binding_bin=$build/bin/vindle-lwip-direct
engine_bin=$build/bin/vindle-lab-engine

skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root"
for b in "$binding_bin" "$engine_bin"; do [ -x "$b" ] || skip "no $b: build it first (see the top of this script)"; done
for t in ip iperf3 python3 timeout; do command -v "$t" >/dev/null || skip "missing $t"; done

ID=$$
R=vlb-r$ID; B=vlb-b$ID; E=vlb-e$ID
SERVER=10.233.0.2
WORK=$(mktemp -d /tmp/vindle-lwipbench.XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  sleep 0.5
  for p in "${PIDS[@]}"; do kill -9 "$p" 2>/dev/null; done
  for n in $R $B $E; do ip netns del "$n" 2>/dev/null; done
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

ip netns add $R || skip "cannot create namespaces"
ip netns add $E
ip -n $R link set lo up
ip -n $E link set lo up
ip -n $R addr add $SERVER/32 dev lo
ip netns exec $R timeout 900 iperf3 -s -B $SERVER >/dev/null 2>&1 & PIDS+=($!)
sleep 0.5

iperf() {
  ip netns exec "$1" timeout $((secs + 20)) iperf3 -c $SERVER -t "$secs" -J "${@:2}" 2>/dev/null | python3 -c '
import json, sys
try:
    print(json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"])
except Exception:
    print(0)'
}
RESULTS=$WORK/results
measure() {
  local name=$1 ns=$2 dir i bps
  for dir in up down; do
    for i in $(seq "$runs"); do
      if [ $dir = up ]; then bps=$(iperf "$ns"); else bps=$(iperf "$ns" -R); fi
      echo "$name $dir $bps" >> "$RESULTS"
      echo "  $name $dir run $i: $(python3 -c "print(f'{$bps / 1e9:.2f}')") Gbit/s"
    done
  done
}

echo "== binding (lwIP binding + DirectBackend)"
mkfifo "$WORK/hold"
"$binding_bin" $B $R < "$WORK/hold" > "$WORK/binding.out" 2> "$WORK/binding.log" & PIDS+=($!)
exec 3> "$WORK/hold"
for _ in $(seq 50); do grep -q READY "$WORK/binding.out" 2>/dev/null && break; sleep 0.1; done
grep -q READY "$WORK/binding.out" || { cat "$WORK/binding.log"; echo "binding did not start"; exit 1; }
measure binding $B
exec 3>&-

echo "== engine (native direct path)"
echo '{"outbound":{"type":"direct"},"tun":{"mtu":1500}}' > "$WORK/engine.json"
ip netns exec $R timeout 900 "$engine_bin" --config "$WORK/engine.json" --tun-netns /var/run/netns/$E \
  --tun-name vlbe0 --tun-mtu 1500 > "$WORK/engine.out" 2> "$WORK/engine.log" & PIDS+=($!)
for _ in $(seq 50); do grep -q READY "$WORK/engine.out" 2>/dev/null && break; sleep 0.1; done
grep -q READY "$WORK/engine.out" || { tail -20 "$WORK/engine.log"; echo "engine did not start"; exit 1; }
ip -n $E addr add 198.18.0.1/15 dev vlbe0
ip -n $E link set vlbe0 up
ip -n $E route add 10.233.0.0/24 dev vlbe0
sleep 0.5
measure engine $E

python3 - "$RESULTS" <<'PY'
import statistics, sys
from collections import defaultdict
v = defaultdict(list)
for line in open(sys.argv[1]):
    name, direction, bps = line.split()
    v[(name, direction)].append(float(bps))
print("== medians")
for d in ("up", "down"):
    b = statistics.median(v[("binding", d)]); e = statistics.median(v[("engine", d)])
    ratio = b / e if e else 0
    print(f"  {d}: binding {b / 1e9:.2f} Gbit/s, engine {e / 1e9:.2f} Gbit/s, ratio {ratio:.2f}")
PY
