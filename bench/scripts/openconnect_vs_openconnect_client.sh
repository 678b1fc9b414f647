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
BIN=$(cd "$build" && pwd)/bin/vindleproxy
[ -x "$BIN" ] || { echo "no $BIN"; exit 1; }
for t in unshare nsenter ip ocserv ocpasswd certtool openconnect nginx curl python3; do
  command -v "$t" >/dev/null 2>&1 || { echo "missing $t"; exit 1; }
done

if [ "${VINDLE_OC_BENCH_INSIDE:-}" != 1 ]; then
  export VINDLE_OC_BENCH_INSIDE=1
  exec timeout 1500 unshare -m -n --propagation private "$0" "$@"
fi

WORK=$(mktemp -d /tmp/vindle-oc-bench.XXXXXX)
chmod 755 "$WORK"
PIDS=()
SPID=
CPID=
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  [ -n "$SPID" ] && kill "$SPID" 2>/dev/null
  [ -n "$CPID" ] && kill "$CPID" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

ip link set lo up
mount -t tmpfs tmpfs /var/lib
mkdir -p "$WORK/home"
mount -t tmpfs tmpfs "${HOME:-/root}" 2>/dev/null || export HOME="$WORK/home"

unshare -n sleep 1500 &
SPID=$!
sleep 0.2
S() { nsenter -t "$SPID" -n -- "$@"; }
ip link add ocbc0 type veth peer name ocbs0
ip link set ocbs0 netns "$SPID"
ip addr add 10.98.0.2/24 dev ocbc0
ip link set ocbc0 up
S ip link set lo up
S ip addr add 10.98.0.1/24 dev ocbs0
S ip link set ocbs0 up

D=$WORK/oc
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
  nsenter -t "$SPID" -n -- ocserv -f -c "$D/ocserv.conf" >"$WORK/ocserv.log" 2>&1 &
  OCSERV_PID=$!
  PIDS+=($OCSERV_PID)
  for _ in $(seq 50); do S ss -ltn 2>/dev/null | grep -q ':4443 ' && return 0; sleep 0.1; done
}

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
  server { listen 0.0.0.0:8080; root $WORK/www; }
}
EOF
nsenter -t "$SPID" -n -- nginx -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" & PIDS+=($!)

best() {  # curl arguments...
  local b=0 v
  for _ in $(seq "$runs"); do
    v=$(timeout 600 curl -s -o /dev/null -w '%{speed_download}' "$@") || v=0
    b=$(python3 -c "print(max($b, $v))")
  done
  echo "$b"
}
export SSL_CERT_FILE=$D/ca.pem
printf '{"outbound":{"type":"openconnect","server":"10.98.0.1","port":4443,"username":"u","password":"pw"},"route":{"rules":[{"type":"final","action":"proxy"}]},"localProxy":{"port":7890},"logLevel":"info"}\n' \
  > "$WORK/engine.json"
ours() {  # log file
  "$BIN" serve --config "$WORK/engine.json" >"$1" 2>&1 &
  local pid=$!
  for _ in $(seq 100); do grep -q "listening on 127.0.0.1:7890" "$1" && break; sleep 0.1; done
  # The first flow builds the tunnel (and DTLS); the measured ones ride it.
  curl -s -o /dev/null --socks5 127.0.0.1:7890 http://192.168.99.1:8080/ >/dev/null 2>&1
  sleep 1
  best --socks5 127.0.0.1:7890 http://192.168.99.1:8080/big.bin
  kill "$pid"
  wait "$pid" 2>/dev/null
}

start_ocserv "udp-port = 4443"
dtls=$(ours "$WORK/serve-dtls.log")
grep -q "\[OC-DTLS\] handshake complete" "$WORK/serve-dtls.log" || echo "note: our DTLS did not come up"

# The reference client in a namespace of its own, with its own TUN.
unshare -n sleep 1500 &
CPID=$!
sleep 0.2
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
  --script=/bin/true --interface=ocref0 https://10.97.0.1:4443 >"$WORK/openconnect.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do grep -q "Configured as" "$WORK/openconnect.log" && break; sleep 0.1; done
sleep 2
addr=$(grep -o "Configured as [0-9.]*" "$WORK/openconnect.log" | awk '{print $3}')
[ -n "$addr" ] || { echo "the reference client did not connect:"; tail -15 "$WORK/openconnect.log"; }
C ip addr add "$addr/32" dev ocref0
C ip link set ocref0 up
C ip route add 192.168.99.0/24 dev ocref0
ref=$(C bash -c "$(declare -f best); runs=$runs; best http://192.168.99.1:8080/big.bin")
grep -q "DTLS" "$WORK/openconnect.log" || echo "note: the reference client stayed on TLS"

start_ocserv ""
cstp=$(ours "$WORK/serve-cstp.log")
python3 -c "
d=$dtls; r=$ref; c=$cstp
print(f'download $size_mib MiB: ours over DTLS {d/1e6:.1f} MB/s, openconnect client {r/1e6:.1f} MB/s, ratio {d/r if r else 0:.2f}')
print(f'download $size_mib MiB: ours over DTLS {d/1e6:.1f} MB/s, ours on CSTP {c/1e6:.1f} MB/s, ratio {d/c if c else 0:.2f}')"
