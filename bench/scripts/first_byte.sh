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
# still reaches it. The fetcher starts a new try every 2 ms, each given 1 s,
# whatever became of the tries before (a SYN the router dropped, or one sent
# while the routes changed, must not hold the clock up).
# With LAB_LOG_LEVEL=debug the helper's vpn.log of the last round is printed
# (its time line), with BENCH_FETCH_TRACE=1 the fetcher's last failed tries.
# Release build first:
#   cmake --preset release && cmake --build build-release --target vindleproxy vindleproxy-tunnel
# Usage: bench/scripts/first_byte.sh [BUILD_DIR] [BASE_BUILD_DIR]
#   BASE_BUILD_DIR: an earlier build of ours, run the same way in every round
#   (rows "base"), its place in the round alternating with this build's.
#   BENCH_RUNS (default 5), BENCH_MTU (default 1500)
# Exit 77 when it cannot run here.
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build-release}
engine_bin=$build/bin/vindleproxy-tunnel
base_build=${2:-}
hev=
runs=${BENCH_RUNS:-5}
mtu=${BENCH_MTU:-1500}
. "$here/bench/scripts/tun_lab.sh"

lab_require ip danted nginx python3 timeout
[ -x "$build/bin/vindleproxy" ] || skip "no $build/bin/vindleproxy: build it first"
[ -z "$base_build" ] || [ -x "$base_build/bin/vindleproxy" ] || skip "no $base_build/bin/vindleproxy"
lab_up
head -c 1024 /dev/zero > "$WORK/www/1k.bin"
RESULTS=$WORK/results
: > "$RESULTS"

# Tries to fetch http://HOST/1k.bin until the first byte of an answer comes;
# prints that moment (seconds since the epoch), or the time the fetch took
# when START is "-".
cat > "$WORK/fetch.py" <<'PY'
import errno, selectors, socket, sys, time
host, start, limit = sys.argv[1], sys.argv[2], float(sys.argv[3])
trace = open(sys.argv[4], "w") if len(sys.argv) > 4 else None
began = time.time()
request = b"GET /1k.bin HTTP/1.1\r\nHost: " + host.encode() + b"\r\nConnection: close\r\n\r\n"
sel = selectors.DefaultSelector()
tries = {}  # socket -> (started, request sent)
def note(what):
    if trace:
        trace.write(f"{time.time():.6f} {what}\n")
def drop(s, why):
    note(why)
    sel.unregister(s)
    s.close()
    del tries[s]
next_try = began
while time.time() - began < limit:
    now = time.time()
    if now >= next_try and len(tries) < 600:
        s = socket.socket()
        s.setblocking(False)
        code = s.connect_ex((host, 80))
        if code in (0, errno.EINPROGRESS):
            tries[s] = (now, False)
            sel.register(s, selectors.EVENT_WRITE)
        else:
            note(f"connect {errno.errorcode.get(code, code)}")
            s.close()
        next_try = now + 0.002
    for key, _ in sel.select(max(0.0, next_try - time.time())):
        s = key.fileobj
        started, sent = tries[s]
        if not sent:
            code = s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
            if code:
                drop(s, f"connect {errno.errorcode.get(code, code)}")
                continue
            s.sendall(request)
            tries[s] = (started, True)
            sel.modify(s, selectors.EVENT_READ)
            continue
        try:
            got = s.recv(1)
        except OSError as e:
            drop(s, f"recv {e}")
            continue
        if got:
            now = time.time()
            print(f"{(now - began) if start == '-' else now:.6f}")
            sys.exit(0)
        drop(s, "closed without an answer")
    for s, (started, _) in list(tries.items()):
        if time.time() - started > 1:
            drop(s, "no answer in 1 s")
sys.exit(1)
PY

# A prohibit rule on the router for what comes from the client's link: its
# ICMP errors are rate-limited per host (five, then one a second), so most
# tries are simply dropped, which the fetcher's overlapping tries allow for.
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

# ROW (ours or base) with the build BUILD.
ours() {
  local row=${1:-ours} HELPER_BUILD=${2:-$build} t0 returned first p
  helper_prepare || { echo "  the helper's store could not be set up"; return 1; }
  refuse_bare
  inc timeout 30 python3 "$WORK/fetch.py" $SERVER_PUBLIC x 20 ${BENCH_FETCH_TRACE:+"$WORK/tries"} > "$WORK/first" &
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
    cat "$WORK/helper.connect"; echo "  $row: no answer through the tunnel (connect status $rc)"
  else
    python3 -c "import sys; t0, r, f = map(float, sys.argv[2:]); print(f'  {sys.argv[1]}: first byte {(f - t0) * 1000:.0f} ms, connect returned at {(r - t0) * 1000:.0f} ms')" \
      "$row" "$t0" "$returned" "$first"
    echo "$row $(echo "($first - $t0) * 1000" | bc) $(echo "($returned - $t0) * 1000" | bc)" >> "$RESULTS"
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
  if [ -z "$base_build" ]; then
    if [ $((i % 2)) = 1 ]; then ours; bare; else bare; ours; fi
  elif [ $((i % 2)) = 1 ]; then
    ours; ours base "$base_build"; bare
  else
    bare; ours base "$base_build"; ours
  fi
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
for name in ("ours", "base", "bare"):
    if name in rows:
        print(f"  {name}: {spread([f for f, _ in rows[name]])}" +
              (f"; connect returned {spread([r for _, r in rows[name]])}" if name != "bare" else ""))
for name in ("ours", "base"):
    if name in rows and "bare" in rows:
        print(f"  {name}/bare: {statistics.median(f for f, _ in rows[name]) / statistics.median(f for f, _ in rows['bare']):,.1f}x")
if "ours" in rows and "base" in rows:
    print(f"  ours/base: {statistics.median(f for f, _ in rows['ours']) / statistics.median(f for f, _ in rows['base']):,.2f}")
PY
if [ -n "${BENCH_FETCH_TRACE:-}" ] && [ -f "$WORK/tries" ]; then
  echo "the fetcher's failed tries of the last round (the last 8 of $(wc -l < "$WORK/tries")):"; tail -8 "$WORK/tries"
fi
if [ "${LAB_LOG_LEVEL:-info}" = debug ] && [ -f "$WORK/helper/shared/vpn.log" ]; then
  echo "vpn.log of the last round:"; cat "$WORK/helper/shared/vpn.log"
fi
