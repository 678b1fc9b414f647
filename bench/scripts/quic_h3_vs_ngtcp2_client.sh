#!/usr/bin/env bash
# HTTP/3 download goodput of the engine's QUIC transport (with nghttp3 on
# top) against ngtcp2's own example client, both from ngtcp2's example server
# on loopback; the ratio is ours / theirs (target at least 0.7). Then the
# single-flow goodput of Hysteria 2 through the in-test server (no peer
# client to compare with). Each figure is the best of RUNS.
# Usage: bench/scripts/quic_h3_vs_ngtcp2_client.sh [BUILD_DIR] [SIZE_MIB] [RUNS]
set -euo pipefail
build=${1:-build-release}
size_mib=${2:-512}
runs=${3:-3}
bin=$build/bin/vindle-quic-bench
[ -x "$bin" ] || bin=$build/bench/vindle-quic-bench
[ -x "$bin" ] || { echo "no vindle-quic-bench in $build: build first (cmake --preset release && cmake --build --preset release)"; exit 1; }
for t in gtlsserver gtlsclient openssl python3 bc; do
  command -v "$t" >/dev/null || [ -x "/usr/sbin/$t" ] || { echo "$t is not installed (scripts/install-deps.sh)"; exit 1; }
done
server=$(command -v gtlsserver || echo /usr/sbin/gtlsserver)

. "$(dirname "$0")/lib.sh"
bench_scratch

mkdir -p "$work/www" "$work/down"
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$work/www/big.bin"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
  -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1
port=$(free_port)
"$server" -q -d "$work/www" 127.0.0.1 "$port" "$work/key.pem" "$work/cert.pem" >"$work/server.log" 2>&1 & pids+=($!)
sleep 0.5
bytes=$((size_mib * 1024 * 1024))

best_ours=0
for _ in $(seq "$runs"); do
  read -r got secs status < <("$bin" h3 127.0.0.1 "$port" /big.bin "$work/cert.pem")
  [ "$got" = "$bytes" ] || { echo "ours: got $got of $bytes bytes (status $status)"; exit 1; }
  rate=$(echo "scale=1; $bytes / $secs / 1048576" | bc)
  [ "$(echo "$rate > $best_ours" | bc)" = 1 ] && best_ours=$rate
done

best_theirs=0
for _ in $(seq "$runs"); do
  rm -f "$work/down/big.bin"
  start=$(date +%s.%N)
  gtlsclient -q --exit-on-all-streams-close --download "$work/down" \
    127.0.0.1 "$port" "https://127.0.0.1:$port/big.bin" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  got=$(stat -c %s "$work/down/big.bin" 2>/dev/null || echo 0)
  [ "$got" = "$bytes" ] || { echo "ngtcp2 client: got $got of $bytes bytes"; exit 1; }
  rate=$(echo "scale=1; $bytes / ($end - $start) / 1048576" | bc)
  [ "$(echo "$rate > $best_theirs" | bc)" = 1 ] && best_theirs=$rate
done

echo "HTTP/3 GET of $size_mib MiB: ours $best_ours MiB/s, ngtcp2 example client $best_theirs MiB/s," \
     "ratio $(echo "scale=2; $best_ours / $best_theirs" | bc)"

read -r got secs < <("$bin" hy2 "$size_mib")
echo "Hysteria 2 single flow, $size_mib MiB through the in-test server: $(echo "scale=1; $got / $secs / 1048576" | bc) MiB/s"
