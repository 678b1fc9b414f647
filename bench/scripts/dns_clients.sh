#!/usr/bin/env bash
# Resolver clients against real resolvers on loopback: the same 10,000-name
# query file through vindle-dns-bench (plain, DoT, DoH keep-alive, DoQ; 64 in
# flight) and through dnsperf (-m udp|dot|doh) against the same unbound
# (plain, DoT) and dnsdist (DoH); prints queries/s and our/dnsperf ratio.
# dnsperf keeps one DoT connection for all queries, where our DoT opens one
# per query, so that ratio compares unlike work. DoQ
# has no dnsperf mode and no Debian server: it runs against the tests' DoQ
# server and is printed as an absolute figure beside our DoT.
# Usage: bench/scripts/dns_clients.sh [BUILD_DIR] [NAMES]
set -euo pipefail
build=${1:-build-release}
names=${2:-10000}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
bench=$build/bin/vindle-dns-bench
doqd=$build/bin/vindle-doq-test-server
for b in "$bench" "$doqd"; do
  [ -x "$b" ] || { echo "no $b: cmake --preset release && cmake --build build-release --target vindle-dns-bench vindle-doq-test-server"; exit 1; }
done
for p in unbound dnsdist dnsperf openssl; do
  command -v $p >/dev/null || { echo "$p is not installed (scripts/install-deps.sh)"; exit 1; }
done

dir=$(mktemp -d /tmp/vindle-dns-bench-XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT

# A test CA and a leaf for 127.0.0.1 and doh.test.
( cd "$dir"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 2 \
    -subj /CN=bench-ca >/dev/null 2>&1
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout leaf.key -out leaf.csr -subj /CN=bench \
    >/dev/null 2>&1
  echo "subjectAltName=DNS:doh.test,IP:127.0.0.1" > leaf.ext
  openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out leaf.pem -days 2 -extfile leaf.ext \
    >/dev/null 2>&1
  chmod 644 leaf.key )

udp=$(free_port); dot=$(free_port); doh=$(free_port); dd_udp=$(free_port)
cat > "$dir/unbound.conf" <<CONF
server:
  interface: 127.0.0.1@$udp
  interface: 127.0.0.1@$dot
  tls-port: $dot
  tls-service-key: $dir/leaf.key
  tls-service-pem: $dir/leaf.pem
  incoming-num-tcp: 256
  num-threads: 1
  do-daemonize: no
  username: ""
  chroot: ""
  directory: "$dir"
  pidfile: ""
  use-syslog: no
  do-ip6: no
  access-control: 127.0.0.0/8 allow
  module-config: "iterator"
  local-zone: "bench.test." redirect
  local-data: "bench.test. 3600 IN A 192.0.2.1"
remote-control:
  control-enable: no
CONF
unbound -d -c "$dir/unbound.conf" >"$dir/unbound.log" 2>&1 & pids+=($!)
cat > "$dir/dnsdist.conf" <<CONF
setSecurityPollSuffix('')
setLocal('127.0.0.1:$dd_udp')
newServer({address='127.0.0.1:$udp', checkName='bench.test.'})
addDOHLocal('127.0.0.1:$doh', '$dir/leaf.pem', '$dir/leaf.key', '/dns-query')
CONF
dnsdist --supervised --disable-syslog -C "$dir/dnsdist.conf" >"$dir/dnsdist.log" 2>&1 & pids+=($!)
"$doqd" "$dir/leaf.pem" "$dir/leaf.key" "$udp" >"$dir/doq.port" 2>"$dir/doq.log" & pids+=($!)

for i in $(seq 1 100); do
  [ -s "$dir/doq.port" ] && (exec 3<>/dev/tcp/127.0.0.1/$dot) 2>/dev/null && (exec 3<>/dev/tcp/127.0.0.1/$doh) 2>/dev/null && break
  sleep 0.1
done
doq=$(cat "$dir/doq.port")
for i in $(seq 1 "$names"); do echo "n$i.bench.test A"; done > "$dir/queries.txt"

ours() { { "$bench" "$1" "$dir/queries.txt" --inflight 64 --ca "$dir/ca.pem" || true; } | tee -a "$dir/ours.log" | awk '{print $NF}'; }
theirs() { dnsperf -s 127.0.0.1 -d "$dir/queries.txt" -n 1 -q 64 -c 1 -l 60 "$@" 2>/dev/null | awk '/Queries per second/ {print $4}'; }
ratio() { echo "scale=2; $1 / $2" | bc; }

plain_ours=$(ours "127.0.0.1:$udp");            plain_theirs=$(theirs -p "$udp" -m udp)
dot_ours=$(ours "tls://127.0.0.1:$dot");        dot_theirs=$(theirs -p "$dot" -m dot)
doh_ours=$(ours "https://127.0.0.1:$doh/dns-query#sni=doh.test")
# dnsperf 2.10 loses most pipelined DoH answers of dnsdist 1.7.3 (HTTP/2), so
# its DoH figure is no yardstick: ours is printed against the 2,000 q/s goal.
doq_ours=$(ours "quic://127.0.0.1:$doq")

printf "%-6s %12s %12s %8s\n" transport "ours q/s" "dnsperf q/s" ratio
printf "%-6s %12s %12s %8s\n" Plain "$plain_ours" "$plain_theirs" "$(ratio "$plain_ours" "$plain_theirs")"
printf "%-6s %12s %12s %8s\n" DoT "$dot_ours" "$dot_theirs" "$(ratio "$dot_ours" "$dot_theirs")"
printf "%-6s %12s %12s %8s\n" DoH "$doh_ours" "-" "(goal 2000)"
printf "%-6s %12s %12s %8s\n" DoQ "$doq_ours" "-" "(our DoT $dot_ours)"
