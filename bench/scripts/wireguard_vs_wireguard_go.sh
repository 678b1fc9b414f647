#!/usr/bin/env bash
# Throughput of one download through the WireGuard outbound (engine, private
# lwIP stack, wireguard-go peer) against wireguard-go <-> wireguard-go over the
# same veth. Runs in a mount and network namespace of its own plus one for
# the peer: nginx serves a file on 10.0.0.1 behind the peer's wg0; our side is
# `vindleproxy serve` (downloads through its SOCKS5 port), the reference is a
# second wireguard-go on the client side (downloads straight to 10.0.0.1).
# Each figure is the best of RUNS downloads; the ratio is ours / reference.
# Usage: bench/scripts/wireguard_vs_wireguard_go.sh [BUILD_DIR] [SIZE_MIB] [RUNS]
set -uo pipefail
build=${1:-build-release}
size_mib=${2:-256}
runs=${3:-3}
BIN=$(cd "$build" && pwd)/bin/vindleproxy
[ -x "$BIN" ] || { echo "no $BIN"; exit 1; }
for t in unshare nsenter ip wireguard-go wg nginx curl python3; do
  command -v "$t" >/dev/null 2>&1 || { echo "missing $t"; exit 1; }
done

if [ "${VINDLE_WG_BENCH_INSIDE:-}" != 1 ]; then
  export VINDLE_WG_BENCH_INSIDE=1
  exec timeout 900 unshare -m -n --propagation private "$0" "$@"
fi

WORK=$(mktemp -d /tmp/vindle-wg-bench.XXXXXX)
chmod 755 "$WORK"
PIDS=()
SPID=
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  [ -n "$SPID" ] && kill "$SPID" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

ip link set lo up
mount -t tmpfs tmpfs /var/lib
mkdir -p /run/wireguard && mount -t tmpfs tmpfs /run/wireguard
mkdir -p "$WORK/home"
mount -t tmpfs tmpfs "${HOME:-/root}" 2>/dev/null || export HOME="$WORK/home"

unshare -n sleep 900 &
SPID=$!
sleep 0.2
S() { nsenter -t "$SPID" -n -- "$@"; }
ip link add wgbc0 type veth peer name wgbs0
ip link set wgbs0 netns "$SPID"
ip addr add 10.99.0.2/24 dev wgbc0
ip link set wgbc0 up
S ip link set lo up
S ip addr add 10.99.0.1/24 dev wgbs0
S ip link set wgbs0 up

umask 077
wg genkey > "$WORK/s.key"; wg genkey > "$WORK/ours.key"; wg genkey > "$WORK/ref.key"
SPUB=$(wg pubkey < "$WORK/s.key")
nsenter -t "$SPID" -n -- env WG_PROCESS_FOREGROUND=1 wireguard-go wg0 >/dev/null 2>&1 & PIDS+=($!)
env WG_PROCESS_FOREGROUND=1 wireguard-go wgref >/dev/null 2>&1 & PIDS+=($!)
for _ in $(seq 50); do S ip link show wg0 >/dev/null 2>&1 && ip link show wgref >/dev/null 2>&1 && break; sleep 0.1; done
S wg set wg0 listen-port 51820 private-key "$WORK/s.key" \
  peer "$(wg pubkey < "$WORK/ours.key")" allowed-ips 10.0.0.2/32 \
  peer "$(wg pubkey < "$WORK/ref.key")" allowed-ips 10.0.0.3/32
S ip addr add 10.0.0.1/24 dev wg0
S ip link set wg0 mtu 1420 up
wg set wgref private-key "$WORK/ref.key" peer "$SPUB" endpoint 10.99.0.1:51820 allowed-ips 10.0.0.1/32
ip addr add 10.0.0.3/32 dev wgref
ip link set wgref mtu 1420 up
ip route add 10.0.0.1/32 dev wgref
umask 022

mkdir -p "$WORK/www" "$WORK/nginx"
head -c $((size_mib << 20)) /dev/urandom > "$WORK/www/big.bin"
chmod 644 "$WORK/www/big.bin"
cat > "$WORK/nginx/nginx.conf" <<EOF
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events {}
http {
  access_log off;
  sendfile on;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  server { listen 10.0.0.1:80; root $WORK/www; }
}
EOF
nsenter -t "$SPID" -n -- nginx -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" & PIDS+=($!)

printf '{"outbound":{"type":"wireguard","server":"10.99.0.1","port":51820,"privateKey":"%s","publicKey":"%s","address":"10.0.0.2/32","mtu":1420},"route":{"rules":[{"type":"final","action":"proxy"}]},"localProxy":{"port":7890},"logLevel":"warning"}\n' \
  "$(cat "$WORK/ours.key")" "$SPUB" > "$WORK/engine.json"
"$BIN" serve --config "$WORK/engine.json" >"$WORK/serve.log" 2>&1 & PIDS+=($!)
for _ in $(seq 100); do grep -q "listening on 127.0.0.1:7890" "$WORK/serve.log" && break; sleep 0.1; done
sleep 1

best() {  # curl arguments...
  local b=0 v
  for _ in $(seq "$runs"); do
    v=$(timeout 300 curl -s -o /dev/null -w '%{speed_download}' "$@") || v=0
    b=$(python3 -c "print(max($b, $v))")
  done
  echo "$b"
}
ours=$(best --socks5 127.0.0.1:7890 http://10.0.0.1/big.bin)
ref=$(best http://10.0.0.1/big.bin)
python3 -c "
o=$ours; r=$ref
print(f'download {$size_mib} MiB: WireGuard outbound {o/1e6:.1f} MB/s, wireguard-go {r/1e6:.1f} MB/s, ratio {o/r if r else 0:.2f}')"
