#!/usr/bin/env bash
# Tunnel benchmarks in the lab's namespaces (root): iperf3 through the TUN with
# DIRECT against the bare veth, both directions; 32 MiB HTTP downloads through
# the TUN by outbound (DIRECT, Shadowsocks to ss-server, SOCKS5 to microsocks);
# and the engine's resident memory with 1,000 idle TCP flows. Release build first:
#   cmake --preset release && cmake --build build-release --target vindle-lab-engine
# Usage: bench/scripts/tunnel_bench.sh [BUILD_DIR]
#   BENCH_SECONDS (default 5) per iperf3 run, BENCH_FLOWS (default 1000);
#   BENCH_MODE=httpbench for the downloads alone.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build-release}
bin=$build/bin/vindle-lab-engine
[ -x "$bin" ] || { echo "no $bin: build it first (see the top of this script)"; exit 1; }
exec "$here/tests/lab/tunnel_lab.sh" "$bin" "${BENCH_MODE:-bench}"
