#!/usr/bin/env bash
# The WireGuard outbound as a user runs it: `vindleproxy serve` with its real
# defaults (stored settings under /var/lib and ~/.config, port 7890) in a
# mount and network namespace of this run's own, against wireguard-go in a
# second network namespace behind a veth pair (10.99.0.2 <-> 10.99.0.1).
# Behind the peer (10.0.0.1 on wg0): a socat echo, an HTTP server with a
# file and dnsmasq answering svc.test.
#
# Cases: 1 MiB each way to the echo; a file fetched by name through SOCKS5
# with the name resolved inside the tunnel (dnsmasq logs the query from
# 10.0.0.2); a pre-shared key; two outbounds to two peers alternated;
# AmneziaWG junk packets against the plain peer; a wrong server key gets no
# handshake; a bad key text is refused with the engine's error line.
#
#   wireguard_serve.sh VINDLEPROXY_BINARY
# Exit 77 when it cannot run here (not root, tools missing).
set -uo pipefail
# wireguard-go names its control socket after the interface in one folder
# shared by every namespace: each run takes names of its own.
WG0=wgs$$; WG1=wgt$$

BIN=${1:?usage: wireguard_serve.sh VINDLEPROXY_BINARY}
. "$(dirname "$0")/../../tests/serve_lib.sh"
for t in nsenter wireguard-go wg dnsmasq curl sha256sum; do
  command -v "$t" >/dev/null 2>&1 || skip "missing $t"
done
[ -c /dev/net/tun ] || skip "no /dev/net/tun"
serve_enter_namespace "$0" "$@"
serve_private_defaults
# wireguard-go's control sockets, private to this run.
mkdir -p /run/wireguard && mount -t tmpfs tmpfs /run/wireguard

# The peer's namespace (10.99.0.1 on wgs0). Background peers are started
# with nsenter itself (not the function S), so the recorded pid is the
# peer's own and cleanup ends it.
serve_peer_namespace wgc0 wgs0 99

wg genkey > "$WORK/s.key"
wg genkey > "$WORK/c.key"
wg genpsk > "$WORK/p.psk"
SPUB=$(wg pubkey < "$WORK/s.key")
CPUB=$(wg pubkey < "$WORK/c.key")
CKEY=$(cat "$WORK/c.key")
PSK=$(cat "$WORK/p.psk")

nsenter -t "$SPID" -n -- env WG_PROCESS_FOREGROUND=1 wireguard-go $WG0 >"$WORK/wireguard-go.log" 2>&1 &
PIDS+=($!)
# The link comes before the control socket: "wg set" in between would try the
# kernel's WireGuard and fail.
for _ in $(seq 50); do S ip link show $WG0 >/dev/null 2>&1 && [ -S /run/wireguard/$WG0.sock ] && break; sleep 0.1; done
S wg set $WG0 listen-port 51820 private-key "$WORK/s.key" peer "$CPUB" allowed-ips 10.0.0.2/32,fd00::2/128
S ip addr add 10.0.0.1/24 dev $WG0
S ip link set $WG0 mtu 1420 up

mkdir -p "$WORK/www"
head -c $((8 << 20)) /dev/urandom > "$WORK/www/big.bin"
WANT=$(sha256sum < "$WORK/www/big.bin" | cut -d' ' -f1)
nsenter -t "$SPID" -n -- socat -t 120 TCP-LISTEN:7000,bind=10.0.0.1,fork,reuseaddr EXEC:cat &
PIDS+=($!)
nsenter -t "$SPID" -n -- python3 -m http.server 80 --bind 10.0.0.1 --directory "$WORK/www" >"$WORK/http.log" 2>&1 &
PIDS+=($!)
nsenter -t "$SPID" -n -- dnsmasq --no-daemon --no-resolv --no-hosts --user=root --listen-address=10.0.0.1 --bind-interfaces \
  --address=/svc.test/10.0.0.1 --log-queries --log-facility="$WORK/dnsmasq.log" --pid-file="$WORK/dnsmasq.pid" &
PIDS+=($!)

start_serve() { serve_outbound "$1"; }
outbound() {  # server public key, extra members
  printf '{"type":"wireguard","server":"10.99.0.1","port":51820,"privateKey":"%s","publicKey":"%s","address":"10.0.0.2/32, fd00::2/128","dns":"10.0.0.1","mtu":1420%s}' \
    "$CKEY" "$1" "${2:-}"
}
handshakes() { S wg show $WG0 latest-handshakes | awk '{print $2}'; }

# 1. Data both ways, then a file by name (resolved inside the tunnel).
start_serve "$(outbound "$SPUB")"
got=$(timeout 90 python3 "$WORK/client.py" 7890 7000 10.0.0.1 2>&1)
check "1 MiB each way through wireguard-go ($got)" "$([ "$got" = ok ] && echo 0 || echo 1)"
[ "$(handshakes)" != 0 ]; check "the peer saw a handshake" $?
timeout 90 curl -sS --socks5-hostname 127.0.0.1:7890 -o "$WORK/got.bin" http://svc.test/big.bin
status=$?
[ "$status" = 0 ] || echo "curl ended with $status after $(stat -c %s "$WORK/got.bin" 2>/dev/null || echo 0) bytes"
sum=$(sha256sum < "$WORK/got.bin" 2>/dev/null | cut -d' ' -f1)
check "8 MiB file by name through SOCKS5" "$([ "$sum" = "$WANT" ] && echo 0 || echo 1)"
grep -q "query\[A\] svc.test from 10.0.0.2" "$WORK/dnsmasq.log"; check "the name was asked inside the tunnel" $?
grep -q "\[WG-NS\] tunnel established" "$WORK/serve.log"; check "the engine logged the tunnel up" $?
if grep -q "$CKEY" "$WORK/serve.log"; then check "no private key in the log" 1; else check "no private key in the log" 0; fi
[ "$FAILED" = 0 ] || tail -30 "$WORK/serve.log"
stop_serve

# 2. A pre-shared key on both sides.
S wg set $WG0 peer "$CPUB" preshared-key "$WORK/p.psk"
start_serve "$(outbound "$SPUB" ",\"presharedKey\":\"$PSK\"")"
got=$(timeout 90 python3 "$WORK/client.py" 7890 7000 10.0.0.1 2>&1)
check "1 MiB each way with a pre-shared key ($got)" "$([ "$got" = ok ] && echo 0 || echo 1)"
stop_serve

# 3. Two outbounds to two peers, alternated: each flow rides its own tunnel
# (a flow in the other's tunnel would be dropped by the peer's allowed IPs).
nsenter -t "$SPID" -n -- env WG_PROCESS_FOREGROUND=1 wireguard-go $WG1 >"$WORK/wireguard-go-1.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 50); do S ip link show $WG1 >/dev/null 2>&1 && break; sleep 0.1; done
wg genkey > "$WORK/s1.key"
SPUB1=$(wg pubkey < "$WORK/s1.key")
S wg set $WG1 listen-port 51821 private-key "$WORK/s1.key" peer "$CPUB" allowed-ips 10.0.1.2/32
S ip addr add 10.0.1.1/24 dev $WG1
S ip link set $WG1 mtu 1420 up
nsenter -t "$SPID" -n -- socat -t 120 TCP-LISTEN:7001,bind=10.0.1.1,fork,reuseaddr EXEC:cat &
PIDS+=($!)
S wg set $WG0 peer "$CPUB" preshared-key /dev/null
second=$(printf '{"type":"wireguard","tag":"second","server":"10.99.0.1","port":51821,"privateKey":"%s","publicKey":"%s","address":"10.0.1.2/32","mtu":1420}' "$CKEY" "$SPUB1")
printf '{"outbound":%s,"outbounds":[%s],"route":{"rules":[{"type":"destPort","value":"7001","action":"second"},{"type":"final","action":"proxy"}]},"localProxy":{"port":7890}}\n' \
  "$(outbound "$SPUB")" "$second" > "$WORK/two.json"
: >"$WORK/serve.log"  # emptied before the wait below reads it
"$BIN" serve --verbose --config "$WORK/two.json" >>"$WORK/serve.log" 2>&1 &
SERVE_PID=$!
PIDS+=($SERVE_PID)
wait_listening "$WORK/serve.log" 7890
alternated=0
for target in "7000 10.0.0.1" "7001 10.0.1.1" "7000 10.0.0.1" "7001 10.0.1.1"; do
  got=$(timeout 90 python3 "$WORK/client.py" 7890 $target 2>&1)
  [ "$got" = ok ] || { alternated=1; echo "  $target: $got"; }
done
check "two outbounds alternated, each through its own peer" $alternated
[ "$(S wg show $WG1 latest-handshakes | awk '{print $2}')" != 0 ]; check "the second peer saw its own handshake" $?
[ "$(grep -c "\[WG-NS\] device up" "$WORK/serve.log")" = 2 ]; check "two devices, one per outbound" $?
stop_serve

# 4. AmneziaWG junk only (standard headers): plain wireguard-go ignores the
# junk datagrams and completes the handshake.
S wg set $WG0 peer "$CPUB" preshared-key /dev/null
start_serve "$(outbound "$SPUB" ',"amneziawg":{"jc":3,"jmin":40,"jmax":70}')"
got=$(timeout 90 python3 "$WORK/client.py" 7890 7000 10.0.0.1 2>&1)
check "AmneziaWG junk interoperates with plain WireGuard ($got)" "$([ "$got" = ok ] && echo 0 || echo 1)"
grep -q "\[WG-NS\] AmneziaWG obfuscation on: Jc=3 Jmin=40 Jmax=70" "$WORK/serve.log"; check "the junk setting was used" $?
stop_serve

# 4b. The peer's AllowedIPs: an address they cover is carried; one outside
# them is refused at once, never sent to the peer.
start_serve "$(outbound "$SPUB" ',"allowed_ips":"10.0.0.0/24, fd00::/64"')"
got=$(timeout 90 python3 "$WORK/client.py" 7890 7000 10.0.0.1 2>&1)
check "an address inside the AllowedIPs is carried ($got)" "$([ "$got" = ok ] && echo 0 || echo 1)"
stop_serve
start_serve "$(outbound "$SPUB" ',"allowed_ips":"10.9.9.0/24"')"
timeout 20 python3 "$WORK/client.py" 7890 7000 10.0.0.1 >/dev/null 2>&1
# The engine's line may reach the log a moment after the client has ended.
for _ in $(seq 100); do
  grep -q "\[WG-NS\] 10.0.0.1:7000 is outside the peer's AllowedIPs" "$WORK/serve.log" && break
  sleep 0.1
done
grep -q "\[WG-NS\] 10.0.0.1:7000 is outside the peer's AllowedIPs" "$WORK/serve.log"
check "an address outside the AllowedIPs is refused" $?
stop_serve

# 5. The wrong server key: no handshake, the connection fails.
S wg set $WG0 peer "$CPUB" remove
S wg set $WG0 peer "$CPUB" allowed-ips 10.0.0.2/32
WRONG=$(wg genkey | wg pubkey)
start_serve "$(outbound "$WRONG")"
timeout 20 python3 "$WORK/client.py" 7890 7000 10.0.0.1 >/dev/null 2>&1
[ "$(handshakes)" = 0 ]; check "a wrong server key gets no handshake" $?
stop_serve

# 6. A key text that does not parse.
start_serve "$(outbound "not-a-key")"
timeout 10 python3 "$WORK/client.py" 7890 7000 10.0.0.1 >/dev/null 2>&1
grep -q "\[WG-NS\] error: new_tunnel failed (bad x25519 keys?)" "$WORK/serve.log"
check "a bad key text is refused" $?
stop_serve

exit $FAILED
