#!/usr/bin/env bash
# Answers per second of the fake-IP DNS server (its UDP attachment) beside
# dnsmasq answering every name with one address and single-threaded unbound
# redirecting every name: dnsperf, one client, one thread, 100,000 distinct
# names, on loopback ports of this run; and beside them an answerer doing no
# work (vindle-dns-echo, row "no-work"), what the client and the machine
# allow. Every server runs one process with
# one thread; all are started once and asked in turn, the order turned round
# every other round; the summary gives medians with their range, each
# server's CPU time per answer (user and system, from /proc; it depends less
# on the machine's load than the rate does) and the load average of the run.
# Usage: bench/scripts/fakeip_vs_resolvers.sh [BUILD_DIR] [SECONDS] [BASE_BUILD_DIR]
#   BASE_BUILD_DIR: an earlier build of ours, asked the same way in every
#   round (row "base").
#   BENCH_RUNS: rounds (default 3).
#   BENCH_CPUS=A,B: dnsperf runs on CPU A and every server on CPU B.
set -euo pipefail
build=${1:-build-release}
seconds=${2:-10}
base_build=${3:-}
runs=${BENCH_RUNS:-3}
bin=$build/bin/vindle-fakeip-dns
[ -x "$bin" ] || { echo "no $bin: cmake --preset release && cmake --build --preset release --target vindle-fakeip-dns"; exit 1; }
[ -z "$base_build" ] || [ -x "$base_build/bin/vindle-fakeip-dns" ] || { echo "no $base_build/bin/vindle-fakeip-dns"; exit 1; }
for tool in dnsperf dnsmasq unbound; do
  command -v $tool >/dev/null || [ -x /usr/sbin/$tool ] || { echo "$tool is not installed (scripts/install-deps.sh)"; exit 1; }
done
client_pin=() server_pin=()
if [ -n "${BENCH_CPUS:-}" ]; then
  client_pin=(taskset -c "${BENCH_CPUS%,*}") server_pin=(taskset -c "${BENCH_CPUS#*,}")
fi
work=$(mktemp -d /tmp/vindle-fakeip-bench-XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

free_port() { python3 -c 'import socket;s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM);s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }
for i in $(seq 1 100000); do echo "n$i.bench.test A"; done > "$work/names"

rate() {  # port -> answers per second, answers
  "${client_pin[@]}" dnsperf -s 127.0.0.1 -p "$1" -d "$work/names" -c 1 -T 1 -l "$seconds" 2>/dev/null |
    awk '/Queries completed/ {n = $3} /Queries per second/ {r = $4} END {print r, n}'
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }  # user + system, in clock ticks
wait_udp() { for _ in $(seq 1 100); do dig +time=1 +tries=1 -p "$1" @127.0.0.1 warm.test A >/dev/null 2>&1 && return 0; sleep 0.05; done; return 1; }

declare -A port pid
port[ours]=$(free_port)
"${server_pin[@]}" "$bin" 127.0.0.1 "${port[ours]}" > "$work/fake.log" & pids+=($!); pid[ours]=$!
rows=(ours)
if [ -n "$base_build" ]; then
  port[base]=$(free_port)
  "${server_pin[@]}" "$base_build/bin/vindle-fakeip-dns" 127.0.0.1 "${port[base]}" > "$work/base.log" &
  pids+=($!); pid[base]=$!
  rows+=(base)
fi
port[dnsmasq]=$(free_port)
"${server_pin[@]}" /usr/sbin/dnsmasq --keep-in-foreground --no-resolv --no-hosts --bind-interfaces \
  --listen-address=127.0.0.1 --port="${port[dnsmasq]}" --user=root --pid-file= --address=/#/198.18.0.1 --cache-size=0 &
pids+=($!); pid[dnsmasq]=$!
port[unbound]=$(free_port)
cat > "$work/unbound.conf" <<CONF
server:
  interface: 127.0.0.1@${port[unbound]}
  port: ${port[unbound]}
  num-threads: 1
  do-daemonize: no
  username: ""
  chroot: ""
  directory: "$work"
  pidfile: ""
  use-syslog: no
  do-ip6: no
  access-control: 127.0.0.0/8 allow
  local-zone: "." redirect
  local-data: ". A 198.18.0.1"
remote-control:
  control-enable: no
CONF
"${server_pin[@]}" /usr/sbin/unbound -d -c "$work/unbound.conf" > "$work/unbound.log" 2>&1 & pids+=($!); pid[unbound]=$!
rows+=(dnsmasq unbound)
if [ -x "$build/bin/vindle-dns-echo" ]; then
  port[no-work]=$(free_port)
  "${server_pin[@]}" "$build/bin/vindle-dns-echo" "${port[no-work]}" & pids+=($!); pid[no-work]=$!
  rows+=(no-work)
fi
for name in "${rows[@]}"; do wait_udp "${port[$name]}" || { echo "$name on port ${port[$name]} did not answer"; exit 1; }; done

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for i in $(seq "$runs"); do
  order=("${rows[@]}")
  if [ $((i % 2)) = 0 ]; then order=(); for ((k = ${#rows[@]} - 1; k >= 0; k--)); do order+=("${rows[$k]}"); done; fi
  line="round $i (load $(cut -d' ' -f1 /proc/loadavg)):"
  for name in "${order[@]}"; do
    c0=$(cpu_ticks "${pid[$name]}")
    read -r r n < <(rate "${port[$name]}")
    c1=$(cpu_ticks "${pid[$name]}")
    echo "$name ${r:-0} ${n:-0} $((c1 - c0))" >> "$work/results"
    line+=" $name $(printf '%.0f' "${r:-0}")"
  done
  echo "$line"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

python3 - "$work/results" "$load_before" "$load_after" "$(getconf CLK_TCK)" <<'PY'
import statistics, sys
rows, cpu = {}, {}
tick = 1e6 / float(sys.argv[4])
for line in open(sys.argv[1]):
    name, rate, answers, ticks = line.split()
    rows.setdefault(name, []).append(float(rate))
    if int(answers):
        cpu.setdefault(name, []).append(int(ticks) * tick / int(answers))
names = {"ours": "fake-IP server", "base": "fake-IP (base)", "dnsmasq": "dnsmasq", "unbound": "unbound (1 thr)",
         "no-work": "no-work answerer"}
median = {n: statistics.median(v) for n, v in rows.items()}
print("answers/s, medians [range]; server CPU per answer:")
for n in ("ours", "base", "dnsmasq", "unbound", "no-work"):
    if n in rows:
        c = cpu.get(n, [0])
        print(f"  {names[n]:16} {median[n]:>10,.0f} [{min(rows[n]):,.0f}-{max(rows[n]):,.0f}]"
              f"   {statistics.median(c):5.2f} us [{min(c):.2f}-{max(c):.2f}]")
for n in ("ours", "base", "no-work"):
    if n in rows:
        r = [a / b for a, b in zip(rows[n], rows["unbound"])]
        print(f"  {n} / unbound {median[n] / median['unbound']:.2f} (per round {min(r):.2f}-{max(r):.2f}); "
              f"{n} / dnsmasq {median[n] / median['dnsmasq']:.2f}; CPU per answer "
              f"{statistics.median(cpu[n]) / statistics.median(cpu['unbound']):.2f} of unbound's")
if "base" in rows:
    print(f"  ours / base {median['ours'] / median['base']:.2f}")
print(f"load average before {sys.argv[2]}, after {sys.argv[3]}")
PY
