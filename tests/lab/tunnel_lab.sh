#!/usr/bin/env bash
# The engine's tunnel lab. Three network namespaces:
#   vcl-c  the client: a TUN device routed to the engine (198.18.0.1/15, and
#          the server network 10.231.0.0/24 through the TUN)
#   vcl-r  runs the engine host program; its outbound sockets leave over a veth
#   vcl-s  the server (10.231.0.2): nginx, iperf3 -s, dnsmasq (also on
#          10.231.0.3, the second resolver), socat sinks
# Only these namespaces' addresses are ever targets; every step is bounded in
# time and the namespaces are deleted at the end, also on failure. Their names
# carry this run's process id, so that labs run at the same time on one
# machine never meet.
#
#   tunnel_lab.sh ENGINE_HOST_BINARY [bench|dnsbench]
# Exit 77 when it cannot run here (not root, tools missing).
set -uo pipefail

HOST_BIN=${1:?usage: tunnel_lab.sh ENGINE_HOST_BINARY [bench]}
MODE=${2:-check}
LAB_ID=$$
C=vcl-c$LAB_ID; R=vcl-r$LAB_ID; S=vcl-s$LAB_ID
SERVER=10.231.0.2
SERVER2=10.231.0.3
LAB_DIR=$(cd "$(dirname "$0")" && pwd)

skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root"
for t in ip nginx iperf3 dnsmasq socat dig nc ping curl sha256sum python3 timeout; do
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
ip -n $S addr add $SERVER/24 dev vcls0; ip -n $S addr add $SERVER2/24 dev vcls0; ip -n $S link set vcls0 up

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
big_txt=$(python3 -c 'print(",".join(chr(97 + i) * 250 for i in range(12)))')
for listen in $SERVER $SERVER2; do
  ip netns exec $S timeout $LIMIT dnsmasq -k --no-resolv --no-hosts --listen-address=$listen --bind-interfaces \
    --address=/web.test/$SERVER --address=/other.test/$SERVER --address=/real.test/10.231.0.7 \
    --address=/bench.test/$SERVER --txt-record=txt.test,"hello from dnsmasq" --txt-record=race.test,race \
    --txt-record=big.test,"$big_txt" --cache-size=10000 --pid-file="$WORK/dnsmasq-$listen.pid" 2>/dev/null & PIDS+=($!)
done
# Half-close sink: answers with the digest of everything it read, after the client's FIN.
ip netns exec $S timeout $LIMIT socat TCP-LISTEN:9000,bind=$SERVER,fork,reuseaddr SYSTEM:'sha256sum' & PIDS+=($!)
ip netns exec $S timeout $LIMIT socat -b 65536 UDP-RECVFROM:9001,bind=$SERVER,fork PIPE & PIDS+=($!)

# The engine, its TUN in the client namespace.
cat > "$WORK/engine.json" <<EOF
{"outbound":{"type":"direct"},
 "outbounds":[{"type":"direct","tag":"viahost","resolveViaLocalDNS":true}],
 "route":{"rules":[{"type":"domainSuffix","value":"big.test","action":"viahost"},{"type":"final","action":"direct"}],
          "dns":["$SERVER","$SERVER2"],"always_real_ip":["real.test"]},
 "tun":{"mtu":1500,"ipv6":false},"tunnel":{"stunResponseIp":"203.0.113.7"}}
EOF
ip netns exec $R timeout $LIMIT "$HOST_BIN" --config "$WORK/engine.json" --tun-netns /var/run/netns/$C \
  --tun-name vlab0 --dns-forward-tcp $SERVER > "$WORK/engine.out" 2> "$WORK/engine.log" & PIDS+=($!)
for _ in $(seq 50); do grep -q READY "$WORK/engine.out" 2>/dev/null && break; sleep 0.1; done
grep -q READY "$WORK/engine.out" || { cat "$WORK/engine.log"; echo "engine did not start"; exit 1; }
ip -n $C link set vlab0 up
ip -n $C addr add 198.18.0.1/15 dev vlab0
ip -n $C route add 10.231.0.0/24 dev vlab0
sleep 0.5

inc() { ip netns exec $C "$@"; }
. "$LAB_DIR/dns_checks.sh"

if [ "$MODE" = dnsbench ]; then
  command -v dnsperf >/dev/null 2>&1 || skip "missing dnsperf"
  dns_bench
  exit 0
fi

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
dns_checks

if [ $FAIL -ne 0 ]; then
  cp "$WORK/engine.log" /tmp/vindle-lab-engine.log
  echo "--- engine log (tail; whole log in /tmp/vindle-lab-engine.log) ---"; tail -40 "$WORK/engine.log"
fi
echo "$PASS passed, $FAIL failed"
[ $FAIL -eq 0 ]
