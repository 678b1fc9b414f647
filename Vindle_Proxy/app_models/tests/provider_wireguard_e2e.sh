#!/usr/bin/env bash
# A WireGuard server saved by the Mullvad sign-in screen carries traffic. The
# screen's model signs in against a loopback vendor mock whose one relay is a
# wireguard-go peer in a network namespace of this run's own (behind a veth
# pair, 10.99.0.2 <-> 10.99.0.1), adds it and saves it in the real server
# repository; then `vindleproxy serve --server ID` with the real defaults
# sends 1 MiB each way to an echo behind the peer.
#
#   provider_wireguard_e2e.sh MULLVAD_FLOW_MOCK VINDLEPROXY_BINARY
# Exit 77 when it cannot run here (not root, tools missing).
set -uo pipefail
# wireguard-go names its control socket after the interface.
WG0=wgm$$

FLOW=${1:?usage: provider_wireguard_e2e.sh MULLVAD_FLOW_MOCK VINDLEPROXY_BINARY}
BIN=${2:?usage: provider_wireguard_e2e.sh MULLVAD_FLOW_MOCK VINDLEPROXY_BINARY}
. "$(dirname "$0")/../../../vindlecore/tests/serve_lib.sh"
for t in nsenter wireguard-go wg; do
  command -v "$t" >/dev/null 2>&1 || skip "missing $t"
done
[ -c /dev/net/tun ] || skip "no /dev/net/tun"
serve_enter_namespace "$0" "$@"
serve_private_defaults
mkdir -p /run/wireguard && mount -t tmpfs tmpfs /run/wireguard

serve_peer_namespace wgc0 wgs0 99

wg genkey > "$WORK/s.key"
SPUB=$(wg pubkey < "$WORK/s.key")
nsenter -t "$SPID" -n -- env WG_PROCESS_FOREGROUND=1 wireguard-go $WG0 >"$WORK/wireguard-go.log" 2>&1 &
PIDS+=($!)
# The link comes before the control socket: "wg set" in between would try the
# kernel's WireGuard and fail.
for _ in $(seq 50); do S ip link show $WG0 >/dev/null 2>&1 && [ -S /run/wireguard/$WG0.sock ] && break; sleep 0.1; done
S wg set $WG0 listen-port 51820 private-key "$WORK/s.key"
S ip addr add 10.0.0.1/24 dev $WG0
S ip link set $WG0 mtu 1420 up
# The echo listens on a public-looking address (the default rules send
# private ones direct), reached only through the tunnel.
S ip addr add 198.51.100.1/32 dev lo
nsenter -t "$SPID" -n -- socat -t 120 TCP-LISTEN:7000,bind=198.51.100.1,fork,reuseaddr EXEC:cat &
PIDS+=($!)

# The screen's flow: sign in, add the relay, save it.
out=$(timeout 120 "$FLOW" 10.99.0.1 "$SPUB" 10.0.0.2/32 10.0.0.1 2>"$WORK/flow.log")
check "the Mullvad flow saved a server" $?
[ "$FAILED" = 0 ] || { cat "$WORK/flow.log"; exit 1; }
ID=$(printf '%s' "$out" | python3 -c 'import json,sys; print(json.load(sys.stdin)["server"])')
CPUB=$(printf '%s' "$out" | python3 -c 'import json,sys; print(json.load(sys.stdin)["pubkey"])')
# What the vendor does on the device's registration: admit its key.
S wg set $WG0 peer "$CPUB" allowed-ips 10.0.0.2/32

serve_start --server "$ID"
check "serve starts with the saved server" $?
got=$(timeout 90 python3 "$WORK/client.py" 7890 7000 198.51.100.1 2>&1)
check "1 MiB each way through wireguard-go ($got)" "$([ "$got" = ok ] && echo 0 || echo 1)"
hs=$(S wg show $WG0 latest-handshakes | awk '{print $2}')
[ -n "$hs" ] && [ "$hs" != 0 ]
check "the peer saw a handshake from the device's key" $?
[ "$FAILED" = 0 ] || tail -30 "$WORK/serve.log"
stop_serve
exit $FAILED
