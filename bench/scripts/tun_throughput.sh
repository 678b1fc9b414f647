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
mtu=${BENCH_MTU:-16000}

skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root"
[ -x "$engine_bin" ] || skip "no $engine_bin: build it first (see the top of this script)"
for t in ip iperf3 danted nginx curl ping python3 timeout; do command -v "$t" >/dev/null || skip "missing $t"; done
[ -z "$hev" ] || [ -x "$hev" ] || skip "hev binary $hev is not executable"

ID=$$
C=vtb-c$ID; R=vtb-r$ID; S=vtb-s$ID
SERVER=10.233.0.2
ROUTER_S=10.233.0.1
ROUTER_C=10.233.1.1
CLIENT=10.233.1.2
WORK=$(mktemp -d /tmp/vindle-tunbench.XXXXXX)
chmod 755 "$WORK"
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
ip link add vtbc0 netns $C type veth peer name vtbr1 netns $R || skip "no veth"
ip link add vtbr0 netns $R type veth peer name vtbs0 netns $S
ip -n $C addr add $CLIENT/24 dev vtbc0; ip -n $C link set vtbc0 up
ip -n $R addr add $ROUTER_C/24 dev vtbr1; ip -n $R link set vtbr1 up
ip -n $R addr add $ROUTER_S/24 dev vtbr0; ip -n $R link set vtbr0 up
ip -n $S addr add $SERVER/24 dev vtbs0; ip -n $S link set vtbs0 up
ip -n $S route add default via $ROUTER_S
ip netns exec $R sysctl -qw net.ipv4.ip_forward=1

LIMIT=1800
mkdir -p "$WORK/www"
head -c 268435456 /dev/zero > "$WORK/www/256M.bin"
cat > "$WORK/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $WORK/nginx.pid;
error_log $WORK/nginx.err;
events {}
http {
  access_log off;
  sendfile on;
  client_body_temp_path $WORK; proxy_temp_path $WORK; fastcgi_temp_path $WORK; uwsgi_temp_path $WORK; scgi_temp_path $WORK;
  server { listen $SERVER:80; root $WORK/www; }
}
CONF
ip netns exec $S timeout $LIMIT nginx -c "$WORK/nginx.conf" & PIDS+=($!)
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

inc() { ip netns exec $C "$@"; }
# The program a launcher (a subshell, "ip netns exec", "timeout") started:
# the deepest of its first descendants.
program_pid() {
  local p=$1 c
  sleep 0.5
  while c=$(pgrep -P "$p" | head -n 1) && [ -n "$c" ]; do p=$c; done
  echo "$p"
}
# CPU seconds (user + system) of a process and its threads.
cpu_of() { [ -n "${1:-}" ] && awk '{print ($14 + $15) / '"$(getconf CLK_TCK)"'}' /proc/$1/stat 2>/dev/null || echo 0; }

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
  local name=$1 pid=${2:-} dir bps bytes c0 c1 v i took
  for dir in up down; do
    for i in $(seq "$runs"); do
      c0=$(cpu_of "$pid")
      if [ $dir = up ]; then read -r bps bytes < <(iperf); else read -r bps bytes < <(iperf -R); fi
      c1=$(cpu_of "$pid")
      echo "$name iperf_$dir $bps $bytes $(python3 -c "print($c1 - $c0)")" >> "$RESULTS"
      echo "  $name iperf3 $dir run $i: $(python3 -c "print(f'{$bps / 1e9:.2f}')") Gbit/s"
    done
  done
  for i in $(seq "$runs"); do
    c0=$(cpu_of "$pid")
    v=$(inc timeout 120 curl -sf -o /dev/null -w '%{speed_download} %{size_download}' http://$SERVER/256M.bin) || v="0 0"
    c1=$(cpu_of "$pid")
    echo "$name curl $v $(python3 -c "print($c1 - $c0)")" >> "$RESULTS"
    echo "  $name curl 256 MiB run $i: $(python3 -c "print(f'{${v%% *} / 1e6:.1f}')") MB/s"
  done
  read -r bps v took < <(iperf_udp)
  echo "$name udp $bps $v $took" >> "$RESULTS"
  echo "  $name iperf3 UDP: $(python3 -c "print(f'{$bps / 1e6:.0f} Mbit/s received, {$v:.2f} % lost, done after {$took:.1f} s')")"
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

echo "== bare veth (client -> router -> server)"
ip -n $C route add 10.233.0.0/24 via $ROUTER_C
measure bare
ip -n $C route del 10.233.0.0/24 via $ROUTER_C

# Our tunnel: the engine in the router namespace, its TUN in the client's.
ours() {
  local name=$1 config=$2 pid rss
  echo "== $name"
  echo "$config" > "$WORK/$name.json"
  ip netns exec $R timeout $LIMIT "$engine_bin" --config "$WORK/$name.json" --tun-netns /var/run/netns/$C \
    --tun-name vtb0 --tun-mtu "$mtu" > "$WORK/$name.out" 2> "$WORK/$name.log" &
  PIDS+=($!)
  pid=$(program_pid $!)
  for _ in $(seq 50); do grep -q READY "$WORK/$name.out" 2>/dev/null && break; sleep 0.1; done
  grep -q READY "$WORK/$name.out" || { tail -20 "$WORK/$name.log"; echo "engine did not start"; return 1; }
  ip -n $C addr add 198.18.0.1/15 dev vtb0
  ip -n $C link set vtb0 up
  ip -n $C route add 10.233.0.0/24 dev vtb0
  sleep 0.5
  rss=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)
  echo "$name rss_idle_kib $rss" >> "$RESULTS"
  echo "  $name idle RSS: $((rss / 1024)) MiB"
  measure "$name" "$pid"
  if [ "$name" = ours_direct ]; then idle_flows "$name" "$pid"; fi
  kill "$pid" 2>/dev/null; sleep 0.5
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
ours ours_direct '{"outbound":{"type":"direct"},"tun":{"mtu":'"$mtu"'}}'
ours ours_socks5 '{"outbound":{"type":"socks5","server":"'$ROUTER_C'","port":1080},"tun":{"mtu":'"$mtu"'}}'

if [ -n "$hev" ]; then
  echo "== hev-socks5-tunnel (client namespace) with dante"
  cat > "$WORK/hev.yml" <<CONF
tunnel:
  name: vtbhev0
  mtu: $mtu
  multi-queue: false
  ipv4: 198.18.0.1
socks5:
  port: 1080
  address: $ROUTER_C
  udp: 'udp'
misc:
  log-level: warn
CONF
  inc timeout $LIMIT "$hev" "$WORK/hev.yml" > "$WORK/hev.log" 2>&1 &
  PIDS+=($!)
  hpid=$(program_pid $!)
  sleep 1
  ip -n $C route add 10.233.0.0/24 dev vtbhev0
  measure hev "$hpid"
  kill "$hpid"
else
  echo "== hev-socks5-tunnel: no binary given, skipped"
fi

echo
echo "== summary (medians; CPU = the tunnel process's CPU time per byte moved)"
python3 - "$RESULTS" <<'PY'
import collections, statistics, sys
rows = collections.defaultdict(list)
ping, rss, udp = {}, {}, {}
for line in open(sys.argv[1]):
    f = line.split()
    if f[1].startswith("ping_"):
        ping[(f[0], f[1])] = float(f[2])
    elif f[1] == "udp":
        udp[f[0]] = tuple(float(x) for x in f[2:5])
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
for d in ("ping_up", "ping_down"):
    print(f"{d + ' ms':<12}" + "".join(f"{ping.get((p, d), -1):>14.3f}" for p in paths))
print(f"{'udp Mbit/s':<12}" + "".join(f"{udp[p][0] / 1e6:>14.0f}" if p in udp else f"{'-':>14}" for p in paths))
print(f"{'udp loss %':<12}" + "".join(f"{udp[p][1]:>14.2f}" if p in udp else f"{'-':>14}" for p in paths))
print(f"{'udp secs':<12}" + "".join(f"{udp[p][2]:>14.1f}" if p in udp else f"{'-':>14}" for p in paths))
print(f"{'idle RSS MiB':<12}" + "".join(f"{rss[p] / 1024:>14.1f}" if p in rss else f"{'-':>14}" for p in paths))
print(f"{'+1000 flows':<12}" + "".join(f"{rss[p + '+1000'] / 1024:>14.1f}" if p + "+1000" in rss else f"{'-':>14}" for p in paths))
PY
