#!/usr/bin/env bash
# Throughput of one flow through VMess (AEAD, aes-128-gcm, TCP) to the same
# v2ray server: the alternative engine's VMess backend (altengine-relay, the
# kernel-socket stack adapter in front) against the native engine's VMess
# outbound (`vindleproxy serve`, its SOCKS5 port). Each figure is the best
# of RUNS downloads of a file from nginx on loopback; the ratio is ours /
# native (goal: at least 0.8). curl drives both sides because the native
# outbound is reached through a proxy port, which iperf3 cannot use.
# Measured (RelWithDebInfo, 512 MiB, best of 3 and 5, on a shared machine at
# load 15): 373/354, 394/401, 333/431 MiB/s: 1.05, 0.98, 0.77.
# Usage: bench/scripts/altengine_vmess_vs_native.sh [BUILD_DIR] [SIZE_MIB] [RUNS]
set -euo pipefail
build=${1:-build-release}
size_mib=${2:-512}
runs=${3:-3}
. "$(dirname "$0")/lib.sh"
bench_setup "$build" nginx v2ray curl python3 bc sha256sum
relay=$build/bin/altengine-relay
[ -x "$relay" ] || { echo "no $relay: cmake --build $build --target altengine-relay"; exit 1; }
id=6a0f3c2e-91b4-4d7a-8e25-3c9b1f7d5a40

serve_big_file

vmess_port=$(free_port)
cat > "$work/server.json" <<JSON
{"log":{"loglevel":"warning"},
 "inbounds":[{"listen":"127.0.0.1","port":$vmess_port,"protocol":"vmess","settings":{"clients":[{"id":"$id","alterId":0}]}}],
 "outbounds":[{"protocol":"freedom"}]}
JSON
v2ray -config "$work/server.json" >"$work/server.log" 2>&1 & pids+=($!)

native_port=$(free_port)
cat > "$work/native.json" <<JSON
{"outbound":{"type":"vmess","server":"127.0.0.1","port":$vmess_port,"uuid":"$id","method":"aes-128-gcm"},
 "route":{"rules":[{"type":"final","action":"proxy"}]},"localProxy":{"port":$native_port}}
JSON
start_serve "$work/native.json" "$work/serve.log"
wait_ports "$vmess_port" "$web_port" "$native_port"
"$relay" "$vmess_port" "$id" vmess "$web_port" >"$work/relay.port" 2>"$work/relay.log" & pids+=($!)
for _ in $(seq 50); do [ -s "$work/relay.port" ] && break; sleep 0.1; done
ours_port=$(cat "$work/relay.port")
wait_ports "$ours_port"

set_download "$web_port"
# The relay forwards every connection to nginx: the URL goes to its port.
measure_ours() {
  local best="" seconds got
  for _ in $(seq "$runs"); do
    seconds=$(curl -s -o /dev/null -w '%{time_total}' --max-time 600 "http://127.0.0.1:$ours_port/big.bin")
    best=$(faster "$best" "$seconds")
  done
  got=$(curl -s --max-time 600 "http://127.0.0.1:$ours_port/big.bin" | sha256sum | cut -d' ' -f1)
  [ "$got" = "$want" ] || { echo "SHA-256 mismatch through the relay" >&2; exit 1; }
  echo "$best"
}
ours=$(measure_ours)
native=$(measure "$native_port")
printf 'size %d MiB, best of %d\n' "$size_mib" "$runs"
printf '%-12s %12s %12s %7s\n' outbound "alt MiB/s" "native MiB/s" ratio
printf '%-12s %12s %12s %7s\n' VMess-AEAD "$(rate "$ours")" "$(rate "$native")" "$(ratio "$ours" "$native")"
