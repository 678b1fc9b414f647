#!/usr/bin/env bash
# The first byte after connect (root), in the lab of tun_lab.sh: the time from
# the start of `vindleproxy connect --no-health-check` in the client namespace
# (the real helper, routing mode proxy through the lab's dante, as
# lab_start_helper sets it up) to the first byte of an HTTP answer from nginx
# in the server namespace through the tunnel; and when `connect` itself
# returned. Beside it in every round, the same fetch over the bare path (the
# client's own route through the router), timed from the fetch's start: what
# the network itself costs. The two alternate which goes first.
# While the tunnel is not up, the router refuses what the client sends to the
# server itself (a prohibit rule for packets from the client's link), so the
# first answer can only have come through the tunnel; dante, on the router,
# still reaches it. The fetcher tries again every 2 ms (a try whose SYN is not
# answered within 100 ms gives up and starts again).
# With LAB_LOG_LEVEL=debug the helper's vpn.log of the last round is printed
# (its time line).
# Release build first:
#   cmake --preset release && cmake --build build-release --target vindleproxy vindleproxy-tunnel
# Usage: bench/scripts/first_byte.sh [BUILD_DIR]
#   BENCH_RUNS (default 5), BENCH_MTU (default 1500)
# Exit 77 when it cannot run here.
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build-release}
engine_bin=$build/bin/vindleproxy-tunnel
hev=
runs=${BENCH_RUNS:-5}
mtu=${BENCH_MTU:-1500}
. "$here/bench/scripts/tun_lab.sh"

lab_require ip danted nginx python3 timeout
[ -x "$build/bin/vindleproxy" ] || skip "no $build/bin/vindleproxy: build it first"
lab_up
# The router answers every refused packet at once: with its usual ICMP rate
# limit most of the fetcher's tries would go unanswered and wait out their
# 100 ms instead of starting again.
ip netns exec $R sysctl -qw net.ipv4.icmp_ratelimit=0 net.ipv4.icmp_msgs_per_sec=100000 net.ipv4.icmp_msgs_burst=100000
head -c 1024 /dev/zero > "$WORK/www/1k.bin"
RESULTS=$WORK/results
: > "$RESULTS"

# Tries to fetch http://HOST/1k.bin until the first byte of an answer comes;
# prints that moment (seconds since the epoch), or the time the fetch took
# when START is "-".
cat > "$WORK/fetch.py" <<'PY'
import socket, sys, time
host, start, limit = sys.argv[1], sys.argv[2], float(sys.argv[3])
began = time.time()
request = b"GET /1k.bin HTTP/1.1\r\nHost: " + host.encode() + b"\r\nConnection: close\r\n\r\n"
while time.time() - began < limit:
    s = socket.socket()
    try:
        s.settimeout(0.1)
        s.connect((host, 80))
        s.settimeout(2)
        s.sendall(request)
        if s.recv(1):
            now = time.time()
            print(f"{(now - began) if start == '-' else now:.6f}")
            sys.exit(0)
    except OSError:
        pass
    finally:
        s.close()
    time.sleep(0.002)
sys.exit(1)
PY

refuse_bare() { ip -n $R rule add iif vtbr1 to $SERVER_PUBLIC/32 prohibit pref 100; }
allow_bare() { ip -n $R rule del pref 100 2>/dev/null; }

# The helper's store for one round: the lab's dante as the server, routing
# mode proxy; as lab_start_helper, without its connect.
helper_prepare() {
  local h=$WORK/helper
  rm -rf "$h"; mkdir -p "$h"/{shared,config,runtime,state,ctl}; chmod 700 "$h/runtime"
  echo "nameserver 192.0.2.53" > "$h/resolv.conf"
  ip -n $C route replace default via $ROUTER_C
  lab_helper_verb link import "socks5://$ROUTER_C:1080#dante" >/dev/null &&
    lab_helper_verb settings set tunnel_exclude_local_networks false >/dev/null &&
    lab_helper_verb routing proxy >/dev/null &&
    { [ "${LAB_LOG_LEVEL:-info}" != debug ] || lab_helper_verb settings set api_log_level debug >/dev/null; }
}

ours() {
  local t0 returned first p
  helper_prepare || { echo "  the helper's store could not be set up"; return 1; }
  refuse_bare
  inc timeout 30 python3 "$WORK/fetch.py" $SERVER_PUBLIC x 20 > "$WORK/first" &
  local fetcher=$!
  sleep 0.2  # the fetcher is trying before the clock starts
  t0=$(date +%s.%N)
  lab_helper_verb connect --no-health-check > "$WORK/helper.connect" 2>&1
  local rc=$?
  returned=$(date +%s.%N)
  wait "$fetcher"
  first=$(cat "$WORK/first")
  allow_bare
  lab_pid=
  for p in $(ip netns pids $C); do [ "$(cat /proc/$p/comm 2>/dev/null)" = vindleproxy-tun ] && { lab_pid=$p; break; }; done
  if [ "$rc" != 0 ] || [ -z "$first" ]; then
    cat "$WORK/helper.connect"; echo "  ours: no answer through the tunnel (connect status $rc)"
  else
    python3 -c "import sys; t0, r, f = map(float, sys.argv[1:]); print(f'  ours: first byte {(f - t0) * 1000:.0f} ms, connect returned at {(r - t0) * 1000:.0f} ms')" \
      "$t0" "$returned" "$first"
    echo "ours $(echo "($first - $t0) * 1000" | bc) $(echo "($returned - $t0) * 1000" | bc)" >> "$RESULTS"
  fi
  [ -n "$lab_pid" ] && lab_stop_helper
  [ -z "$lab_pid" ] || ! kill -0 "$lab_pid" 2>/dev/null || echo "  the helper did not leave"
}

bare() {
  local took
  ip -n $C route replace default via $ROUTER_C
  took=$(inc timeout 30 python3 "$WORK/fetch.py" $SERVER_PUBLIC - 20)
  ip -n $C route del default via $ROUTER_C 2>/dev/null
  [ -n "$took" ] || { echo "  bare: no answer"; return; }
  echo "  bare: first byte $(echo "$took * 1000" | bc | cut -c1-6) ms"
  echo "bare $(echo "$took * 1000" | bc) 0" >> "$RESULTS"
}

for i in $(seq "$runs"); do
  echo "round $i"
  if [ $((i % 2)) = 1 ]; then ours; bare; else bare; ours; fi
done

python3 - "$RESULTS" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    name, first, returned = line.split()
    rows.setdefault(name, []).append((float(first), float(returned)))
def spread(values):
    return f"{statistics.median(values):,.1f} ms [{min(values):,.1f}-{max(values):,.1f}]"
print("first byte after the start (medians [range]):")
for name in ("ours", "bare"):
    if name in rows:
        print(f"  {name}: {spread([f for f, _ in rows[name]])}" +
              (f"; connect returned {spread([r for _, r in rows[name]])}" if name == "ours" else ""))
if "ours" in rows and "bare" in rows:
    print(f"  ours/bare: {statistics.median(f for f, _ in rows['ours']) / statistics.median(f for f, _ in rows['bare']):,.0f}x")
PY
if [ "${LAB_LOG_LEVEL:-info}" = debug ] && [ -f "$WORK/helper/shared/vpn.log" ]; then
  echo "vpn.log of the last round:"; cat "$WORK/helper/shared/vpn.log"
fi
