#!/usr/bin/env bash
# The engine's tunnel lab. Three network namespaces:
#   vcl-c  the client: a TUN device routed to the engine (198.18.0.1/15, and
#          the server network 10.231.0.0/24 through the TUN)
#   vcl-r  runs the engine host program; its outbound sockets leave over a veth
#   vcl-s  the server (10.231.0.2): nginx, iperf3 -s, dnsmasq, socat sinks,
#          ss-server (the proxy for UDP to port 9002)
# Each name ends in the run's id. Only these namespaces' addresses are ever
# targets; every step is bounded in time and the namespaces are deleted at
# the end, also on failure.
#
#   tunnel_lab.sh ENGINE_HOST_BINARY [bench]
# Exit 77 when it cannot run here (not root, tools missing).
set -uo pipefail

HOST_BIN=${1:?usage: tunnel_lab.sh ENGINE_HOST_BINARY [bench]}
MODE=${2:-check}
# Each run has namespaces of its own (suffix: this shell's pid), so that runs
# from several checkouts at once do not pull each other's namespaces away.
RUN=$$
C=vcl-c$RUN; R=vcl-r$RUN; S=vcl-s$RUN
SERVER=10.231.0.2

skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root"
for t in ip nginx iperf3 dnsmasq socat dig nc ping curl sha256sum python3 timeout ss-server; do
  command -v "$t" >/dev/null 2>&1 || skip "missing $t"
done
[ -c /dev/net/tun ] || skip "no /dev/net/tun"

WORK=$(mktemp -d /tmp/vindle-lab.XXXXXX)
chmod 755 "$WORK"  # nginx workers read the files as an unprivileged user
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  sleep 0.3
  for p in "${PIDS[@]}"; do kill -9 "$p" 2>/dev/null; done
  for n in $C $R $S; do ip netns del "$n" 2>/dev/null; done
  rm -rf /etc/netns/$C /etc/netns/$R
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

for n in $C $R $S; do ip netns del "$n" 2>/dev/null; ip netns add "$n" || skip "cannot create namespaces"; done
for n in $C $R $S; do ip -n "$n" link set lo up; done
ip link add vclr0 netns $R type veth peer name vcls0 netns $S || skip "no veth"
ip -n $R addr add 10.231.0.1/24 dev vclr0; ip -n $R link set vclr0 up
ip -n $S addr add $SERVER/24 dev vcls0; ip -n $S link set vcls0 up

# Names: the engine's resolver asks dnsmasq; the client asks the engine.
mkdir -p /etc/netns/$R /etc/netns/$C
echo "nameserver $SERVER" > /etc/netns/$R/resolv.conf
echo "nameserver 198.18.0.53" > /etc/netns/$C/resolv.conf

# Server side.
mkdir -p "$WORK/www" "$WORK/nginx"
head -c 1048576 /dev/urandom > "$WORK/www/1M.bin"
head -c 33554432 /dev/urandom > "$WORK/www/32M.bin"
echo "hello from the lab server" > "$WORK/www/index.html"
cat > "$WORK/nginx/nginx.conf" <<EOF
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events {}
http {
  access_log off;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  server {
    listen $SERVER:80;
    listen $SERVER:8080;
    root $WORK/www;
    location = /204 { return 204; }
    location = /503 { return 503; }
  }
}
EOF
LIMIT=300
ip netns exec $S timeout $LIMIT nginx -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" & PIDS+=($!)
ip netns exec $S timeout $LIMIT iperf3 -s -B $SERVER >/dev/null 2>&1 & PIDS+=($!)
ip netns exec $S timeout $LIMIT dnsmasq -k --no-resolv --no-hosts --listen-address=$SERVER --bind-interfaces \
  --address=/web.test/$SERVER --address=/other.test/$SERVER --txt-record=race.test,"one answer" \
  --pid-file="$WORK/dnsmasq.pid" 2>/dev/null & PIDS+=($!)
# Half-close sink: answers with the digest of everything it read, after the client's FIN.
ip netns exec $S timeout $LIMIT socat TCP-LISTEN:9000,bind=$SERVER,fork,reuseaddr SYSTEM:'sha256sum' & PIDS+=($!)
ip netns exec $S timeout $LIMIT socat -b 65536 UDP-RECVFROM:9001,bind=$SERVER,fork PIPE & PIDS+=($!)
# The same echo behind a Shadowsocks server: the engine sends port 9002 through it.
ip netns exec $S timeout $LIMIT socat -b 65536 UDP-RECVFROM:9002,bind=$SERVER,fork PIPE & PIDS+=($!)
ip netns exec $S timeout $LIMIT ss-server -u -s $SERVER -p 8388 -k lab-pw -m chacha20-ietf-poly1305 --mtu 9500 \
  >/dev/null 2>&1 & PIDS+=($!)

# The engine, its TUN in the client namespace.
cat > "$WORK/engine.json" <<EOF
{"outbound":{"type":"shadowsocks","server":"$SERVER","port":8388,"password":"lab-pw","method":"chacha20-ietf-poly1305"},
 "route":{"rules":[{"type":"destPort","value":"9002","action":"proxy"},{"type":"final","action":"direct"}],"dns":["$SERVER"]},
 "tunnel":{"blockQuic":"all-proxy"},"tun":{"mtu":1500,"ipv6":false}}
EOF
ip netns exec $R timeout $LIMIT "$HOST_BIN" --config "$WORK/engine.json" --tun-netns /var/run/netns/$C \
  --tun-name vlab0 > "$WORK/engine.out" 2> "$WORK/engine.log" & PIDS+=($!)
for _ in $(seq 50); do grep -q READY "$WORK/engine.out" 2>/dev/null && break; sleep 0.1; done
grep -q READY "$WORK/engine.out" || { cat "$WORK/engine.log"; echo "engine did not start"; exit 1; }
ip -n $C link set vlab0 up
ip -n $C addr add 198.18.0.1/15 dev vlab0
ip -n $C route add 10.231.0.0/24 dev vlab0
sleep 0.5

inc() { ip netns exec $C "$@"; }

if [ "$MODE" = bench ]; then
  echo "iperf3 bare veth (vcl-r -> server):"
  bare=$(ip netns exec $R timeout 20 iperf3 -c $SERVER -t 5 -J | python3 -c 'import json,sys;print(json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"])')
  echo "iperf3 through the TUN (DIRECT):"
  tun=$(inc timeout 20 iperf3 -c $SERVER -t 5 ${IPERF_ARGS:-} -J | python3 -c 'import json,sys;print(json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"])')
  tunr=$(inc timeout 20 iperf3 -c $SERVER -t 5 -R ${IPERF_ARGS:-} -J | python3 -c 'import json,sys;print(json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"])')
  python3 -c "b=$bare;t=$tun;r=$tunr;print(f'bare veth {b/1e9:.2f} Gbit/s; tun up {t/1e9:.2f} Gbit/s (ratio {t/b:.3f}); tun down {r/1e9:.2f} Gbit/s (ratio {r/b:.3f})')"
  exit 0
fi

PASS=0; FAIL=0
check() {
  local name=$1; shift
  if "$@"; then echo "ok   $name"; PASS=$((PASS+1)); else echo "FAIL $name"; FAIL=$((FAIL+1)); fi
}

t_ping() { inc timeout 10 ping -c 2 -W 2 $SERVER >/dev/null; }
# The stack completes the client's handshake before the upstream connect, so
# the refusal reaches the client as a reset right after it.
t_refused() {
  inc timeout 5 nc -z -w 3 $SERVER 81
  sleep 0.3
  grep -q "\[CONN\] connect failed $SERVER:81 errno=111 — RST client" "$WORK/engine.log" || return 1
  ! inc timeout 5 curl -s -m 4 http://$SERVER:81/ >/dev/null
}
t_sha32() {
  local want got
  want=$(sha256sum < "$WORK/www/32M.bin" | cut -d' ' -f1)
  got=$(inc timeout 60 curl -sf http://$SERVER/32M.bin | sha256sum | cut -d' ' -f1)
  [ "$want" = "$got" ]
}
t_status() { [ "$(inc timeout 10 curl -s -o /dev/null -w '%{http_code}' http://$SERVER/$1)" = "$1" ]; }
t_halfclose() {
  local want got
  want=$(printf 'half-close payload' | sha256sum)
  got=$(printf 'half-close payload' | inc timeout 10 nc -N $SERVER 9000)
  [ "$want" = "$got" ]
}
t_iperf() { inc timeout 30 iperf3 -c $SERVER -t 3 "$@" >/dev/null; }
t_dns_first() { [ "$(inc timeout 5 dig +short +tries=1 +time=2 @198.18.0.53 web.test)" = "198.18.1.1" ]; }
t_dns_next() { [ "$(inc timeout 5 dig +short +tries=1 +time=2 @198.18.0.53 other.test)" = "198.18.1.2" ]; }
t_aaaa_empty() {
  local out
  out=$(inc timeout 5 dig +tries=1 +time=2 @198.18.0.53 AAAA web.test)
  grep -q "status: NOERROR" <<<"$out" && grep -q "ANSWER: 0" <<<"$out"
}
t_fake_http() {
  local body
  body=$(inc timeout 10 curl -sf http://web.test:8080/)
  [ "$body" = "hello from the lab server" ]
}
t_udp_9000() {
  inc timeout 10 python3 - "$SERVER" <<'EOF'
import os, socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(3)
data = os.urandom(9000)
s.sendto(data, (sys.argv[1], 9001))
got, _ = s.recvfrom(65535)
sys.exit(0 if got == data else 1)
EOF
}

# One datagram to the port, the answer compared with what was sent; a QUIC
# Initial (long header, version 1) when the third argument is quic.
udp_echo() {
  inc timeout 10 python3 - "$SERVER" "$1" "$2" "${3:-}" <<'EOF'
import os, socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(3)
data = bytearray(os.urandom(int(sys.argv[3])))
if sys.argv[4] == "quic":
    data[0:5] = b"\xc3\x00\x00\x00\x01"
elif data:
    data[0] = 0  # never a QUIC long header by chance
s.sendto(bytes(data), (sys.argv[1], int(sys.argv[2])))
try:
    got, _ = s.recvfrom(65535)
except socket.timeout:
    sys.exit(1)
sys.exit(0 if got == bytes(data) else 1)
EOF
}
# ss-server sends with the path MTU fixed, so over this 1,500-byte link larger
# answers stay behind (9,000 bytes through it are covered on loopback).
t_udp_proxied() { for n in 1 100 1400 32; do udp_echo 9002 $n || return 1; done; }
t_quic_proxied() {
  ! udp_echo 9002 1250 quic || return 1
  grep -q "\[CONN\] REJECT UDP $SERVER:9002 QUIC (block-quic)" "$WORK/engine.log"
}
t_quic_direct() { udp_echo 9001 1250 quic; }
# iperf3 UDP at 50 Mbit/s for 5 s: under 1 % of the datagrams lost (and
# the server heard from the client at all). The lab runs the sanitizer build
# on a shared machine, so one second try is allowed.
t_iperf_udp() { iperf_udp_once || iperf_udp_once; }
iperf_udp_once() {
  inc timeout 30 iperf3 -c $SERVER -u -b 50M -t 5 -w 2M -J | python3 -c '
import json, sys
s = json.load(sys.stdin)["end"]["sum"]
print("     UDP: %d datagrams, %.3f %% lost" % (s["packets"], s["lost_percent"]))
sys.exit(0 if s["packets"] > 1000 and s["lost_percent"] < 1.0 else 1)'
}
# Two resolvers ask the same forwarded question at once, with the same id:
# each gets exactly one answer.
t_dns_race() {
  inc timeout 10 python3 - <<'EOF'
import socket, struct, sys, threading, time
q = struct.pack(">HHHHHH", 0x5151, 0x0100, 1, 0, 0, 0) + b"\x04race\x04test\x00" + struct.pack(">HH", 16, 1)
socks = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(2)]
counts = [0, 0]
def ask(i):
    s = socks[i]
    s.settimeout(0.2)
    s.sendto(q, ("198.18.0.53", 53))
    end = time.time() + 2
    while time.time() < end:
        try:
            data, _ = s.recvfrom(4096)
        except socket.timeout:
            continue
        if data[:2] == q[:2] and b"one answer" in data:
            counts[i] += 1
threads = [threading.Thread(target=ask, args=(i,)) for i in range(2)]
for t in threads: t.start()
for t in threads: t.join()
sys.exit(0 if counts == [1, 1] else 1)
EOF
}

check "ping through the tunnel" t_ping
check "closed port refused" t_refused
check "32 MiB download keeps its digest" t_sha32
check "204 endpoint" t_status 204
check "503 endpoint" t_status 503
check "half-close reaches the sink" t_halfclose
check "iperf3 upload" t_iperf
check "iperf3 download (-R)" t_iperf -R
check "fake IP for the first name" t_dns_first
check "fake IP stable on repeat" t_dns_first
check "next name gets the next address" t_dns_next
check "AAAA with IPv6 off is empty" t_aaaa_empty
check "HTTP by name through the fake IP" t_fake_http
check "9000-byte UDP datagram echoed intact" t_udp_9000
check "UDP through Shadowsocks intact" t_udp_proxied
check "QUIC block refuses a proxied 1250-byte Initial" t_quic_proxied
check "QUIC block lets a direct Initial through" t_quic_direct
check "iperf3 UDP 50 Mbit/s loses under 1 %" t_iperf_udp
check "two racing resolvers get one answer each" t_dns_race

if [ $FAIL -ne 0 ]; then
  cp "$WORK/engine.log" /tmp/vindle-lab-engine.log
  echo "--- engine log (tail; whole log in /tmp/vindle-lab-engine.log) ---"; tail -40 "$WORK/engine.log"
fi
echo "$PASS passed, $FAIL failed"
[ $FAIL -eq 0 ]
