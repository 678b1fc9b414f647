#!/usr/bin/env bash
# UDP uploads through the TUN (root), in the lab of tun_throughput.sh
# (tun_lab.sh): iperf3 -u from the client namespace to the server's, at each
# offered rate of BENCH_UDP_RATES, over the bare veth and our tunnel with
# DIRECT (and, with BENCH_ENGINE_BEFORE set to the engine binary of an
# earlier build, that engine's DIRECT path beside it in every round). Rounds
# alternate between the paths (BENCH_RUNS rounds), each path in a new lab.
# Each run says where its datagrams were lost, from the kernels' counters:
#   sent     datagrams the client's kernel sent (iperf3's, into the TUN)
#   tun      packets the client's devices dropped on the way out (a full TUN
#            queue: the engine did not read in time)
#   engine   datagrams the engine read but never sent on (sent - tun - out)
#   out      datagrams the engine's sockets sent, counted where they arrive
#            (the server namespace's UdpInDatagrams and UdpInErrors: the
#            engine sends runs of datagrams with segmentation offload, and
#            the sending kernel counts such a send once; the bare path has
#            none)
#   sndbuf   sends the router's kernel refused for a full send buffer
#   rcvbuf   datagrams the server's kernel refused for a full receive buffer
# Printed at the end: per path and rate, the medians and ranges of the rate
# received and of the loss.
# Release build first:
#   cmake --preset release && cmake --build build-release --target vindle-lab-engine
# Usage: bench/scripts/tun_udp_loss.sh [BUILD_DIR]
#   BENCH_SECONDS (default 5), BENCH_RUNS (default 3), BENCH_UDP_RATES (default
#   "300M 1000M"), BENCH_UDP_LENGTH (datagram payload, default 1400),
#   BENCH_UDP_WINDOW (iperf3 -w, the socket buffers of both iperf3 ends,
#   default 4M: with the kernel's default the server alone lost a third of
#   the datagrams at 1 Gbit/s on a busy machine, on the bare path as well),
#   BENCH_MTU (default 16000), BENCH_QUEUES (engine loops, default 1),
#   BENCH_ENGINE_BEFORE (an earlier vindle-lab-engine, optional).
# Exit 77 when it cannot run here.
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build-release}
hev=
engine_bin=$build/bin/vindle-lab-engine
ours_bin=$engine_bin
before_bin=${BENCH_ENGINE_BEFORE:-}
secs=${BENCH_SECONDS:-5}
runs=${BENCH_RUNS:-3}
rates=${BENCH_UDP_RATES:-300M 1000M}
length=${BENCH_UDP_LENGTH:-1400}
window=${BENCH_UDP_WINDOW:-4M}
mtu=${BENCH_MTU:-16000}
. "$here/bench/scripts/tun_lab.sh"

lab_require ip iperf3 danted nginx nstat python3 timeout
[ -z "$before_bin" ] || [ -x "$before_bin" ] || skip "BENCH_ENGINE_BEFORE $before_bin is not executable"
export LAB_QUEUES=${BENCH_QUEUES:-1}


# The namespaces' counters: "sent tun out sndbuf rcvbuf".
counters() {
  local sent tun out sndbuf rcvbuf
  sent=$(ip netns exec $C nstat -asz UdpOutDatagrams | awk 'NR > 1 {print $2}')
  tun=$(ip netns exec $C sh -c 'cat /sys/class/net/*/statistics/tx_dropped' | awk '{n += $1} END {print n + 0}')
  out=$(ip netns exec $S nstat -asz UdpInDatagrams UdpInErrors | awk 'NR > 1 {n += $2} END {print n + 0}')
  sndbuf=$(ip netns exec $R nstat -asz UdpSndbufErrors | awk 'NR > 1 {print $2}')
  rcvbuf=$(ip netns exec $S nstat -asz UdpRcvbufErrors | awk 'NR > 1 {print $2}')
  echo "${sent:-0} ${tun:-0} ${out:-0} ${sndbuf:-0} ${rcvbuf:-0}"
}

# One run of path $1 at rate $2 through the lab as it stands.
run_udp() {
  local name=$1 rate=$2 before after
  before=$(counters)
  inc timeout $((secs + 60)) iperf3 -c $SERVER -u -b "$rate" -l "$length" -w "$window" -t "$secs" -J > "$WORK/udp.json" 2>/dev/null
  after=$(counters)
  python3 - "$WORK/udp.json" "$name" "$rate" $before $after >> "$RESULTS" <<'PY'
import json, sys
name, rate = sys.argv[2], sys.argv[3]
b = [int(x) for x in sys.argv[4:9]]
a = [int(x) for x in sys.argv[9:14]]
d = [y - x for x, y in zip(b, a)]
try:
    s = json.load(open(sys.argv[1])).get("end", {}).get("sum", {})
except Exception:
    s = {}
loss = s.get("lost_percent", 100)
received = s.get("bits_per_second", 0) * (1 - loss / 100)
sent, tun, out, sndbuf, rcvbuf = d
engine = max(sent - tun - out, 0) if name != "bare" else 0
print(name, rate, received, loss, sent, tun, engine, out, sndbuf, rcvbuf)
PY
  tail -1 "$RESULTS" | awk '{printf "  %s at %s: %.0f Mbit/s received, %.2f %% lost; sent %d, dropped at the TUN %d, in the engine %d, sent on %d, send buffer full %d, receive buffer full %d\n", $1, $2, $3 / 1e6, $4, $5, $6, $7, $8, $9, $10}'
}

# One path in a new lab, every rate.
path() {
  local name=$1 rate
  lab_net_up
  case $name in
    bare) lab_bare_on ;;
    *) engine_bin=$ours_bin; [ "$name" = before_direct ] && engine_bin=$before_bin
       lab_start_ours "$name" "$(lab_config "$LAB_OURS_DIRECT")" || { lab_down; return 1; } ;;
  esac
  for rate in $rates; do run_udp "$name" "$rate"; done
  lab_down
}

lab_up
lab_down  # each path makes a lab of its own
RESULTS=$WORK/results
paths="bare ours_direct"
[ -n "$before_bin" ] && paths="bare before_direct ours_direct"
for round in $(seq "$runs"); do
  echo "== round $round"
  round_paths=$paths
  # The two engines swap places every other round.
  [ $((round % 2)) = 0 ] && [ -n "$before_bin" ] && round_paths="bare ours_direct before_direct"
  for p in $round_paths; do path "$p"; done
done

echo
echo "== summary (medians [ranges])"
python3 - "$RESULTS" <<'PY'
import collections, statistics, sys
rows = collections.defaultdict(list)
for line in open(sys.argv[1]):
    f = line.split()
    rows[(f[0], f[1])].append([float(x) for x in f[2:]])
def span(values, scale=1, unit=""):
    return f"{statistics.median(values) / scale:,.1f}{unit} [{min(values) / scale:,.1f}-{max(values) / scale:,.1f}]"
for (name, rate), r in sorted(rows.items(), key=lambda kv: (kv[0][1], kv[0][0])):
    col = list(zip(*r))
    print(f"  {name:<14} {rate:>6}  received {span(col[0], 1e6, ' Mbit/s')}  lost {span(col[1], 1, ' %')}"
          f"  at the TUN {statistics.median(col[3]):,.0f}  in the engine {statistics.median(col[4]):,.0f}"
          f"  send buffer {statistics.median(col[6]):,.0f}  receive buffer {statistics.median(col[7]):,.0f}")
PY
