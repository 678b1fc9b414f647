#!/usr/bin/env bash
# DNS answers per second: dnsperf against the engine's fake-IP answers through
# the tunnel lab, and against dnsmasq and single-threaded unbound (local zone)
# on the same machine without the tunnel. Needs root (network namespaces),
# dnsperf and unbound (scripts/install-deps.sh).
# Usage: bench/scripts/dns_answer_rate.sh [BUILD_DIR] [SECONDS] [NAMES]
set -euo pipefail
build=${1:-build-release}
export DNS_BENCH_SECONDS=${2:-10}
export DNS_BENCH_NAMES=${3:-400}
bin=$build/bin/vindle-lab-engine
[ -x "$bin" ] || { echo "no $bin: build first (cmake --preset release -DVINDLE_BUILD_TESTS=ON && cmake --build --preset release --target vindle-lab-engine)"; exit 1; }
command -v dnsperf >/dev/null || { echo "dnsperf is not installed (scripts/install-deps.sh)"; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../../tests/lab/tunnel_lab.sh" "$bin" dnsbench
