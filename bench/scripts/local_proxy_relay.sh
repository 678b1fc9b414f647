#!/usr/bin/env bash
# Relays a large file through `vindleproxy serve` (DIRECT) and compares the time
# with fetching it straight from nginx. Everything runs on loopback.
# Usage: bench/scripts/local_proxy_relay.sh [BUILD_DIR] [SIZE_MIB]
#   PROXY=helper   the helper's local proxy (vindle-helper-local-proxy) instead
#   PROXY=engines  the engines of a multi-queue tunnel serving one local proxy
#                  port, as the tunnel helper runs them (vindle-lab-engine with
#                  QUEUES=N engines, default 2, in a network namespace of its
#                  own: root)
#   PARALLEL=N     N fetches at once each time (the time of the slowest; the
#                  rate counts all N)
set -euo pipefail
build=${1:-build-release}
size_mib=${2:-1024}
proxy=${PROXY:-serve}
parallel=${PARALLEL:-1}
case $proxy in
  serve) bin=$build/bin/vindleproxy ;;
  helper) bin=$build/bin/vindle-helper-local-proxy ;;
  engines) bin=$build/bin/vindle-lab-engine ;;
  *) echo "PROXY is serve, helper or engines"; exit 1 ;;
esac
queues=${QUEUES:-2}
[ -x "$bin" ] || { echo "no $bin: build first (cmake --preset release && cmake --build --preset release)"; exit 1; }
command -v nginx >/dev/null || { echo "nginx is not installed"; exit 1; }
if [ "$proxy" = engines ]; then
  . "$(dirname "$0")/lib.sh"
  bench_enter_namespace 3600 "$0" "$@"
  ip link set lo up
fi

work=$(mktemp -d)
cleanup() {
  [ -n "${serve_pid:-}" ] && kill "$serve_pid" 2>/dev/null || true
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "$0")/lib.sh"
web_port=$(free_port)
proxy_port=$(free_port)

mkdir -p "$work/www" "$work/store"
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$work/www/big.bin"
start_nginx "$work" "$web_port"

if [ "$proxy" = helper ]; then
  "$bin" "$proxy_port" 2>"$work/serve.log" &
elif [ "$proxy" = engines ]; then
  printf '{"outbound":{"type":"direct"},"route":{"rules":[{"type":"final","action":"direct"}]},"localProxy":{"port":%d}}\n' \
    "$proxy_port" > "$work/engine.json"
  "$bin" --config "$work/engine.json" --queues "$queues" --log-level warning 2>"$work/serve.log" &
else
  VINDLE_PROXY_INSTALL_DIRECTORY=$work/store "$bin" serve --port "$proxy_port" 2>"$work/serve.log" &
fi
serve_pid=$!
for _ in $(seq 50); do
  curl -s -o /dev/null -x "socks5h://127.0.0.1:$proxy_port" "http://127.0.0.1:$web_port/" && break || sleep 0.1
done

url=http://127.0.0.1:$web_port/big.bin
want=$(sha256sum "$work/www/big.bin" | cut -d' ' -f1)
# Time the transfer alone (into /dev/null), then check the bytes in a second,
# untimed fetch so hashing does not cap the figure.
measure() {
  local seconds got start i
  if [ "$parallel" -gt 1 ]; then
    start=$(date +%s.%N)
    for i in $(seq "$parallel"); do curl -s -o /dev/null "$@" "$url" & done
    wait  # (a command substitution's shell: only these fetches)
    seconds=$(echo "$(date +%s.%N) - $start" | bc)
  else
    seconds=$(curl -s -o /dev/null -w '%{time_total}' "$@" "$url")
  fi
  got=$(curl -s "$@" "$url" | sha256sum | cut -d' ' -f1)
  [ "$got" = "$want" ] || { echo "SHA-256 mismatch" >&2; exit 1; }
  echo "$seconds"
}
direct=$(measure)
socks=$(measure -x "socks5h://127.0.0.1:$proxy_port")
http=$(measure -x "http://127.0.0.1:$proxy_port" -p)
rate() { echo "scale=1; $size_mib * $parallel / $1" | bc; }
printf 'size %d MiB x %d at once, %s%s\n' "$size_mib" "$parallel" "$proxy" \
  "$([ "$proxy" = engines ] && echo " ($queues engine loops)")"
printf 'direct            %6.2f s  %8s MiB/s\n' "$direct" "$(rate "$direct")"
printf 'via SOCKS5        %6.2f s  %8s MiB/s  ratio %s\n' "$socks" "$(rate "$socks")" "$(echo "scale=2; $direct / $socks" | bc)"
printf 'via HTTP CONNECT  %6.2f s  %8s MiB/s  ratio %s\n' "$http" "$(rate "$http")" "$(echo "scale=2; $direct / $http" | bc)"
