#!/usr/bin/env bash
# Throughput of one download through the OpenConnect outbound (engine,
# private lwIP stack, DTLS data plane) against Debian's openconnect client
# (its own TUN in a namespace of its own) on the same ocserv, and ours over
# DTLS against ours on CSTP only. Runs in a mount and network namespace of
# its own plus one for the server: nginx serves a file on 10.98.0.1 and ocserv
# listens on 4443 behind a veth. Each figure is the best of RUNS downloads.
# Usage: bench/scripts/openconnect_vs_openconnect_client.sh [BUILD_DIR] [SIZE_MIB] [RUNS]
set -uo pipefail
build=${1:-build-release}
size_mib=${2:-512}
runs=${3:-3}
. "$(dirname "$0")/lib.sh"
bench_enter_namespace 1500 "$0" "$@"
bench_setup "$build" unshare nsenter ip ocserv ocpasswd certtool openconnect nginx curl bc
chmod 755 "$work"
bench_private_defaults

bench_far_namespace ocbc0 10.98.0.2/24 ocbs0 10.98.0.1/24
SPID=$ns_pid
S() { nsenter -t "$SPID" -n -- "$@"; }

D=$work/oc
mkdir -p "$D"
certtool --generate-privkey --key-type=ecdsa --outfile "$D/ca.key" 2>/dev/null
printf 'cn = "Vindle bench CA"\nca\ncert_signing_key\nexpiration_days = 2\n' > "$D/ca.tmpl"
certtool --generate-self-signed --load-privkey "$D/ca.key" --template "$D/ca.tmpl" --outfile "$D/ca.pem" 2>/dev/null
certtool --generate-privkey --key-type=ecdsa --outfile "$D/server.key" 2>/dev/null
printf 'cn = "10.98.0.1"\nip_address = "10.98.0.1"\nip_address = "10.97.0.1"\ntls_www_server\nsigning_key\nexpiration_days = 2\n' > "$D/server.tmpl"
certtool --generate-certificate --load-privkey "$D/server.key" --load-ca-certificate "$D/ca.pem" \
  --load-ca-privkey "$D/ca.key" --template "$D/server.tmpl" --outfile "$D/server.pem" 2>/dev/null
printf 'pw\npw\n' | ocpasswd -c "$D/ocpasswd" u
OCSERV_PID=
start_ocserv() {  # udp-port line
  [ -n "$OCSERV_PID" ] && { kill "$OCSERV_PID" 2>/dev/null; wait "$OCSERV_PID" 2>/dev/null; }
  cat > "$D/ocserv.conf" <<CONF
auth = "plain[passwd=$D/ocpasswd]"
tcp-port = 4443
$1
server-cert = $D/server.pem
server-key = $D/server.key
socket-file = $D/ocserv-socket
use-occtl = false
pid-file = $D/ocserv.pid
isolate-workers = false
max-clients = 16
max-same-clients = 4
keepalive = 20
dpd = 30
try-mtu-discovery = false
device = vpnsbench
ipv4-network = 192.168.99.0/24
dtls-legacy = true
cisco-client-compat = true
CONF
  nsenter -t "$SPID" -n -- ocserv -f -c "$D/ocserv.conf" >"$work/ocserv.log" 2>&1 &
  OCSERV_PID=$!
  pids+=($OCSERV_PID)
  for _ in $(seq 50); do S ss -ltn 2>/dev/null | grep >/dev/null ':4443 ' && return 0; sleep 0.1; done
}

mkdir -p "$work/www"
head -c $((size_mib << 20)) /dev/urandom > "$work/www/big.bin"
chmod 644 "$work/www/big.bin"
start_nginx "$work" 8080 0.0.0.0 nsenter -t "$SPID" -n --
set_download 8080 192.168.99.1

export SSL_CERT_FILE=$D/ca.pem
printf '{"outbound":{"type":"openconnect","server":"10.98.0.1","port":4443,"username":"u","password":"pw"},"route":{"rules":[{"type":"final","action":"proxy"}]},"localProxy":{"port":7890},"logLevel":"info"}\n' \
  > "$work/engine.json"
ours() {  # log file
  "$bin" serve --config "$work/engine.json" >"$1" 2>&1 &
  local pid=$!
  wait_ports 7890
  # The first flow builds the tunnel (and DTLS); the measured ones ride it.
  curl -s -o /dev/null --socks5 127.0.0.1:7890 http://192.168.99.1:8080/ >/dev/null 2>&1
  sleep 1
  measure 7890
  kill "$pid"
  wait "$pid" 2>/dev/null
}

start_ocserv "udp-port = 4443"
dtls=$(ours "$work/serve-dtls.log")
grep -q "\[OC-DTLS\] handshake complete" "$work/serve-dtls.log" || echo "note: our DTLS did not come up"

# The reference client in a namespace of its own, with its own TUN.
unshare -n sleep 1500 &
CPID=$!
pids+=($CPID)
bench_await_own_namespace "$CPID"
C() { nsenter -t "$CPID" -n -- "$@"; }
ip link add ocrc0 type veth peer name ocrs0
ip link set ocrc0 netns "$CPID"
ip link set ocrs0 netns "$SPID"
C ip link set lo up
C ip addr add 10.97.0.2/24 dev ocrc0
C ip link set ocrc0 up
S ip addr add 10.97.0.1/24 dev ocrs0
S ip link set ocrs0 up
printf 'pw\n' | nsenter -t "$CPID" -n -- openconnect --passwd-on-stdin --user=u --cafile="$D/ca.pem" \
  --script=/bin/true --interface=ocref0 https://10.97.0.1:4443 >"$work/openconnect.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q "Configured as" "$work/openconnect.log" && break; sleep 0.1; done
sleep 2
addr=$(grep -o "Configured as [0-9.]*" "$work/openconnect.log" | awk '{print $3}')
[ -n "$addr" ] || { echo "the reference client did not connect:"; tail -15 "$work/openconnect.log"; }
C ip addr add "$addr/32" dev ocref0
C ip link set ocref0 up
C ip route add 192.168.99.0/24 dev ocref0
ref=$(C bash -c "$(declare -f measure); runs=$runs url=$url want=$want; measure ''")
grep -q "DTLS" "$work/openconnect.log" || echo "note: the reference client stayed on TLS"

start_ocserv ""
cstp=$(ours "$work/serve-cstp.log")
echo "download $size_mib MiB: ours over DTLS $(rate "$dtls") MiB/s, openconnect client $(rate "$ref") MiB/s, ratio $(ratio "$dtls" "$ref")"
echo "download $size_mib MiB: ours over DTLS $(rate "$dtls") MiB/s, ours on CSTP $(rate "$cstp") MiB/s, ratio $(ratio "$dtls" "$cstp")"
