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
. "$(dirname "$0")/lib.sh"
bench_enter_namespace 900 "$0" "$@"
bench_setup "$build" unshare nsenter ip wireguard-go wg nginx curl bc
chmod 755 "$work"
bench_private_defaults
mkdir -p /run/wireguard && mount -t tmpfs tmpfs /run/wireguard

bench_far_namespace wgbc0 10.99.0.2/24 wgbs0 10.99.0.1/24
SPID=$ns_pid
S() { nsenter -t "$SPID" -n -- "$@"; }

umask 077
wg genkey > "$work/s.key"; wg genkey > "$work/ours.key"; wg genkey > "$work/ref.key"
SPUB=$(wg pubkey < "$work/s.key")
nsenter -t "$SPID" -n -- env WG_PROCESS_FOREGROUND=1 wireguard-go wg0 >/dev/null 2>&1 & pids+=($!)
env WG_PROCESS_FOREGROUND=1 wireguard-go wgref >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 50); do S ip link show wg0 >/dev/null 2>&1 && ip link show wgref >/dev/null 2>&1 && [ -S /run/wireguard/wg0.sock ] && [ -S /run/wireguard/wgref.sock ] && break; sleep 0.1; done
S wg set wg0 listen-port 51820 private-key "$work/s.key" \
  peer "$(wg pubkey < "$work/ours.key")" allowed-ips 10.0.0.2/32 \
  peer "$(wg pubkey < "$work/ref.key")" allowed-ips 10.0.0.3/32
S ip addr add 10.0.0.1/24 dev wg0
S ip link set wg0 mtu 1420 up
wg set wgref private-key "$work/ref.key" peer "$SPUB" endpoint 10.99.0.1:51820 allowed-ips 10.0.0.1/32
ip addr add 10.0.0.3/32 dev wgref
ip link set wgref mtu 1420 up
ip route add 10.0.0.1/32 dev wgref
umask 022

mkdir -p "$work/www"
head -c $((size_mib << 20)) /dev/urandom > "$work/www/big.bin"
chmod 644 "$work/www/big.bin"
start_nginx "$work" 80 10.0.0.1 nsenter -t "$SPID" -n --
set_download 80 10.0.0.1

printf '{"outbound":{"type":"wireguard","server":"10.99.0.1","port":51820,"privateKey":"%s","publicKey":"%s","address":"10.0.0.2/32","mtu":1420},"route":{"rules":[{"type":"final","action":"proxy"}]},"localProxy":{"port":7890},"logLevel":"warning"}\n' \
  "$(cat "$work/ours.key")" "$SPUB" > "$work/engine.json"
"$bin" serve --config "$work/engine.json" >"$work/serve.log" 2>&1 & pids+=($!)
wait_ports 7890
sleep 1

ours=$(measure 7890)
ref=$(measure "")
echo "download $size_mib MiB: WireGuard outbound $(rate "$ours") MiB/s, wireguard-go $(rate "$ref") MiB/s, ratio $(ratio "$ours" "$ref")"
