#!/usr/bin/env bash
# A two-hop relay chain (the engine's local proxy -> ss-server -> ss-server
# -> nginx) against the single hop (-> ss-server -> nginx) in the same run,
# with ss-local over the single hop as the peer's figure: the throughput of
# one large download and the set-up time of a fresh connection (time to the
# first byte of a small file, the median of RUNS fetches). Everything runs on
# loopback in a network namespace of its own (root).
# Usage: bench/scripts/relay_chain_vs_single_hop.sh [BUILD_DIR] [SIZE_MIB]
#   RUNS=N   fetches for the set-up time (default 40)
set -euo pipefail
build=${1:-build-release}
size_mib=${2:-512}
runs=${RUNS:-40}
. "$(dirname "$0")/lib.sh"
engine=$build/bin/vindle-lab-engine
bench_require_built "$engine"
bench_require nginx curl ss-server ss-local python3 sha256sum
[ "$(id -u)" = 0 ] || { echo "needs root (a network namespace of its own)"; exit 1; }
bench_enter_namespace 3600 "$0" "$@"
ip link set lo up
bench_scratch

mkdir -p "$work/www"
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$work/www/big.bin"
head -c 1024 /dev/urandom > "$work/www/small.bin"
web_port=$(free_port)
start_nginx "$work" "$web_port"
cipher=chacha20-ietf-poly1305
front_port=$(free_port); exit_port=$(free_port)
ss-server -s 127.0.0.1 -p "$front_port" -k front-pw -m $cipher >/dev/null 2>&1 & pids+=($!)
ss-server -s 127.0.0.1 -p "$exit_port" -k exit-pw -m $cipher >/dev/null 2>&1 & pids+=($!)
peer_port=$(free_port)
ss-local -s 127.0.0.1 -p "$front_port" -k front-pw -m $cipher -b 127.0.0.1 -l "$peer_port" >/dev/null 2>&1 & pids+=($!)

ss_out() { printf '{"tag":"%s","type":"shadowsocks","server":"127.0.0.1","port":%d,"method":"%s","password":"%s"}' "$1" "$2" $cipher "$3"; }
start_engine() {  # label, outbound tag every flow takes
  local port
  port=$(free_port)
  printf '{"outbounds":[%s,%s,{"tag":"chain","type":"relay","relayHops":["front","exit"]}],"outbound":{"type":"direct"},"route":{"rules":[{"type":"final","action":"%s"}]},"localProxy":{"port":%d}}\n' \
    "$(ss_out front "$front_port" front-pw)" "$(ss_out exit "$exit_port" exit-pw)" "$2" "$port" > "$work/$1.json"
  "$engine" --config "$work/$1.json" --log-level warning 2>"$work/$1.log" & pids+=($!)
  eval "$1_port=$port"
}
start_engine single front
start_engine chain chain
wait_proxy() { for _ in $(seq 100); do curl -s -o /dev/null -x "socks5h://127.0.0.1:$1" "http://127.0.0.1:$web_port/small.bin" && return 0; sleep 0.1; done
  echo "the proxy on $1 did not answer"; exit 1; }
for p in "$single_port" "$chain_port" "$peer_port"; do wait_proxy "$p"; done

want=$(sha256sum "$work/www/big.bin" | cut -d' ' -f1)
throughput() {  # proxy port: MiB/s of the large download (checked in a second fetch)
  local seconds got
  seconds=$(curl -s -o /dev/null -w '%{time_total}' -x "socks5h://127.0.0.1:$1" "http://127.0.0.1:$web_port/big.bin")
  got=$(curl -s -x "socks5h://127.0.0.1:$1" "http://127.0.0.1:$web_port/big.bin" | sha256sum | cut -d' ' -f1)
  [ "$got" = "$want" ] || { echo "the download through $1 differs" >&2; exit 1; }
  python3 -c "print(f'{$size_mib / $seconds:.1f}')"
}
setup_ms() {  # proxy port: median milliseconds to the first byte of a fresh connection
  local i
  for i in $(seq "$runs"); do
    curl -s -o /dev/null -w '%{time_starttransfer}\n' -x "socks5h://127.0.0.1:$1" "http://127.0.0.1:$web_port/small.bin"
  done | python3 -c 'import sys, statistics; print(f"{statistics.median(float(l) for l in sys.stdin) * 1000:.2f}")'
}
printf '%-28s %12s %16s\n' path "MiB/s" "first byte ms"
for row in "single:single hop (engine)" "chain:two-hop relay (engine)" "peer:single hop (ss-local)"; do
  key=${row%%:*}; name=${row#*:}
  port_var=${key}_port
  printf '%-28s %12s %16s\n' "$name" "$(throughput "${!port_var}")" "$(setup_ms "${!port_var}")"
done
