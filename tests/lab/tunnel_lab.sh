#!/usr/bin/env bash
# The engine's tunnel lab. Three network namespaces:
#   vcl-c  the client: a TUN device routed to the engine (198.18.0.1/15, and
#          the server network 10.231.0.0/24 through the TUN)
#   vcl-r  runs the engine host program; its outbound sockets leave over a veth
#   vcl-s  the server (10.231.0.2): nginx, iperf3 -s, dnsmasq (also on
#          10.231.0.3, the second resolver), socat sinks, microsocks,
#          ss-server (the proxy for UDP to port 9002)
# Only these namespaces' addresses are ever targets; every step is bounded in
# time and the namespaces are deleted at the end, also on failure. Their names
# carry this run's process id, so that labs run at the same time on one
# machine never meet.
#
#   tunnel_lab.sh ENGINE_HOST_BINARY [bench|httpbench|dnsbench]
# Exit 77 when it cannot run here (not root, tools missing).
set -uo pipefail

HOST_BIN=${1:?usage: tunnel_lab.sh ENGINE_HOST_BINARY [bench]}
MODE=${2:-check}
LAB_ID=$$
C=vcl-c$LAB_ID; R=vcl-r$LAB_ID; S=vcl-s$LAB_ID
SERVER=10.231.0.2
SERVER2=10.231.0.3
LAB_DIR=$(cd "$(dirname "$0")" && pwd)

. "$LAB_DIR/lab_lib.sh"
lab_require ip nginx iperf3 dnsmasq socat dig nc ping curl sha256sum python3 timeout openssl microsocks tc ss ss-server
lab_begin vindle-lab $C $R $S
chmod 755 "$WORK"  # nginx workers read the files as an unprivileged user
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
# A test CA and a server certificate for the TLS listener (the address is its name).
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$WORK/ca.key" -out "$WORK/ca.pem" \
  -days 2 -subj /CN=Vindle-Lab-CA >/dev/null 2>&1 || skip "openssl cannot make the test CA"
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$WORK/server.key" -out "$WORK/server.csr" \
  -subj /CN=$SERVER >/dev/null 2>&1
echo "subjectAltName=IP:$SERVER,DNS:web.test" > "$WORK/server.ext"
openssl x509 -req -in "$WORK/server.csr" -CA "$WORK/ca.pem" -CAkey "$WORK/ca.key" -CAcreateserial -days 2 \
  -extfile "$WORK/server.ext" -out "$WORK/server.pem" >/dev/null 2>&1 || skip "openssl cannot sign the test certificate"
chmod 644 "$WORK/server.key"
# The interception root the engine decrypts web.test with (the helper's stored root stands in).
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$WORK/mitm.key" -out "$WORK/mitm.pem" \
  -days 2 -subj "/CN=Lab Interception Root" -addext "basicConstraints=critical,CA:TRUE,pathlen:0" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" >/dev/null 2>&1
openssl x509 -in "$WORK/mitm.pem" -outform DER -out "$WORK/mitm.der"
openssl pkcs8 -topk8 -nocrypt -in "$WORK/mitm.key" -outform DER -out "$WORK/mitm.key.der"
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
    listen $SERVER:8081;
    listen $SERVER:8082;
    root $WORK/www;
    location = /204 { return 204; }
    location = /503 { return 503; }
  }
  server {
    listen $SERVER:443 ssl;
    ssl_certificate $WORK/server.pem;
    ssl_certificate_key $WORK/server.key;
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
    --address=/bench.test/$SERVER --txt-record=txt.test,"hello from dnsmasq" --txt-record=race.test,"one answer" \
    --txt-record=big.test,"$big_txt" --cache-size=10000 --pid-file="$WORK/dnsmasq-$listen.pid" 2>/dev/null & PIDS+=($!)
done
# Half-close sink: answers with the digest of everything it read, after the client's FIN.
ip netns exec $S timeout $LIMIT socat TCP-LISTEN:9000,bind=$SERVER,fork,reuseaddr SYSTEM:'sha256sum' & PIDS+=($!)
# Upload sink, reached through Shadowsocks: the digest of the first 32 MiB, no
# FIN needed (ss-server closes both ways on the client's FIN).
ip netns exec $S timeout $LIMIT socat TCP-LISTEN:9003,bind=$SERVER,fork,reuseaddr \
  SYSTEM:'head -c 33554432 | sha256sum' & PIDS+=($!)
# A sink that starts reading a second after the connection opens, through a
# small receive buffer: the engine takes the whole upload while its socket is
# full, and the rest must follow once the sink reads (no FIN to push it).
ip netns exec $S timeout $LIMIT socat TCP-LISTEN:9004,bind=$SERVER,fork,reuseaddr,rcvbuf=4096 \
  SYSTEM:'sleep 1; head -c 197632 | sha256sum' & PIDS+=($!)
ip netns exec $S timeout $LIMIT socat -b 65536 UDP-RECVFROM:9001,bind=$SERVER,fork PIPE & PIDS+=($!)
ip netns exec $S timeout $LIMIT microsocks -i $SERVER -p 1080 >/dev/null 2>&1 & PIDS+=($!)
# The same echo behind a Shadowsocks server: the engine sends port 9002 through it.
ip netns exec $S timeout $LIMIT socat -b 65536 UDP-RECVFROM:9002,bind=$SERVER,fork PIPE & PIDS+=($!)
ip netns exec $S timeout $LIMIT ss-server -u -s $SERVER -p 8388 -k lab-pw -m chacha20-ietf-poly1305 --mtu 9500 \
  >/dev/null 2>&1 & PIDS+=($!)

# The engine, its TUN in the client namespace.
# Traffic goes direct, except UDP to 9002, HTTP to 8081 and the sink on 9003
# (through ss-server) and HTTP to 8082 (through microsocks); the groups are there for
# the prober (members are SOCKS5 hops through microsocks, one of them to a
# closed port).
cat > "$WORK/engine.json" <<EOF
{"outbound":{"type":"shadowsocks","server":"$SERVER","port":8388,"password":"lab-pw","method":"chacha20-ietf-poly1305"},
 "outbounds":[{"type":"direct","tag":"viahost","resolveViaLocalDNS":true},
              {"type":"socks5","tag":"good","server":"$SERVER","port":1080},
              {"type":"socks5","tag":"dead","server":"$SERVER","port":1081}],
 "policyGroups":[{"name":"TLS-G","type":"url-test","testUrl":"https://$SERVER/204","members":["good","dead"],"interval":600},
                 {"name":"PLAIN-PORT","type":"fallback","testUrl":"https://$SERVER:8080/","members":["good"],"interval":600},
                 {"name":"HTTP-503","type":"fallback","testUrl":"http://$SERVER/503","members":["good"],"interval":600}],
 "route":{"rules":[{"type":"domainSuffix","value":"big.test","action":"viahost"},
                   {"type":"domainSuffix","value":"txt.test","action":"viahost"},
                   {"type":"destPort","value":"9002","action":"proxy"},{"type":"destPort","value":"8081","action":"proxy"},
                   {"type":"destPort","value":"9003","action":"proxy"},
                   {"type":"destPort","value":"8082","action":"good"},{"type":"final","action":"direct"}],
          "dns":["$SERVER","$SERVER2"],"always_real_ip":["real.test"]},
 "tun":{"mtu":1500,"ipv6":false},"tunnel":{"stunResponseIp":"203.0.113.7","blockQuic":"all-proxy"}}
EOF
echo '{"outbound":{"type":"direct"}}' > "$WORK/direct.json"
# Forwarded queries go over DoH (dnsdist in front of dnsmasq) when dnsdist is
# there, else over TCP to dnsmasq.
FORWARD=(--dns-forward-tcp $SERVER)
LAB_DOH=
if command -v dnsdist >/dev/null 2>&1; then
  printf "%s\n" "setSecurityPollSuffix('')" "setLocal('$SERVER:5300')" \
    "newServer({address='$SERVER:53', checkName='web.test.'})" \
    "addDOHLocal('$SERVER:8443', '$WORK/server.pem', '$WORK/server.key', '/dns-query')" > "$WORK/dnsdist.conf"
  ip netns exec $S timeout $LIMIT dnsdist --supervised --disable-syslog -C "$WORK/dnsdist.conf" >/dev/null 2>&1 &
  PIDS+=($!)
  for _ in $(seq 50); do ip netns exec $S ss -ltn | grep >/dev/null ":8443 " && break; sleep 0.1; done
  FORWARD=(--dns-forward-doh "https://$SERVER:8443/dns-query" --dns-ca "$WORK/ca.pem")
  LAB_DOH=1
fi
ip netns exec $R env SSL_CERT_FILE="$WORK/ca.pem" timeout $LIMIT "$HOST_BIN" --config "$WORK/engine.json" \
  --tun-netns /var/run/netns/$C --tun-name vlab0 "${FORWARD[@]}" \
  --mitm-root "$WORK/mitm.der" --mitm-key "$WORK/mitm.key.der" --mitm-host web.test \
  > "$WORK/engine.out" 2> "$WORK/engine.log" &
ENGINE_PID=$!
PIDS+=($ENGINE_PID)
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

# HTTP downloads of 32 MiB through the TUN by outbound: DIRECT (port 80),
# Shadowsocks (8081, ss-server) and SOCKS5 (8082, microsocks).
http_bench() {
  local row name port v
  for row in "DIRECT 80" "Shadowsocks 8081" "SOCKS5 8082"; do
    read -r name port <<<"$row"
    [ -z "${HTTP_BENCH_ONLY:-}" ] || [ "$HTTP_BENCH_ONLY" = "$name" ] || continue
    v=$(inc timeout 120 curl -sf -o /dev/null -w '%{speed_download}' http://$SERVER:$port/32M.bin) || v=0
    echo "HTTP 32 MiB through the TUN, $name: $(python3 -c "print(f'{$v/1e6:.1f}')") MB/s"
  done
  # Uploads of 32 MiB to the digest sink: DIRECT (9000) and Shadowsocks (9003).
  for row in "DIRECT 9000" "Shadowsocks 9003"; do
    read -r name port <<<"$row"
    [ -z "${HTTP_BENCH_ONLY:-}" ] || [ "$HTTP_BENCH_ONLY" = "$name" ] || continue
    v=$(upload "$port") || v=0
    echo "upload 32 MiB through the TUN, $name: $(python3 -c "print(f'{$v/1e6:.1f}')") MB/s"
  done
}
# Sends 32 MiB to the digest sink on port $1 (then a FIN for the sink on
# 9000); prints bytes per second, fails when the digest that comes back differs.
upload() {
  inc timeout 120 python3 - "$SERVER" "$1" <<'EOF'
import hashlib, os, socket, sys, time
data = os.urandom(32 << 20)
t0 = time.monotonic()
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=60)
s.sendall(data)
if sys.argv[2] == "9000":
    s.shutdown(socket.SHUT_WR)
answer = b""
while chunk := s.recv(4096):
    answer += chunk
secs = time.monotonic() - t0
if answer.split()[:1] != [hashlib.sha256(data).hexdigest().encode()]:
    sys.exit(1)
print(len(data) / secs)
EOF
}
if [ "$MODE" = httpbench ]; then
  http_bench
  exit 0
fi

if [ "$MODE" = bench ]; then
  # Throughput: iperf3 on the bare veth (engine namespace -> server) and through
  # the TUN with DIRECT, both directions; BENCH_SECONDS per run.
  secs=${BENCH_SECONDS:-5}
  rate() { python3 -c 'import json,sys;print(json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"])'; }
  bare=$(ip netns exec $R timeout 60 iperf3 -c $SERVER -t $secs -J | rate)
  barer=$(ip netns exec $R timeout 60 iperf3 -c $SERVER -t $secs -R -J | rate)
  tun=$(inc timeout 60 iperf3 -c $SERVER -t $secs ${IPERF_ARGS:-} -J | rate)
  tunr=$(inc timeout 60 iperf3 -c $SERVER -t $secs -R ${IPERF_ARGS:-} -J | rate)
  python3 -c "
b=$bare;br=$barer;t=$tun;r=$tunr
print(f'bare veth: up {b/1e9:.2f} Gbit/s, down {br/1e9:.2f} Gbit/s')
print(f'TUN DIRECT: up {t/1e9:.2f} Gbit/s (ratio {t/b:.3f}), down {r/1e9:.2f} Gbit/s (ratio {r/br:.3f})')"

  # Round trip of the packet path (the engine answers the echo itself) against the veth.
  rtt() { timeout 20 "$@" ping -c 200 -i 0.005 -q $SERVER | sed -n 's|.*= [0-9.]*/\([0-9.]*\)/.*|\1|p'; }
  http_bench

  echo "ping avg RTT: bare veth $(rtt ip netns exec $R) ms, through the TUN $(rtt ip netns exec $C) ms"

  # Memory: resident size of the engine's process with FLOWS idle TCP flows.
  flows=${BENCH_FLOWS:-1000}
  engine_proc=$(pgrep -P $ENGINE_PID | head -1)
  rss() { awk '/^VmRSS/ {print $2}' /proc/$engine_proc/status; }
  ulimit -n "$(ulimit -Hn)" 2>/dev/null
  ip netns exec $S timeout 120 python3 "$LAB_DIR/../../bench/scripts/idle_flows.py" sink $SERVER 9100 "$flows" & sink=$!
  sleep 0.5
  before=$(rss)
  inc timeout 120 python3 "$LAB_DIR/../../bench/scripts/idle_flows.py" open $SERVER 9100 "$flows" "$WORK/flows.ready" & client=$!
  for _ in $(seq 600); do [ -f "$WORK/flows.ready" ] && break; sleep 0.1; done
  sleep 2
  after=$(rss)
  live=$(grep -c "\[CONN\] NEW $SERVER:9100" "$WORK/engine.log")
  kill $client $sink 2>/dev/null
  python3 -c "
b=$before;a=$after;n=$flows
print(f'engine resident memory: {b/1024:.1f} MiB idle, {a/1024:.1f} MiB with {n} idle TCP flows ({$live} opened): {(a-b)/n:.1f} KiB per flow')"
  exit 0
fi

PASS=0; FAIL=0
# LAB_ONLY=REGEX runs only the checks whose names match.
check() {
  local name=$1; shift
  [ -z "${LAB_ONLY:-}" ] || [[ $name =~ $LAB_ONLY ]] || return 0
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
  got=$(inc timeout 60 curl -sf http://$SERVER:${1:-80}/32M.bin | sha256sum | cut -d' ' -f1)
  [ "$want" = "$got" ]
}
t_status() { [ "$(inc timeout 10 curl -s -o /dev/null -w '%{http_code}' http://$SERVER/$1)" = "$1" ]; }
t_halfclose() {
  local want got
  want=$(printf 'half-close payload' | sha256sum)
  got=$(printf 'half-close payload' | inc timeout 10 nc -N $SERVER 9000)
  [ "$want" = "$got" ]
}
t_upload() { upload "$1" >/dev/null; }
# The late sink: a first kilobyte goes upstream at once, then 192 KiB while
# the sink is not reading yet; every byte the engine took must reach the
# sink, though the client sends nothing after them.
t_late_reader() {
  inc timeout 30 python3 - "$SERVER" <<'PY'
import hashlib, os, socket, sys, time
data = os.urandom(197632)
s = socket.create_connection((sys.argv[1], 9004), timeout=15)
s.sendall(data[:1024])
time.sleep(0.5)
s.sendall(data[1024:])
answer = b""
while chunk := s.recv(4096):
    answer += chunk
sys.exit(0 if answer.split()[:1] == [hashlib.sha256(data).hexdigest().encode()] else 1)
PY
}
# The far server closes first, so the stack holds the connection in TIME_WAIT;
# a client that connects again from the same port a moment later (port reuse
# under load) gets through within seconds, not after minutes of unanswered SYNs.
t_port_reuse() {
  inc timeout 40 python3 - $SERVER <<'PY'
import socket, sys, time
for attempt in range(2):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", 40123))
    s.settimeout(15)
    s.connect((sys.argv[1], 80))
    s.sendall(b"GET /204 HTTP/1.1\r\nHost: lab\r\nConnection: close\r\n\r\n")
    data = b""
    while chunk := s.recv(4096):
        data += chunk
    s.close()
    assert data.startswith(b"HTTP/1.1 204"), data[:40]
    time.sleep(0.3)
PY
}
# HTTPS to web.test is decrypted by the engine: the client trusting only the
# interception root gets 200 from the origin, and sees that root as issuer.
t_mitm_get() {
  [ "$(inc timeout 20 curl -s -o /dev/null -w '%{http_code}' --cacert "$WORK/mitm.pem" https://web.test/index.html)" = 200 ] \
    || return 1
  inc timeout 10 openssl s_client -connect web.test:443 -servername web.test </dev/null 2>/dev/null \
    | openssl x509 -noout -issuer 2>/dev/null | grep >/dev/null "Lab Interception Root"
}
t_mitm_sha32() {
  local want got
  want=$(sha256sum < "$WORK/www/32M.bin" | cut -d' ' -f1)
  got=$(inc timeout 60 curl -sf --cacert "$WORK/mitm.pem" https://web.test/32M.bin | sha256sum | cut -d' ' -f1)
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

# Standalone probes, run from the engine's namespace by the host program.
probe() { ip netns exec $R env SSL_CERT_FILE="${CA:-$WORK/ca.pem}" timeout 10 "$HOST_BIN" "$@" | sed -n 's/^PROBE rc=\(-*[0-9]*\).*/\1/p'; }
probe_cfg() { echo "{\"outbound\":{\"type\":\"socks5\",\"server\":\"$SERVER\",\"port\":$1}}" > "$WORK/p$1.json"; echo "$WORK/p$1.json"; }
t_probe_http_tls() { [ "$(probe --config "$WORK/direct.json" --probe-http $SERVER 443 1)" = 0 ]; }
t_probe_http_tls_untrusted() { [ "$(CA=/nonexistent probe --config "$WORK/direct.json" --probe-http $SERVER 443 1)" = -6 ]; }
t_probe_http_get() { [ "$(probe --config "$WORK/direct.json" --probe-http $SERVER 80 0)" = 0 ]; }
t_probe_tcp_open() { [ "$(probe --config "$(probe_cfg 9000)" --probe-tcp)" = 0 ]; }
t_probe_tcp_closed() { [ "$(probe --config "$(probe_cfg 81)" --probe-tcp)" = -4 ]; }
t_probe_tcp_dropped() { [ "$(probe --config "$(probe_cfg 9000)" --probe-tcp --timeout 1500)" = -5 ]; }
# The group prober inside the running engine: https test URLs go through TLS.
t_group_line() { for _ in $(seq 80); do grep -q "$1" "$WORK/engine.log" && return 0; sleep 0.1; done; return 1; }
t_group_tls_ok() { t_group_line "\[GROUP\] TLS-G member good: [0-9]*ms"; }
t_group_dead() { t_group_line "\[GROUP\] TLS-G member dead: failed"; }
t_group_plain_port() { t_group_line "\[GROUP\] PLAIN-PORT member good: failed"; }
t_group_503() { t_group_line "\[GROUP\] HTTP-503 member good: failed"; }
# 100 % loss on the server's side: the upstream connect never completes and
# the flow is reset at the connect timeout (10 s; the bound here is generous).
# netem where the kernel has it, else a blackhole route for the replies.
loss_on() {
  if ip netns exec $S tc qdisc add dev vcls0 root netem loss 100% 2>/dev/null; then LOSS=netem
  else ip -n $S route add blackhole 10.231.0.1/32 || return 1; LOSS=blackhole; fi
  echo "  100 % loss by $LOSS"
}
loss_off() {
  if [ "$LOSS" = netem ]; then ip netns exec $S tc qdisc del dev vcls0 root; else ip -n $S route del blackhole 10.231.0.1/32; fi
}
t_connect_timeout() {
  local rc line ms
  loss_on || return 1
  t_probe_tcp_dropped || { echo "  tcp probe under loss did not time out"; loss_off; return 1; }
  inc timeout 30 curl -s -m 25 -o /dev/null http://$SERVER/index.html; rc=$?
  loss_off
  line=$(grep -o "\[CONN\] CONNECT-TIMEOUT $SERVER:80 (no connect in [0-9]*ms) — RST client" "$WORK/engine.log" | head -1)
  ms=$(sed -n 's/.*no connect in \([0-9]*\)ms.*/\1/p' <<<"$line")
  echo "  curl exit $rc; $line"
  [ "$rc" = 56 ] && [ -n "$ms" ] && [ "$ms" -ge 10000 ] && [ "$ms" -le 13000 ]
}
# Ten downloads in flight when the engine stops: each client connection is
# reset within a second (its socket leaves the established state; curl, which
# sleeps to keep its rate limit, notices a little later and exits with 56).
t_stop_resets() {
  local i t0 rc bad=0 open reset_at=""
  # A reset leaves what the client's socket already holds readable, and curl
  # drains it at its limited rate before it sees the reset. With the stack's
  # large windows the kernel would let that grow to megabytes (seconds of
  # reading); a small receive buffer keeps it to a fraction of a second.
  inc sysctl -qw net.ipv4.tcp_rmem="4096 65536 131072"
  for i in $(seq 10); do
    ( inc timeout 40 curl -s --limit-rate 512k -o /dev/null http://$SERVER/32M.bin; echo "$?" > "$WORK/stop$i" ) &
  done
  sleep 2
  [ "$(ls "$WORK"/stop* 2>/dev/null | wc -l)" = 0 ] || { echo "  a download ended before the stop"; return 1; }
  open=$(inc ss -Htn state established "( dport = :80 )" | wc -l)
  [ "$open" = 10 ] || { echo "  $open connections established before the stop, want 10"; return 1; }
  t0=$EPOCHREALTIME
  kill -INT $ENGINE_PID  # the host program stops the engine on SIGINT
  for _ in $(seq 300); do
    open=$(inc ss -Htn state established "( dport = :80 )" | wc -l)
    [ "$open" = 0 ] && { reset_at=$EPOCHREALTIME; break; }
    sleep 0.01
  done
  for _ in $(seq 50); do
    [ "$(ls "$WORK"/stop* 2>/dev/null | wc -l)" = 10 ] && break
    sleep 0.1
  done
  for i in $(seq 10); do
    [ -f "$WORK/stop$i" ] || { echo "  download $i still running"; bad=1; continue; }
    read -r rc < "$WORK/stop$i"
    [ "$rc" = 56 ] || { echo "  download $i exit $rc (want 56, a reset)"; bad=1; }
  done
  local stop_at exit_at
  stop_at=$(sed -n 's/.*vc_engine_stop called.*@\([0-9.]*\)$/\1/p' "$WORK/engine.log" | head -1)
  exit_at=$(sed -n 's/.*\[LOOP\] EXIT vc_loop_run.*@\([0-9.]*\)$/\1/p' "$WORK/engine.log" | head -1)
  [ -n "$reset_at" ] || { echo "  connections still established 3 s after the stop"; return 1; }
  echo "  engine stop at +$(python3 -c "print(round(${stop_at:-$t0} - $t0, 3))") s, loop exit at +$(python3 -c "print(round(${exit_at:-$t0} - $t0, 3))") s, all ten reset at +$(python3 -c "print(round($reset_at - $t0, 3))") s"
  python3 -c "import sys; sys.exit(0 if $reset_at - $t0 <= 1.0 else 1)" || bad=1
  [ $bad = 0 ]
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
check "32 MiB through Shadowsocks keeps its digest" t_sha32 8081
check "32 MiB through SOCKS5 keeps its digest" t_sha32 8082
check "204 endpoint" t_status 204
check "503 endpoint" t_status 503
check "half-close reaches the sink" t_halfclose
check "a client port reused after the server closed connects again" t_port_reuse
check "32 MiB upload through Shadowsocks keeps its digest" t_upload 9003
check "an upload the server reads late arrives whole" t_late_reader
check "iperf3 upload" t_iperf
check "iperf3 download (-R)" t_iperf -R
check "fake IP for the first name" t_dns_first
check "fake IP stable on repeat" t_dns_first
check "next name gets the next address" t_dns_next
check "AAAA with IPv6 off is empty" t_aaaa_empty
check "HTTP by name through the fake IP" t_fake_http
check "HTTPS to web.test decrypted: 200, issuer the interception root" t_mitm_get
check "32 MiB through interception keeps its digest" t_mitm_sha32
check "9000-byte UDP datagram echoed intact" t_udp_9000
check "UDP through Shadowsocks intact" t_udp_proxied
check "QUIC block refuses a proxied 1250-byte Initial" t_quic_proxied
check "QUIC block lets a direct Initial through" t_quic_direct
check "iperf3 UDP 50 Mbit/s loses under 1 %" t_iperf_udp
check "two racing resolvers get one answer each" t_dns_race
dns_checks
check "probe: HTTPS HEAD to 443 over TLS" t_probe_http_tls
check "probe: untrusted certificate is an I/O error" t_probe_http_tls_untrusted
check "probe: HTTP GET" t_probe_http_get
check "probe: TCP connect to socat" t_probe_tcp_open
check "probe: TCP closed port" t_probe_tcp_closed
check "group: https test URL measured through a SOCKS5 member" t_group_tls_ok
check "group: member on a closed port fails" t_group_dead
check "group: https to a plain-HTTP port fails" t_group_plain_port
check "group: status 503 fails" t_group_503
check "100 % loss: connect timeout resets the client" t_connect_timeout
# Last: it stops the engine.
check "engine stop resets ten live downloads" t_stop_resets

if [ $FAIL -ne 0 ]; then
  cp "$WORK/engine.log" /tmp/vindle-lab-engine.log
  echo "--- engine log (tail; whole log in /tmp/vindle-lab-engine.log) ---"; tail -40 "$WORK/engine.log"
fi
echo "$PASS passed, $FAIL failed"
[ $FAIL -eq 0 ]
