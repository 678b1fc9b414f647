#!/usr/bin/env bash
# TUN throughput (root). Three network namespaces:
#   client  the TUN device (the tunnel's) and a veth to the router
#   router  dante (danted) as the SOCKS5 server, forwarding to the server; our
#           engine runs here with its TUN in the client namespace (as in the lab)
#   server  iperf3 -s and nginx with a 256 MiB file
# One after another: the bare veth path (client -> router -> server, routed),
# our tunnel with DIRECT, our tunnel with a SOCKS5 outbound to dante, and, with
# a hev-socks5-tunnel binary given, hev (in the client namespace) with the same
# dante. Each: iperf3 up and down (one stream, BENCH_RUNS runs of BENCH_SECONDS),
# curl of 256 MiB (BENCH_RUNS runs), the tunnel process's CPU time per byte, ping through the TUN
# during an iperf3 download. Medians and the ratios to the bare path and to
# hev are printed at the end. Release build first:
#   cmake --preset release && cmake --build build-release --target vindle-lab-engine
# Usage: bench/scripts/tun_throughput.sh [BUILD_DIR] [HEV_BINARY]
#   BENCH_SECONDS (default 5), BENCH_RUNS (default 3), BENCH_MTU (default 16000, the helper's).
#   BENCH_CURL_MIB (default none): also a curl of a file of that many MiB, its
#   own row (curl_<MiB>). The 256 MiB download takes about 0.2 s, and through
#   the tunnel its first tens of milliseconds move at a fraction of the rest
#   (the connection's ramp), so a larger file tells the steady throughput apart.
#   BENCH_ROUNDS (default 1): the paths are measured in turn that many times
#   (bare, ours, hev, then again), BENCH_RUNS runs each time, and the medians
#   are taken over all of them. The machine's speed drifts over minutes, and
#   one path's runs in a block then compare with another's taken at another
#   speed; in turn, each path sees the same drift. On a virtual machine the
#   cores' distance drifts too: on the development machine handing a cache
#   line from one vCPU to another took 30 to 330 ns by the pair, and the
#   same pair measured otherwise a minute later. Each thread a path adds (the tunnel's loop
#   and its writer between client and server) lands somewhere new, so single
#   rounds of a path come out fast or slow (an upload DIRECT 8.4 or 13 Gbit/s
#   on one build).
#   BENCH_UDP_RATE (default 700M): iperf3's UDP test once per path at that offered rate
#   (SOCKS5 outbounds carry TCP only, so through ours it is refused: the seconds iperf3
#   takes to give up are printed).
# Exit 77 when it cannot run here.
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build-release}
hev=${2:-}
engine_bin=$build/bin/vindle-lab-engine
secs=${BENCH_SECONDS:-5}
runs=${BENCH_RUNS:-3}
rounds=${BENCH_ROUNDS:-1}
[[ "$rounds" =~ ^[1-9][0-9]?$ ]] || { echo "BENCH_ROUNDS=$rounds: want 1 to 99"; exit 1; }
mtu=${BENCH_MTU:-16000}
. "$here/bench/scripts/tun_lab.sh"

lab_require ip iperf3 danted nginx curl ping python3 timeout

lab_up
curl_sizes=(256 ${BENCH_CURL_MIB:-})
for m in "${curl_sizes[@]}"; do head -c $((m * 1048576)) /dev/zero > "$WORK/www/${m}M.bin"; done

# One iperf3 run; prints "bits_per_second bytes".
iperf() {
  inc timeout $((secs + 20)) iperf3 -c $SERVER -t "$secs" -J "$@" 2>/dev/null | python3 -c '
import json, sys
try:
    e = json.load(sys.stdin)["end"]
    print(e["sum_received"]["bits_per_second"], e["sum_received"]["bytes"])
except Exception:
    print(0, 0)'
}

# Where a UDP run's datagrams were lost: "sent dropped refused", counters
# since the namespaces were made: the datagrams the client's kernel sent, the
# packets its devices dropped on the way out (a TUN device's full queue: the
# tunnel did not read in time) and the datagrams the server's kernel refused
# for a full receive buffer (iperf3's server did not read in time).
udp_losses() {
  local sent dropped refused
  sent=$(ip netns exec $C nstat -asz UdpOutDatagrams | awk 'NR > 1 {print $2}')
  dropped=$(ip netns exec $C sh -c 'cat /sys/class/net/*/statistics/tx_dropped' | awk '{n += $1} END {print n + 0}')
  refused=$(ip netns exec $S nstat -asz UdpRcvbufErrors | awk 'NR > 1 {print $2}')
  echo "${sent:-0} ${dropped:-0} ${refused:-0}"
}

# One iperf3 UDP run; prints "received_bits_per_second loss_percent seconds".
iperf_udp() {
  local t0 t1
  t0=$(date +%s.%N)
  inc timeout $((secs + 60)) iperf3 -c $SERVER -u -b "${BENCH_UDP_RATE:-700M}" -l 1400 -t "$secs" -J \
    > "$WORK/udp.json" 2>/dev/null
  t1=$(date +%s.%N)
  python3 - "$WORK/udp.json" "$t0" "$t1" <<'PY'
import json, sys
try:
    s = json.load(open(sys.argv[1])).get("end", {}).get("sum", {})
except Exception:
    s = {}
loss = s.get("lost_percent", 100)
print(s.get("bits_per_second", 0) * (1 - loss / 100), loss, float(sys.argv[3]) - float(sys.argv[2]))
PY
}

RESULTS=$WORK/results
# Runs every measurement for one path; $1 its name, $2 the tunnel's process id
# (empty for the bare path).
measure() {
  local name=$1 pid=${2:-} dir bps bytes c0 c1 v i took m test
  for dir in up down; do
    for i in $(seq "$runs"); do
      c0=$(cpu_of "$pid")
      if [ $dir = up ]; then read -r bps bytes < <(iperf); else read -r bps bytes < <(iperf -R); fi
      c1=$(cpu_of "$pid")
      echo "$name iperf_$dir $bps $bytes $(python3 -c "print($c1 - $c0)")" >> "$RESULTS"
      echo "  $name iperf3 $dir run $i: $(python3 -c "print(f'{$bps / 1e9:.2f}')") Gbit/s"
    done
  done
  for m in "${curl_sizes[@]}"; do
    test=curl; [ "$m" = 256 ] || test=curl_$m
    for i in $(seq "$runs"); do
      c0=$(cpu_of "$pid")
      v=$(inc timeout 120 curl -sf -o /dev/null -w '%{speed_download} %{size_download}' http://$SERVER/${m}M.bin) || v="0 0"
      c1=$(cpu_of "$pid")
      echo "$name $test $v $(python3 -c "print($c1 - $c0)")" >> "$RESULTS"
      echo "  $name curl $m MiB run $i: $(python3 -c "print(f'{${v%% *} / 1e6:.1f}')") MB/s"
    done
  done
  local before after
  before=$(udp_losses)
  read -r bps v took < <(iperf_udp)
  after=$(udp_losses)
  echo "$name udp $bps $v $took" >> "$RESULTS"
  echo "  $name iperf3 UDP: $(python3 -c "print(f'{$bps / 1e6:.0f} Mbit/s received, {$v:.2f} % lost, done after {$took:.1f} s')")"
  set -- $before $after
  echo "  $name UDP datagrams sent by the client $(($4 - $1)), dropped by its devices $(($5 - $2))," \
    "refused by the receiver's full socket buffer $(($6 - $3))"
  # Ping through the path while an iperf3 upload, then a download, runs.
  local direction
  for direction in up down; do
    inc timeout $((secs + 20)) iperf3 -c $SERVER -t "$secs" $([ $direction = down ] && echo -R) >/dev/null 2>&1 &
    local load=$!
    sleep 1
    v=$(inc ping -c 20 -i 0.1 -W 1 $SERVER 2>/dev/null | python3 -c '
import re, statistics, sys
t = [float(m) for m in re.findall(r"time=([0-9.]+)", sys.stdin.read())]
print(round(statistics.median(t), 3) if t else -1)')
    wait $load 2>/dev/null
    echo "$name ping_$direction $v" >> "$RESULTS"
    echo "  $name ping under iperf3 $direction (median): $v ms"
  done
}

# Our tunnel: the engine in the router namespace, its TUN in the client's.
ours() {
  local name=$1 config=$2 pid rss
  echo "== $name"
  lab_start_ours "$name" "$config" || return 1
  pid=$lab_pid
  rss=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)
  echo "$name rss_idle_kib $rss" >> "$RESULTS"
  echo "  $name idle RSS: $((rss / 1024)) MiB"
  measure "$name" "$pid"
  if [ "$name" = ours_direct ] && [ "$round" = 1 ]; then idle_flows "$name" "$pid"; fi
  lab_stop
}
# Resident memory with 1,000 idle TCP connections through the tunnel (to a
# listener in the server namespace that accepts and holds them).
idle_flows() {
  local name=$1 pid=$2 before after
  ip netns exec $S timeout 60 python3 -c '
import socket, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("'$SERVER'", 9100)); s.listen(2048)
held = []
end = time.time() + 40
s.settimeout(1)
while time.time() < end:
    try: held.append(s.accept()[0])
    except socket.timeout: pass' & PIDS+=($!)
  sleep 1
  before=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)
  inc timeout 30 python3 -c '
import socket, time
conns = [socket.create_connection(("'$SERVER'", 9100), timeout=10) for _ in range(1000)]
time.sleep(4)' & local holder=$!
  sleep 3
  after=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)
  echo "  $name connections held: $(ip netns exec $S ss -Htn state established '( sport = :9100 )' | wc -l)"
  wait $holder 2>/dev/null
  echo "$name rss_1000_flows_kib $((after - before))" >> "$RESULTS"
  echo "  $name RSS added by 1,000 idle flows: $(( (after - before) / 1024 )) MiB (idle before: $((before / 1024)) MiB)"
}
for round in $(seq "$rounds"); do
  [ "$rounds" = 1 ] || echo "=== round $round of $rounds"
  echo "== bare veth (client -> router -> server)"
  lab_bare_on
  measure bare
  lab_bare_off
  ours ours_direct "$(lab_config "$LAB_OURS_DIRECT")"
  ours ours_socks5 "$(lab_config "$LAB_OURS_SOCKS5")"
  if [ -n "$hev" ]; then
    echo "== hev-socks5-tunnel (client namespace) with dante"
    lab_start_hev "$hev"
    hpid=$lab_pid
    measure hev "$hpid"
    lab_end "$hpid"
  else
    echo "== hev-socks5-tunnel: no binary given, skipped"
  fi
done

echo
echo "== summary (medians; CPU = the tunnel process's CPU time per byte moved)"
python3 - "$RESULTS" <<'PY'
import collections, statistics, sys
rows = collections.defaultdict(list)
ping, rss = collections.defaultdict(list), {}
udp = collections.defaultdict(list)
for line in open(sys.argv[1]):
    f = line.split()
    if f[1].startswith("ping_"):
        ping[(f[0], f[1])].append(float(f[2]))
    elif f[1] == "udp":
        udp[f[0]].append(tuple(float(x) for x in f[2:5]))
    elif f[1] == "rss_idle_kib":
        rss[f[0]] = int(f[2])
    elif f[1] == "rss_1000_flows_kib":
        rss[f[0] + "+1000"] = int(f[2])
    else:
        rows[(f[0], f[1])].append((float(f[2]), float(f[3]), float(f[4])))
paths = [p for p in ("bare", "ours_direct", "ours_socks5", "hev") if (p, "curl") in rows]
def med(path, test):
    r = rows.get((path, test))
    if not r:
        return None, None
    speed = statistics.median(x[0] for x in r)
    moved = sum(x[1] for x in r)
    cpu = sum(x[2] for x in r)
    return speed, (cpu * 1e9 / moved if moved and cpu else None)
units = {"iperf_up": (1e9, "Gbit/s"), "iperf_down": (1e9, "Gbit/s"), "curl": (1e6, "MB/s")}
units.update({t: (1e6, "MB/s") for t in sorted({t for _, t in rows if t.startswith("curl_")})})
print(f"{'test':<12}" + "".join(f"{p:>14}" for p in paths) + f"{'socks5/hev':>12}{'direct/bare':>13}")
for test, (scale, unit) in units.items():
    line = f"{test:<12}"
    speeds = {}
    for p in paths:
        s, _ = med(p, test)
        speeds[p] = s
        line += f"{s / scale:>10.2f} {unit[:4]:<3}" if s else f"{'-':>14}"
    sh = speeds.get("ours_socks5") / speeds["hev"] if speeds.get("hev") and speeds.get("ours_socks5") else None
    db = speeds.get("ours_direct") / speeds["bare"] if speeds.get("bare") and speeds.get("ours_direct") else None
    line += f"{sh:>12.2f}" if sh else f"{'-':>12}"
    line += f"{db:>13.2f}" if db else f"{'-':>13}"
    print(line)
for test, (scale, unit) in units.items():
    line = f"{'range ' + test.replace('iperf_', ''):<12}"
    for p in paths:
        r = rows.get((p, test))
        line += f"{min(x[0] for x in r) / scale:>7.2f}-{max(x[0] for x in r) / scale:<6.2f}" if r else f"{'-':>14}"
    print(line)
for test in units:
    line = f"{'ns/B ' + test:<12}"
    for p in paths:
        _, c = med(p, test)
        line += f"{c:>14.2f}" if c else f"{'-':>14}"
    print(line)
# Ping and UDP: the medians of the rounds (one test per path a round).
ping = {k: statistics.median(v) for k, v in ping.items()}
udp = {k: tuple(statistics.median(x[i] for x in v) for i in range(3)) for k, v in udp.items()}
for d in ("ping_up", "ping_down"):
    print(f"{d + ' ms':<12}" + "".join(f"{ping.get((p, d), -1):>14.3f}" for p in paths))
print(f"{'udp Mbit/s':<12}" + "".join(f"{udp[p][0] / 1e6:>14.0f}" if p in udp else f"{'-':>14}" for p in paths))
print(f"{'udp loss %':<12}" + "".join(f"{udp[p][1]:>14.2f}" if p in udp else f"{'-':>14}" for p in paths))
print(f"{'udp secs':<12}" + "".join(f"{udp[p][2]:>14.1f}" if p in udp else f"{'-':>14}" for p in paths))
print(f"{'idle RSS MiB':<12}" + "".join(f"{rss[p] / 1024:>14.1f}" if p in rss else f"{'-':>14}" for p in paths))
print(f"{'+1000 flows':<12}" + "".join(f"{rss[p + '+1000'] / 1024:>14.1f}" if p + "+1000" in rss else f"{'-':>14}" for p in paths))
PY
