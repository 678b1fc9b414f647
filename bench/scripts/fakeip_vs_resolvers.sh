#!/usr/bin/env bash
# Answers per second of the fake-IP DNS server (its UDP attachment) beside
# dnsmasq answering every name with one address and single-threaded unbound
# redirecting every name: dnsperf, one client, one thread, 100,000 distinct
# names, on loopback ports of this run.
# Usage: bench/scripts/fakeip_vs_resolvers.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
build=${1:-build-release}
seconds=${2:-10}
bin=$build/bin/vindle-fakeip-dns
[ -x "$bin" ] || { echo "no $bin: cmake --preset release && cmake --build --preset release --target vindle-fakeip-dns"; exit 1; }
for tool in dnsperf dnsmasq unbound; do
  command -v $tool >/dev/null || [ -x /usr/sbin/$tool ] || { echo "$tool is not installed (scripts/install-deps.sh)"; exit 1; }
done
work=$(mktemp -d /tmp/vindle-fakeip-bench-XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

free_port() { python3 -c 'import socket;s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM);s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }
for i in $(seq 1 100000); do echo "n$i.bench.test A"; done > "$work/names"

rate() {  # port -> answers per second
  dnsperf -s 127.0.0.1 -p "$1" -d "$work/names" -c 1 -T 1 -l "$seconds" 2>/dev/null |
    awk '/Queries per second/ {print $4}'
}
wait_udp() { for _ in $(seq 1 100); do dig +time=1 +tries=1 -p "$1" @127.0.0.1 warm.test A >/dev/null 2>&1 && return 0; sleep 0.05; done; return 1; }

p_fake=$(free_port)
"$bin" 127.0.0.1 "$p_fake" > "$work/fake.log" & pids+=($!)
p_dnsmasq=$(free_port)
/usr/sbin/dnsmasq --keep-in-foreground --no-resolv --no-hosts --bind-interfaces --listen-address=127.0.0.1 \
  --port="$p_dnsmasq" --user=root --pid-file= --address=/#/198.18.0.1 --cache-size=0 & pids+=($!)
p_unbound=$(free_port)
cat > "$work/unbound.conf" <<CONF
server:
  interface: 127.0.0.1@$p_unbound
  port: $p_unbound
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
/usr/sbin/unbound -d -c "$work/unbound.conf" > "$work/unbound.log" 2>&1 & pids+=($!)
for p in "$p_fake" "$p_dnsmasq" "$p_unbound"; do wait_udp "$p" || { echo "a server on port $p did not answer"; exit 1; }; done

fake=$(rate "$p_fake"); dnsmasq=$(rate "$p_dnsmasq"); unbound=$(rate "$p_unbound")
printf 'fake-IP server  %12s answers/s\ndnsmasq         %12s answers/s\nunbound (1 thr) %12s answers/s\n' \
  "$fake" "$dnsmasq" "$unbound"
awk -v f="$fake" -v d="$dnsmasq" -v u="$unbound" 'BEGIN {
  printf "fake-IP / dnsmasq %.2f\nfake-IP / unbound %.2f\n", f / d, f / u }'
