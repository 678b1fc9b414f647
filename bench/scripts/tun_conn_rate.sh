#!/usr/bin/env bash
# New connections a second through the TUN (root), in the lab of
# tun_throughput.sh (tun_lab.sh): wrk in the client namespace asks nginx in the
# server namespace for a 1 KiB file, one request per connection
# ("Connection: close"), at each concurrency of BENCH_CONNS, over each path:
# the bare veth, our tunnel with DIRECT, our tunnel with a SOCKS5 outbound to
# dante and, with a hev-socks5-tunnel binary given, hev with the same dante.
# Rounds alternate between the paths (BENCH_RUNS rounds), so a machine that
# gets busier part-way affects every path alike. Then, through our two paths,
# BENCH_STALL_CONNS concurrent clients (default 10000) for BENCH_SECONDS: the
# requests completed and the tunnel's peak resident memory.
# The engine's lines go through the helper's file logger, as in the product
# (tun_lab.sh; LAB_LOG_SINK=stderr for the lab's stderr instead).
# With BENCH_ENGINE_BEFORE set to the engine binary of an earlier build, its
# DIRECT and SOCKS5 paths run in every round beside ours (before_direct,
# before_socks5): a change measured against what it replaced in one run (an
# engine that takes no --log-file runs only with LAB_LOG_SINK=stderr). The
# two swap places every other round, so that neither always runs in the
# other's wake (from one run to the next, rates at 5,000 clients can differ
# by a fifth, when waves of the clients' SYNs are retransmitted after the
# tunnel's queue overflowed); an even BENCH_RUNS gives each the first place as
# often.
# Every path runs in a new lab (new namespaces, nginx and dante started
# again). In one lab for all, a path ran at up to half its rate after others
# (the first SOCKS5 path of a round at 2,000 connections a second against
# 5,000 for the next, the second DIRECT path at two thirds of the first):
# the client namespace still held the TIME_WAIT entries of the paths before
# (over 20,000; its connections through a TUN carry no TCP timestamps, so
# tcp_tw_reuse cannot take them over), with more of its SYNs retransmitted,
# and dante kept the processes the path before had made it start (20 idle,
# 195 during 5,000 clients). BENCH_SAME_LAB=1 keeps one lab for all paths.
# With a new lab, the same engine twice in a row gives the same DIRECT rate;
# through dante the second of two paths still ran faster in most rounds (by
# 2% to a fifth) with the same counters per connection: not the namespaces'
# state, so keep BENCH_RUNS even.
# With BENCH_HELPER_LOOPS (say "1 2"), the real helper runs too, for each
# number of engine loops: helperN_direct (routing mode direct) and
# helperN_socks5 (routing mode proxy through the same dante), started by
# `vindleproxy connect` in the client namespace, where it sets its own routes
# and DNS as on a user's machine (tun_lab.sh's lab_start_helper; the
# terminal program and the helper are taken from BUILD_DIR, or HELPER_BUILD).
# BENCH_TRACE=1 prints, around each run, the kernel counters of the three
# namespaces that changed (nstat: drops, retransmissions, resets, TIME_WAIT),
# their sockets by state, and dante's and nginx's processes and cores.
# BENCH_PATHS picks the paths of the rounds (say "bare ours_direct") and of
# the many-clients run; BENCH_STALL_CONNS=0 leaves that run out.
# With BENCH_SYSCALLS=1 (and strace), every tunnel path runs once more at the
# first concurrency of BENCH_CONNS under strace -f -c: the tunnel's system
# calls per completed connection, by name (strace slows the tunnel: that
# run's rate is not one of the rates above).
# Printed at the end: medians and ranges of connections a second, the ratios
# ours/bare, ours/hev and ours/before, the tunnel's CPU time per 1,000
# connections.
# Release build first:
#   cmake --preset release && cmake --build build-release --target vindle-lab-engine
#   (and vindleproxy vindleproxy-tunnel for the helper's paths)
# Usage: bench/scripts/tun_conn_rate.sh [BUILD_DIR] [HEV_BINARY]
#   (at 5,000 clients, a hev built with a larger lwIP pool: see lab_start_hev
#   in tun_lab.sh)
#   BENCH_SECONDS (default 10), BENCH_RUNS (default 3), BENCH_CONNS (default "1000 5000"),
#   BENCH_THREADS (wrk threads, default 4), BENCH_MTU (default 16000),
#   BENCH_ENGINE_BEFORE (an earlier vindle-lab-engine, optional),
#   BENCH_QUEUES (engine loops of our paths, default 1; the helper runs 8 by
#   default, held to the processors it may use), BENCH_BEFORE_QUEUES
#   (those of the before_* paths, default BENCH_QUEUES): with the same binary
#   as BENCH_ENGINE_BEFORE, one loop against several in one run.
# Exit 77 when it cannot run here.
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build-release}
hev=${2:-}
engine_bin=$build/bin/vindle-lab-engine
ours_bin=$engine_bin
before_bin=${BENCH_ENGINE_BEFORE:-}
secs=${BENCH_SECONDS:-10}
runs=${BENCH_RUNS:-3}
conns=${BENCH_CONNS:-1000 5000}
stall=${BENCH_STALL_CONNS:-10000}
threads=${BENCH_THREADS:-4}
mtu=${BENCH_MTU:-16000}
. "$here/bench/scripts/tun_lab.sh"

lab_require ip wrk danted nginx python3 timeout
[ -z "$before_bin" ] || [ -x "$before_bin" ] || skip "earlier engine $before_bin is not executable"

# Every side holds thousands of sockets: the open-file limit as high as allowed.
ulimit -n "$(ulimit -Hn)"
[ "$(ulimit -n)" = unlimited ] || [ "$(ulimit -n)" -gt $((stall + 1000)) ] ||
  skip "the open-file limit $(ulimit -n) is below $stall clients"
LAB_NGINX_WORKERS=4
LAB_SYSCTLS=("net.ipv4.ip_local_port_range=1024 65000" net.ipv4.tcp_tw_reuse=1 net.core.somaxconn=16384
  net.ipv4.tcp_max_syn_backlog=16384)
lab_up
head -c 1024 /dev/zero > "$WORK/www/1k.bin"

RESULTS=$WORK/results
: > "$RESULTS"
# One wrk run at concurrency $2 over path $1 (tunnel pid $3, empty for bare);
# prints and records "connections_per_second completed errors cpu_seconds".
rate() {
  local name=$1 n=$2 pid=${3:-} c0 c1
  [ -z "${BENCH_TRACE:-}" ] || lab_snapshot "$WORK/snap.0"
  c0=$(cpu_of "$pid")
  local mid=
  [ -z "${BENCH_TRACE:-}" ] || { { sleep $((secs / 2)); lab_processes > "$WORK/procs.mid"; } & mid=$!; }
  inc timeout $((secs + 60)) wrk -t"$threads" -c"$n" -d"${secs}s" --timeout 10s \
    -H 'Connection: close' "http://$(case $name in helper*) echo $SERVER_PUBLIC ;; *) echo $SERVER ;; esac)/1k.bin" \
    > "$WORK/wrk.out" 2>&1
  c1=$(cpu_of "$pid")
  [ -z "$mid" ] || wait "$mid"
  [ -z "${BENCH_TRACE:-}" ] || { lab_snapshot "$WORK/snap.1"; lab_trace "$name c=$n"; }
  # A tunnel that ended during the run (a crash) has no CPU time to read.
  if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
    echo "  $name c=$n: the tunnel's process ended during the run"
    c1=-1
  fi
  python3 - "$name" "$n" "$c0" "$c1" "$RESULTS" "$WORK/wrk.out" <<'PY'
import re, sys
name, n, c0, c1, results = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
out = open(sys.argv[6]).read()
rps = re.search(r"Requests/sec:\s+([0-9.]+)", out)
done = re.search(r"(\d+) requests in", out)
errs = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
if not rps:
    print(f"  {name} c={n}: wrk gave no rate: " + " | ".join(out.strip().splitlines()[:3]))
rps = float(rps.group(1)) if rps else 0.0
done = int(done.group(1)) if done else 0
errs = sum(int(x) for x in errs.groups()) if errs else 0
open(results, "a").write(f"{name} {n} {rps} {done} {errs} {c1 - c0 if c1 >= 0 else -1}\n")
print(f"  {name} c={n}: {rps:,.0f} conn/s, {done} completed, {errs} socket errors")
PY
}

# Starts a path and leaves its pid in $path_pid. Every path but the first
# gets a new lab (BENCH_SAME_LAB=1 keeps one lab for all).
lab_is_down=
path_on() {
  [ -z "$lab_is_down" ] || { lab_net_up; lab_is_down=; }
  engine_bin=$ours_bin
  LAB_QUEUES=${BENCH_QUEUES:-1}
  case $1 in before_*) engine_bin=$before_bin; LAB_QUEUES=${BENCH_BEFORE_QUEUES:-$LAB_QUEUES} ;; esac
  case $1 in
    bare) lab_bare_on; path_pid= ;;
    helper*_direct | helper*_socks5)
      local loops=${1#helper}; loops=${loops%%_*}
      lab_start_helper "$loops" "$([ "${1##*_}" = direct ] && echo direct || echo proxy)" || return 1
      path_pid=$lab_pid ;;
    *_direct) lab_start_ours "$1" "$(lab_config "$LAB_OURS_DIRECT")" || return 1; path_pid=$lab_pid ;;
    *_socks5) lab_start_ours "$1" "$(lab_config "$LAB_OURS_SOCKS5")" || return 1; path_pid=$lab_pid ;;
    hev) lab_start_hev "$hev"; path_pid=$lab_pid ;;
  esac
}
path_off() {
  case $1 in
    bare) lab_bare_off ;;
    helper*) lab_stop_helper ;;
    *) lab_end "$path_pid" ;;
  esac
  # The old lab goes before the next path starts: its namespaces (and the
  # sockets in them) are freed in the background, during this pause.
  [ -n "${BENCH_SAME_LAB:-}" ] || { lab_down; lab_is_down=1; }
  sleep 2
}

paths="bare ours_direct ours_socks5"
[ -n "$before_bin" ] && paths="bare before_direct ours_direct before_socks5 ours_socks5"
[ -n "$hev" ] && paths="$paths hev"
[ -z "${BENCH_HELPER_LOOPS:-}" ] || for l in $BENCH_HELPER_LOOPS; do paths="$paths helper${l}_direct"; done
[ -z "${BENCH_HELPER_LOOPS:-}" ] || for l in $BENCH_HELPER_LOOPS; do paths="$paths helper${l}_socks5"; done
paths=${BENCH_PATHS:-$paths}
for r in $(seq "$runs"); do
  echo "== round $r"
  round_paths=" $paths "
  if [ $((r % 2)) -eq 0 ]; then
    round_paths=${round_paths/ before_direct ours_direct / ours_direct before_direct }
    round_paths=${round_paths/ before_socks5 ours_socks5 / ours_socks5 before_socks5 }
    round_paths=${round_paths/ helper1_direct helper2_direct / helper2_direct helper1_direct }
    round_paths=${round_paths/ helper1_socks5 helper2_socks5 / helper2_socks5 helper1_socks5 }
  fi
  for p in $round_paths; do
    path_on "$p" || continue
    for n in $conns; do rate "$p" "$n" "$path_pid"; done
    path_off "$p"
  done
done

stall_paths="${before_bin:+before_direct} ours_direct ${before_bin:+before_socks5} ours_socks5 ${hev:+hev}"
for p in $paths; do case $p in helper*) stall_paths="$stall_paths $p" ;; esac; done
if [ -n "${BENCH_PATHS:-}" ]; then
  kept=; for p in $stall_paths; do case " $paths " in *" $p "*) kept="$kept $p" ;; esac; done; stall_paths=$kept
fi
[ "$stall" -gt 0 ] || stall_paths=
[ -z "$stall_paths" ] || echo "== $stall concurrent clients for ${secs} s"
for p in $stall_paths; do
  path_on "$p" || continue
  rate "$p-stall" "$stall" "$path_pid"
  hwm=$(awk '/VmHWM/ {print $2}' /proc/$path_pid/status 2>/dev/null)
  if [ -n "$hwm" ]; then
    echo "$p peak_rss_kib $hwm" >> "$RESULTS.mem"
    echo "  $p peak resident memory: $((hwm / 1024)) MiB"
  else
    echo "$p peak_rss_kib unknown (the process ended)" >> "$RESULTS.mem"
  fi
  path_off "$p"
done

if [ -n "${BENCH_SYSCALLS:-}" ] && command -v strace >/dev/null; then
  first=${conns%% *}
  echo "== system calls of the tunnel per connection, c=$first, under strace"
  for p in $paths; do
    [ "$p" = bare ] && continue
    path_on "$p" || continue
    strace -f -c -q -o "$WORK/strace.$p" -p "$path_pid" & tracer=$!
    sleep 1
    inc timeout $((secs + 60)) wrk -t"$threads" -c"$first" -d"${secs}s" --timeout 10s \
      -H 'Connection: close' "http://$(case $p in helper*) echo $SERVER_PUBLIC ;; *) echo $SERVER ;; esac)/1k.bin" \
      > "$WORK/wrk.out" 2>&1
    kill -INT "$tracer" 2>/dev/null; wait "$tracer" 2>/dev/null
    python3 - "$p" "$WORK/strace.$p" "$WORK/wrk.out" <<'PY'
import re, sys
name, trace, out = sys.argv[1], open(sys.argv[2]).read(), open(sys.argv[3]).read()
done = re.search(r"(\d+) requests in", out)
done = int(done.group(1)) if done else 0
calls, failed = {}, {}
for line in trace.splitlines():
    f = line.split()
    # "% time seconds usecs/call calls [errors] syscall"
    if len(f) >= 5 and f[-1] != "total" and re.match(r"^[0-9.]+$", f[0]) and f[3].isdigit():
        calls[f[-1]] = int(f[3])
        failed[f[-1]] = int(f[4]) if len(f) == 6 else 0
total = sum(calls.values())
if not done:
    print(f"  {name}: no connection completed under strace")
else:
    def one(k, v):
        return f"{k} {v / done:.2f}" + (f" ({failed[k] / done:.2f} failed)" if failed[k] else "")
    top = ", ".join(one(k, v) for k, v in sorted(calls.items(), key=lambda kv: -kv[1])[:10])
    print(f"  {name}: {total / done:.1f} system calls a connection ({done} connections): {top}")
PY
    path_off "$p"
  done
fi

echo
echo "== summary (connections a second: median [range]; CPU = the tunnel's CPU seconds per 1,000 connections)"
python3 - "$RESULTS" <<'PY'
import collections, statistics, sys
rows = collections.defaultdict(list)
for line in open(sys.argv[1]):
    name, n, rps, done, errs, cpu = line.split()
    rows[(name, int(n))].append((float(rps), int(done), int(errs), float(cpu)))
levels = sorted({n for (name, n) in rows if not name.endswith("-stall")})
helpers = sorted({name for (name, n) in rows if name.startswith("helper") and not name.endswith("-stall")})
paths = [p for p in ["bare", "before_direct", "ours_direct", "before_socks5", "ours_socks5", "hev"] + helpers
         if any((p, n) in rows for n in levels)]
def med(p, n):
    r = rows.get((p, n))
    return statistics.median(x[0] for x in r) if r else None
for n in levels:
    print(f"c={n}")
    for p in paths:
        r = rows.get((p, n))
        if not r:
            continue
        # CPU time only over the runs whose tunnel was still there at their end.
        done = sum(x[1] for x in r if x[3] >= 0)
        cpu = sum(x[3] for x in r if x[3] >= 0)
        per = f"{cpu * 1000 / done:.3f} s" if done and p != "bare" else "-"
        print(f"  {p:<12} {med(p, n):>10,.0f}  [{min(x[0] for x in r):,.0f}-{max(x[0] for x in r):,.0f}]"
              f"  errors {sum(x[2] for x in r)}  CPU/1000 {per}")
    b, d, s, h = med("bare", n), med("ours_direct", n), med("ours_socks5", n), med("hev", n)
    bd, bs = med("before_direct", n), med("before_socks5", n)
    if b and d:
        print(f"  direct/bare {d / b:.2f}" + (f"  (before {bd / b:.2f})" if bd else ""))
    if h and s:
        print(f"  socks5/hev  {s / h:.2f}" + (f"  (before {bs / h:.2f})" if bs else ""))
    for p in helpers:
        m = med(p, n)
        if m and p.endswith("_direct") and b:
            print(f"  {p}/bare {m / b:.2f}")
        if m and p.endswith("_socks5") and h:
            print(f"  {p}/hev {m / h:.2f}")
    if bd and d:
        print(f"  direct/before {d / bd:.2f}")
    if bs and s:
        print(f"  socks5/before {s / bs:.2f}")
for (name, n), r in sorted(rows.items()):
    if name.endswith("-stall"):
        print(f"{name} c={n}: {r[0][1]} completed, {r[0][0]:,.0f} conn/s, {r[0][2]} socket errors")
PY
# The many-clients run's memory, when it ran (BENCH_STALL_CONNS=0 leaves it out).
[ ! -e "$RESULTS.mem" ] || cat "$RESULTS.mem"
