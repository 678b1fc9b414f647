#!/usr/bin/env bash
# Resident memory of the real tunnel helper (root): two network namespaces
# joined by a veth pair, ss-server on the far side, the helper started by
# `vindleproxy connect` with all its state inside a scratch folder. Prints the
# helper's resident size idle and with FLOWS idle TCP flows through the TUN.
# Release build first:
#   cmake --preset release && cmake --build build-release --target vindleproxy vindleproxy-tunnel
# Usage: bench/scripts/helper_memory.sh [BUILD_DIR [OTHER_BUILD_DIR]]
#   (BENCH_FLOWS, default 1000;
#   BENCH_LOOPS, the tunnel_engine_loops setting of the run, default the stored one;
#   BENCH_SETTLE, seconds from connect to the idle figures, default 8;
#   BENCH_DETAIL=1 also prints the idle helper's threads by name and largest mappings;
#   BENCH_ROUNDS, default 1: with more, or with a second build, the builds take
#   turns for that many rounds, which goes first alternating, and the medians
#   [min-max] of each build's figures close the run)
# Each run has a mount namespace of its own with a fresh /var/lib.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build-release}
if [ -z "${VINDLE_HELPER_MEMORY_RUN:-}" ]; then
  [ "$(id -u)" = 0 ] || { echo "needs root"; exit 77; }
  builds=("$build")
  [ -n "${2:-}" ] && builds+=("$2")
  rounds=${BENCH_ROUNDS:-1}
  out=$(mktemp)
  trap 'rm -f "$out"' EXIT
  for round in $(seq "$rounds"); do
    order=("${builds[@]}")
    if [ ${#builds[@]} = 2 ] && [ $((round % 2)) = 0 ]; then order=("${builds[1]}" "${builds[0]}"); fi
    for b in "${order[@]}"; do
      echo "== round $round: $b (load $(cut -d' ' -f1-3 /proc/loadavg))"
      VINDLE_HELPER_MEMORY_RUN=1 unshare -m --propagation private \
        sh -c 'mount -t tmpfs tmpfs /var/lib && exec "$0" "$1"' "$0" "$b" 2>&1 | tee -a "$out" | sed "s|^|  |" \
        | grep -v "Killed" || true
      echo "build $b" >> "$out"
    done
  done
  [ "$rounds" = 1 ] && [ ${#builds[@]} = 1 ] && exit 0
  python3 - "$out" "${builds[@]}" <<'PY'
import re, statistics, sys
figures, current = {}, []
for line in open(sys.argv[1]):
    if line.startswith("build "):
        b = line[6:].strip()
        for k, v in current: figures.setdefault(b, {}).setdefault(k, []).append(v)
        current = []
        continue
    m = re.search(r"resident memory: ([\d.]+) MiB idle, ([\d.]+) MiB with", line)
    if m: current += [("idle MiB", float(m[1])), ("with flows MiB", float(m[2]))]
    m = re.search(r"^helper idle threads: (\d+)$", line.strip())
    if m: current.append(("idle threads", float(m[1])))
print("medians [min-max]:")
for b in sys.argv[2:]:
    row = figures.get(b, {})
    cells = [f"{k} {statistics.median(v):g} [{min(v):g}-{max(v):g}]" for k, v in row.items()]
    print(f"  {b}: " + ("; ".join(cells) if cells else "no figures"))
PY
  exit 0
fi
cli=$build/bin/vindleproxy
[ -x "$cli" ] && [ -x "$build/bin/vindleproxy-tunnel" ] || { echo "no $cli or its helper: build them first"; exit 1; }
[ "$(id -u)" = 0 ] || { echo "needs root"; exit 77; }
flows=${BENCH_FLOWS:-1000}
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true  # for ss-server, the helper and the two ends

id=vmem-$$
C=$id-c
S=$id-s
root=$(mktemp -d /tmp/$id.XXXX)
chmod 755 "$root"
mkdir -p "$root"/{shared,config,runtime,state,ctl}
echo "nameserver 192.0.2.53" > "$root/resolv.conf"
pids=()
cleanup() {
  verb disconnect >/dev/null 2>&1 || true
  for ns in $C $S; do for p in $(ip netns pids $ns 2>/dev/null); do kill -9 $p 2>/dev/null || true; done; done
  for p in "${pids[@]}"; do kill -9 $p 2>/dev/null || true; done
  ip netns del $C 2>/dev/null || true
  ip netns del $S 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
verb() {
  ip netns exec $C env XDG_CONFIG_HOME=$root/config HOME=$root VINDLE_PROXY_INSTALL_DIRECTORY=$root/shared \
    VINDLE_PROXY_CONTROL_SOCKET=$root/ctl/control.sock XDG_RUNTIME_DIR=$root/runtime \
    VINDLE_PROXY_HELPER_STATE_DIR=$root/state VINDLE_PROXY_HELPER_RESOLV_CONF=$root/resolv.conf "$cli" "$@"
}

ip netns add $C
ip netns add $S
ip link add ${id}a netns $C type veth peer name ${id}b netns $S
ip -n $C link set lo up
ip -n $C addr add 203.0.113.2/24 dev ${id}a
ip -n $C link set ${id}a up
ip -n $C route add default via 203.0.113.1
ip -n $S link set lo up
ip -n $S addr add 203.0.113.1/24 dev ${id}b
ip -n $S link set ${id}b up
ip -n $S addr add 198.51.100.1/32 dev lo
ip netns exec $S ss-server -s 203.0.113.1 -p 8388 -k bench-secret -m chacha20-ietf-poly1305 >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do ip netns exec $S ss -ltn | grep >/dev/null 203.0.113.1:8388 && break; sleep 0.1; done

secret=$(printf %s chacha20-ietf-poly1305:bench-secret | base64 -w0)
verb link import "ss://$secret@203.0.113.1:8388#bench" >/dev/null
[ -z "${BENCH_LOOPS:-}" ] || verb settings set tunnel_engine_loops "$BENCH_LOOPS" >/dev/null
verb connect --no-health-check >/dev/null
for _ in $(seq 100); do verb status --json | grep >/dev/null '"connected"' && break; sleep 0.1; done
# The first helper process; the loop ends there (a "| head -1" after it ends
# the script under pipefail when more processes follow).
helper=$(ip netns pids $C | while read -r p; do [ "$(cat /proc/$p/comm)" = vindleproxy-tun ] && { echo $p; break; }; done)
[ -n "$helper" ] || { echo "the helper did not start"; cat "$root/shared/vpn.log" 2>/dev/null; exit 1; }
rss() { awk '/^VmRSS/ {print $2}' /proc/$helper/status; }
# Each queue: the device's descriptor and the one its engine reads.
echo "helper TUN descriptors: $(find /proc/$helper/fd -lname /dev/net/tun 2>/dev/null | wc -l)"

ip netns exec $S timeout 180 python3 "$here/bench/scripts/idle_flows.py" sink 198.51.100.1 9100 "$flows" &
pids+=($!)
# The helper settles after its start: the threads of its start-up work end
# after some idle seconds (serial queues end theirs after 5).
sleep "${BENCH_SETTLE:-8}"
if [ -n "${BENCH_DETAIL:-}" ]; then
  # What the idle helper holds: its threads by name, resident memory by
  # kind, and the mappings with most resident (an unnamed one is the
  # program's zero-filled data or a thread's heap).
  echo "helper idle threads: $(ls /proc/$helper/task | wc -l):" \
    "$(for t in /proc/$helper/task/*; do cat "$t/comm"; done | sort | uniq -c | awk '{printf "%s%s ", $2, ($1 > 1 ? "x" $1 : "")}')"
  grep -E "^(RssAnon|RssFile)" /proc/$helper/status | tr -s ' \t' ' ' | sed 's/^/helper idle /'
  awk '/^[0-9a-f]+-[0-9a-f]+ / {name = $6 == "" ? "(anonymous)" : $6} /^Rss:/ && $2 >= 512 {print "  " $2 " KiB " name}' \
    /proc/$helper/smaps | sort -rn | head -12
  # Each file's mappings together (its text, data and relocated parts).
  echo "helper idle resident by file (KiB):"
  awk '/^[0-9a-f]+-[0-9a-f]+ / {name = $6 == "" ? "(anonymous)" : $6} /^Rss:/ {kib[name] += $2}
    END {for (n in kib) if (kib[n] >= 128) print "  " kib[n] " " n}' /proc/$helper/smaps | sort -rn | head -30
fi
idle=$(rss)
echo "helper idle threads: $(ls /proc/$helper/task | wc -l)"
# Wake-ups of all the helper's threads while nothing happens.
switches() { cat /proc/$helper/task/*/status | awk '/^voluntary_ctxt_switches/ {n += $2} END {print n}'; }
s0=$(switches); sleep 5; s1=$(switches)
echo "helper idle wake-ups: $(( (s1 - s0) / 5 )) per second (all threads)"
ip netns exec $C timeout 180 python3 "$here/bench/scripts/idle_flows.py" open 198.51.100.1 9100 "$flows" "$root/flows.ready" &
pids+=($!)
for _ in $(seq 900); do [ -f "$root/flows.ready" ] && break; sleep 0.1; done
[ -f "$root/flows.ready" ] || { echo "the flows did not open"; exit 1; }
sleep 2
loaded=$(rss)
# The memory monitor runs and, this far under its budget, never sheds.
log=$root/shared/vpn.log
echo "helper memory monitor: $(grep -c '\[MEM\] monitor started' "$log" 2>/dev/null) started," \
  "$(grep -c 'shedding' "$log" 2>/dev/null) shedding lines"
python3 -c "
i=$idle;l=$loaded;n=$flows
print(f'helper resident memory: {i/1024:.1f} MiB idle, {l/1024:.1f} MiB with {n} idle TCP flows: +{(l-i)/1024:.1f} MiB, {(l-i)/n:.1f} KiB per flow')"
