#!/usr/bin/env bash
# Throughput of one flow through VLESS over xHTTP and VLESS over gRPC, side
# by side: `vindleproxy serve` with each transport against the in-test
# HTTP/2 server (vindle-h2-test-peer, relaying to v2ray's plain VLESS
# inbound), everything on loopback. No packaged server speaks either
# transport, so both legs share the same test server code and v2ray; the
# ratio is xHTTP's rate over gRPC's. Each figure is
# the best of RUNS downloads of a file from nginx through the SOCKS5 port.
# Usage: bench/scripts/xhttp_vs_grpc.sh [BUILD_DIR] [SIZE_MIB] [RUNS]
set -euo pipefail
build=${1:-build-release}
size_mib=${2:-512}
runs=${3:-3}
. "$(dirname "$0")/lib.sh"
bin=$build/bin/vindleproxy
peer=$build/bin/vindle-h2-test-peer
[ -x "$peer" ] || peer=$build/tests/vindle-h2-test-peer
bench_require_built "$bin" "$peer"
bench_require nginx v2ray curl bc sha256sum
bench_scratch
trap 'exit 1' INT TERM
id=0d6c2f7e-8a41-4f0b-9b3e-5e1a7c9d2b40

serve_big_file

vless_port=$(free_port)
cat > "$work/v2ray.json" <<JSON
{"log":{"loglevel":"warning"},
 "inbounds":[{"listen":"127.0.0.1","port":$vless_port,"protocol":"vless",
              "settings":{"clients":[{"id":"$id"}],"decryption":"none"}}],
 "outbounds":[{"protocol":"freedom"}]}
JSON
v2ray -config "$work/v2ray.json" >"$work/v2ray.log" 2>&1 & pids+=($!)
"$peer" xhttp "$vless_port" </dev/null >"$work/xhttp-peer.out" 2>&1 & pids+=($!)
"$peer" grpc "$vless_port" </dev/null >"$work/grpc-peer.out" 2>&1 & pids+=($!)
for f in xhttp grpc; do
  for _ in $(seq 100); do grep -q '^port ' "$work/$f-peer.out" && break; sleep 0.1; done
done
xhttp_port=$(sed -n 's/^port //p' "$work/xhttp-peer.out")
grpc_port=$(sed -n 's/^port //p' "$work/grpc-peer.out")

ours_xhttp=$(free_port)
ours_grpc=$(free_port)
cat > "$work/xhttp.json" <<JSON
{"outbound":{"type":"vless","server":"127.0.0.1","port":$xhttp_port,"uuid":"$id",
  "transport":{"type":"xhttp","path":"/bench","host":"bench.test"}},
 "route":{"rules":[{"type":"final","action":"proxy"}]},"localProxy":{"port":$ours_xhttp}}
JSON
cat > "$work/grpc.json" <<JSON
{"outbound":{"type":"vless","server":"127.0.0.1","port":$grpc_port,"uuid":"$id",
  "transport":{"type":"grpc","serviceName":"bench"}},
 "route":{"rules":[{"type":"final","action":"proxy"}]},"localProxy":{"port":$ours_grpc}}
JSON
for kind in xhttp grpc; do
  start_serve "$work/$kind.json" "$work/serve-$kind.log"
done
for p in $vless_port $xhttp_port $grpc_port $ours_xhttp $ours_grpc; do
  wait_port "$p" || { echo "port $p did not open"; tail "$work"/*.log; exit 1; }
done

url=http://127.0.0.1:$web_port/big.bin
want=$(sha256sum "$work/www/big.bin" | cut -d' ' -f1)
rate() { echo "scale=1; $size_mib / $1" | bc; }
x=$(measure "$ours_xhttp")
g=$(measure "$ours_grpc")
printf 'size %d MiB, best of %d\n' "$size_mib" "$runs"
printf '%-16s %12s %12s %7s\n' outbound "xHTTP MiB/s" "gRPC MiB/s" ratio
printf '%-16s %12s %12s %7s\n' "VLESS download" "$(rate "$x")" "$(rate "$g")" "$(echo "scale=2; $g / $x" | bc)"
