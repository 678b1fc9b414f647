#!/usr/bin/env bash
# The OpenConnect outbound as a user runs it: `vindleproxy serve` with its
# real defaults (stored settings under /var/lib and ~/.config, port 7890) in
# a mount and network namespace of this run's own, against ocserv in a
# second network namespace behind a veth pair (10.98.0.2 <-> 10.98.0.1),
# with password authentication and a certificate from a test CA that only
# this run trusts (SSL_CERT_FILE). Behind ocserv: an HTTP server with a
# file, reached from the address ocserv assigned.
#
# Cases: a file fetched through SOCKS5 (its bytes and the client address the
# web server saw); a second flow rides the same tunnel; a name resolved by
# the pushed name server through the tunnel; the data plane on DTLS; a
# disconnect from the server ends the tunnel and the next flow builds a new
# one; a wrong password is refused with ocserv's answer and leaves the
# password out of the log; an untrusted certificate fails the TLS
# handshake; the DTLS variants (PSK negotiation off, no UDP port, no answer
# on UDP).
#
#   openconnect_serve.sh VINDLEPROXY_BINARY
# Exit 77 when it cannot run here (not root, tools missing).
set -uo pipefail

BIN=${1:?usage: openconnect_serve.sh VINDLEPROXY_BINARY}
. "$(dirname "$0")/../../tests/serve_lib.sh"
for t in nsenter ocserv ocpasswd occtl certtool dnsmasq curl sha256sum; do
  command -v "$t" >/dev/null 2>&1 || skip "missing $t"
done
[ -c /dev/net/tun ] || skip "no /dev/net/tun"
serve_enter_namespace "$0" "$@"
serve_private_defaults
RUN_ID=oc$$

# The server's namespace (10.98.0.1 on ocs0).
serve_peer_namespace occ0 ocs0 98

# A test CA and the server's certificate, made by certtool.
D=$WORK/oc
mkdir -p "$D"
certtool --generate-privkey --key-type=ecdsa --outfile "$D/ca.key" 2>/dev/null
printf 'cn = "Vindle test CA %s"\nca\ncert_signing_key\nexpiration_days = 2\n' "$RUN_ID" > "$D/ca.tmpl"
certtool --generate-self-signed --load-privkey "$D/ca.key" --template "$D/ca.tmpl" --outfile "$D/ca.pem" 2>/dev/null
certtool --generate-privkey --key-type=ecdsa --outfile "$D/server.key" 2>/dev/null
printf 'cn = "10.98.0.1"\nip_address = "10.98.0.1"\ntls_www_server\nsigning_key\nexpiration_days = 2\n' > "$D/server.tmpl"
certtool --generate-certificate --load-privkey "$D/server.key" --load-ca-certificate "$D/ca.pem" \
  --load-ca-privkey "$D/ca.key" --template "$D/server.tmpl" --outfile "$D/server.pem" 2>/dev/null
certtool --generate-privkey --key-type=ecdsa --outfile "$D/other.key" 2>/dev/null
certtool --generate-self-signed --load-privkey "$D/other.key" --template "$D/ca.tmpl" --outfile "$D/other.pem" 2>/dev/null
printf 'pw\npw\n' | ocpasswd -c "$D/ocpasswd" u

write_conf() {  # extra lines
  cat > "$D/ocserv.conf" <<CONF
auth = "plain[passwd=$D/ocpasswd]"
tcp-port = 4443
${UDP_LINE-udp-port = 4443}
server-cert = $D/server.pem
server-key = $D/server.key
socket-file = $D/ocserv-socket
occtl-socket-file = $D/occtl-socket
use-occtl = true
pid-file = $D/ocserv.pid
isolate-workers = false
max-clients = 16
max-same-clients = 4
keepalive = 20
dpd = 30
mobile-dpd = 30
try-mtu-discovery = false
auth-timeout = 40
cookie-timeout = 300
device = vpns$RUN_ID
ipv4-network = 192.168.99.0/24
dns = 192.168.99.1
dtls-legacy = true
cisco-client-compat = true
tls-priorities = "NORMAL:%SERVER_PRECEDENCE:%COMPAT:-VERS-SSL3.0:-VERS-TLS1.0:-VERS-TLS1.1"
${1:-}
CONF
}
OCSERV_PID=
start_ocserv() {
  nsenter -t "$SPID" -n -- ocserv -f -d 1 -c "$D/ocserv.conf" >"$WORK/ocserv.log" 2>&1 &
  OCSERV_PID=$!
  PIDS+=($OCSERV_PID)
  for _ in $(seq 600); do S ss -ltn 2>/dev/null | grep >/dev/null ':4443 ' && return 0; sleep 0.1; done
  return 1
}
write_conf
start_ocserv || { tail -20 "$WORK/ocserv.log"; check "ocserv started" 1; exit 1; }

mkdir -p "$WORK/www"
head -c $((1 << 20)) /dev/urandom > "$WORK/www/big.bin"
WANT=$(sha256sum < "$WORK/www/big.bin" | cut -d' ' -f1)
nsenter -t "$SPID" -n -- python3 -m http.server 8080 --bind 0.0.0.0 --directory "$WORK/www" >"$WORK/http.log" 2>&1 &
PIDS+=($!)
# The name server ocserv pushes (it listens on the tunnel's server side once
# that interface appears).
nsenter -t "$SPID" -n -- dnsmasq --no-daemon --no-resolv --no-hosts --user=root --bind-dynamic --except-interface=ocs0 \
  --address=/oc.test/192.168.99.1 --log-queries --log-facility="$WORK/dnsmasq.log" --pid-file="$WORK/dnsmasq.pid" 2>"$WORK/dnsmasq.err" &
PIDS+=($!)

outbound() {  # password
  printf '{"type":"openconnect","server":"10.98.0.1","port":4443,"username":"u","password":"%s"}' "$1"
}
# The file's digest; a failed download says on stderr how it ended.
fetch() {
  timeout 60 curl -sS --socks5 127.0.0.1:7890 -o "$WORK/got.bin" "http://$1:8080/big.bin"
  local status=$?
  [ "$status" = 0 ] || echo "curl ended with $status after $(stat -c %s "$WORK/got.bin" 2>/dev/null || echo 0) bytes" >&2
  sha256sum < "$WORK/got.bin" 2>/dev/null | cut -d' ' -f1
  rm -f "$WORK/got.bin"
}
export SSL_CERT_FILE=$D/ca.pem

# 1. A file through the tunnel, then a second flow on the same tunnel.
start_serve() { serve_outbound "$1"; }
start_serve "$(outbound pw)"
sum=$(fetch 192.168.99.1)
check "1 MiB file through ocserv" "$([ "$sum" = "$WANT" ] && echo 0 || echo 1)"
grep -q "^192\.168\.99\." "$WORK/http.log"; check "the web server saw the tunnel's address" $?
sum=$(fetch 10.98.0.1)
check "a second flow through the same tunnel" "$([ "$sum" = "$WANT" ] && echo 0 || echo 1)"
sum=$(timeout 60 curl -s --socks5-hostname 127.0.0.1:7890 http://OC.test:8080/big.bin | sha256sum | cut -d' ' -f1)
check "a file by name, resolved inside the tunnel" "$([ "$sum" = "$WANT" ] && echo 0 || echo 1)"
grep -qi "query\[A\] oc.test from 192\.168\.99\." "$WORK/dnsmasq.log"; check "the name was asked from the tunnel's address" $?
[ "$(grep -c "\[OC-NS\] tunnel up: assigned 192.168.99." "$WORK/serve.log")" = 1 ]; check "one tunnel for the three flows" $?
grep -q "\[OC-DTLS\] handshake complete — data plane on UDP" "$WORK/serve.log"; check "the data plane moved to DTLS" $?
S occtl -s "$D/occtl-socket" show user u > "$WORK/occtl.txt" 2>&1
grep -qi "DTLS cipher" "$WORK/occtl.txt"; check "ocserv shows the session on DTLS" $?
# Each tunnel reports what it carried when it closes.
dtls_packets() { grep -o "tunnel closed: packets in cstp=[0-9]* dtls=[0-9]*" "$WORK/serve.log" | sed 's/.*dtls=//' | sort -n | tail -1; }
# 2. The server ends the session; the next flow builds a new tunnel.
S occtl -s "$D/occtl-socket" disconnect user u >/dev/null 2>&1
for _ in $(seq 300); do grep -q "\[OC-NS\] received disconnect" "$WORK/serve.log" && break; sleep 0.2; done
grep -q "\[OC-NS\] received disconnect" "$WORK/serve.log"; check "the disconnect was seen" $?
sum=$(fetch 192.168.99.1)
check "the next flow after a disconnect" "$([ "$sum" = "$WANT" ] && echo 0 || echo 1)"
[ "$(grep -c "\[OC-NS\] tunnel up" "$WORK/serve.log")" = 2 ]; check "a new tunnel after the disconnect" $?
[ "$FAILED" = 0 ] || { tail -40 "$WORK/serve.log"; tail -20 "$WORK/ocserv.log"; }
stop_serve
[ "$(dtls_packets)" -gt 500 ] 2>/dev/null; check "the files came over DTLS ($(dtls_packets) packets)" $?

# 3. A wrong password: ocserv's refusal ends the set-up; the password is in
# no log line.
start_serve "$(outbound wrong-secret-$RUN_ID)"
timeout 30 curl -s --socks5 127.0.0.1:7890 http://192.168.99.1:8080/big.bin >/dev/null 2>&1
grep -q "\[OC-NS\] auth HTTP " "$WORK/serve.log"; check "a wrong password is refused" $?
if grep -q "wrong-secret-$RUN_ID" "$WORK/serve.log"; then check "no password in the log" 1; else check "no password in the log" 0; fi
stop_serve

# 4. A certificate from a CA this run does not trust.
export SSL_CERT_FILE=$D/other.pem
start_serve "$(outbound pw)"
timeout 30 curl -s --socks5 127.0.0.1:7890 http://192.168.99.1:8080/big.bin >/dev/null 2>&1
grep -q "\[OC-NS\] TLS handshake failed" "$WORK/serve.log"; check "an untrusted certificate fails the handshake" $?
stop_serve

[ "$FAILED" = 0 ] || grep -a "OC-NS\|TLS\|CHAIN" "$WORK/serve.log" | tail -15
# 5. The DTLS variants, each with a file through the tunnel: ocserv's PSK
# negotiation off (legacy resumption as before), no UDP port (CSTP only),
# and no answer on UDP (the handshake times out after 5 s; the tunnel stays
# on CSTP).
export SSL_CERT_FILE=$D/ca.pem
restart_ocserv() {  # extra lines
  kill "$OCSERV_PID" 2>/dev/null
  wait "$OCSERV_PID" 2>/dev/null
  write_conf "${1:-}"
  start_ocserv || { tail -20 "$WORK/ocserv.log"; check "ocserv restarted" 1; exit 1; }
}
restart_ocserv "dtls-psk = false"
start_serve "$(outbound pw)"
sum=$(fetch 192.168.99.1)
check "a file with PSK negotiation off" "$([ "$sum" = "$WANT" ] && echo 0 || echo 1)"
grep -q "\[OC-DTLS\] handshake complete — data plane on UDP" "$WORK/serve.log"; check "legacy DTLS with PSK negotiation off" $?
stop_serve
UDP_LINE="" restart_ocserv
start_serve "$(outbound pw)"
sum=$(fetch 192.168.99.1)
check "a file without a UDP port" "$([ "$sum" = "$WANT" ] && echo 0 || echo 1)"
grep -q "\[OC-NS\] no DTLS advertised — CSTP data plane" "$WORK/serve.log"; check "CSTP only without a UDP port" $?
stop_serve
# UDP answered nowhere: ocserv takes DTLS only on its loopback, so the
# datagrams sent to 10.98.0.1 find no listener.
restart_ocserv "udp-listen-host = 127.0.0.1"
start_serve "$(outbound pw)"
sum=$(fetch 192.168.99.1)
for _ in $(seq 300); do grep -q "\[OC-DTLS\] handshake timeout" "$WORK/serve.log" && break; sleep 0.2; done
grep -q "\[OC-DTLS\] handshake timeout — staying on CSTP" "$WORK/serve.log"; check "no DTLS answer: the handshake times out" $?
sum2=$(fetch 192.168.99.1)
check "no DTLS answer: files still arrive on CSTP" "$([ "$sum" = "$WANT" ] && [ "$sum2" = "$WANT" ] && echo 0 || echo 1)"
[ "$(grep -c "\[OC-NS\] tunnel up" "$WORK/serve.log")" = 1 ]; check "no DTLS answer: the tunnel stayed" $?
[ "$FAILED" = 0 ] || tail -40 "$WORK/serve.log"
stop_serve

exit $FAILED
