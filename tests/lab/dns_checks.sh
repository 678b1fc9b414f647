# DNS checks of the tunnel lab, sourced by tunnel_lab.sh after the engine is
# up (uses its inc, check, $WORK, $R and $SERVER). The engine's resolvers are
# the two dnsmasq instances $SERVER and $SERVER2; real.test is always answered
# with its real address; big.test is resolved by the host (over TCP).

dns_count() { grep -c "$1" "$WORK/engine.log" 2>/dev/null || true; }

t_real_ip() { [ "$(inc timeout 8 dig +short +tries=1 +time=6 @198.18.0.53 real.test)" = "10.231.0.7" ]; }
t_real_ip_cached() {
  t_real_ip && grep -q "\[REAL-IP\] real.test -> 10.231.0.7 (real, cached)" "$WORK/engine.log"
}
t_txt_forwarded() {
  [ "$(inc timeout 5 dig +short +tries=1 +time=3 @198.18.0.53 TXT txt.test)" = '"hello from dnsmasq"' ] &&
    { [ -z "${LAB_DOH:-}" ] || grep -q "\[lab\] DoH forward id=[0-9]* answered [1-9]" "$WORK/engine.log"; }
}
# Both resolvers get the query; the client receives exactly one reply.
t_race_one_reply() {
  local before after
  before=$(dns_count "forward non-A/AAAA query -> ")
  inc timeout 10 python3 - <<'PY' || return 1
import socket, sys
q = bytes.fromhex("beef01000001000000000000") + b"\x04race\x04test\x00" + bytes.fromhex("00100001")
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.sendto(q, ("198.18.0.53", 53))
s.settimeout(2.0)
replies = 0
try:
    while True:
        data, src = s.recvfrom(65535)
        if data[:2] == b"\xbe\xef" and src == ("198.18.0.53", 53):
            replies += 1
except socket.timeout:
    pass
sys.exit(0 if replies == 1 else 1)
PY
  after=$(dns_count "forward non-A/AAAA query -> ")
  [ $((after - before)) -eq 2 ]
}
# A host answer larger than a client without EDNS takes arrives truncated (TC)...
t_tc_bit() {
  local out
  out=$(inc timeout 8 dig +noedns +ignore +tries=1 +time=5 @198.18.0.53 TXT big.test)
  grep -Eq "flags:[a-z ]* tc" <<<"$out" && grep -q "ANSWER: 0" <<<"$out"
}
# ... and whole (well past 2 KiB) when the client's EDNS size allows it.
t_big_whole() {
  local got want
  got=$(inc timeout 8 dig +short +bufsize=8192 +ignore +tries=1 +time=5 @198.18.0.53 TXT big.test)
  want=$(ip netns exec $R timeout 5 dig +short +tcp +tries=1 +time=3 @$SERVER TXT big.test)
  [ -n "$want" ] && [ "${#want}" -gt 2048 ] && [ "$got" = "$want" ]
}
# After TC the client asks again over TCP; the tunnel's resolver address
# answers that itself, the way it answers UDP.
t_tc_tcp_retry() {
  local got want
  got=$(inc timeout 10 dig +noedns +short +tries=1 +time=5 @198.18.0.53 TXT big.test)
  want=$(ip netns exec $R timeout 5 dig +short +tcp +tries=1 +time=3 @$SERVER TXT big.test)
  [ -n "$want" ] && [ "$got" = "$want" ] &&
    grep -q "\[DNS\] TCP connection to the tunnel resolver 198.18.0.53:53 answered by the engine" "$WORK/engine.log"
}
# dig +tcp: fake addresses as over UDP, and a forwarded TXT answer.
t_tcp_dig() {
  [ "$(inc timeout 8 dig +tcp +short +tries=1 +time=5 @198.18.0.53 web.test)" = "198.18.1.1" ] &&
    [ "$(inc timeout 8 dig +tcp +short +tries=1 +time=5 @198.18.0.53 TXT txt.test)" = '"hello from dnsmasq"' ]
}
# Several queries on one connection, sent at once (pipelined): every one is
# answered on that connection, each under its own id.
t_tcp_pipelined() {
  inc timeout 10 python3 - <<'PY'
import socket, struct, sys
def q(i, name, qtype):
    body = struct.pack(">HHHHHH", i, 0x0100, 1, 0, 0, 0)
    body += b"".join(bytes([len(l)]) + l.encode() for l in name.split(".")) + b"\0" + struct.pack(">HH", qtype, 1)
    return struct.pack(">H", len(body)) + body
s = socket.create_connection(("198.18.0.53", 53), timeout=5)
s.sendall(q(1, "web.test", 1) + q(2, "txt.test", 16) + q(3, "other.test", 1))
buf, answers = b"", {}
while len(answers) < 3:
    chunk = s.recv(65535)
    if not chunk:
        break
    buf += chunk
    while len(buf) >= 2 and len(buf) >= 2 + struct.unpack(">H", buf[:2])[0]:
        n = struct.unpack(">H", buf[:2])[0]
        m, buf = buf[2:2 + n], buf[2 + n:]
        answers[struct.unpack(">H", m[:2])[0]] = m
ok = (set(answers) == {1, 2, 3} and answers[1][-4:] == bytes([198, 18, 1, 1])
      and b"hello from dnsmasq" in answers[2] and answers[3][-4:] == bytes([198, 18, 1, 2]))
sys.exit(0 if ok else 1)
PY
}
t_stun() {
  inc timeout 5 python3 - <<'PY'
import os, socket, struct, sys
tid = os.urandom(12)
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(3)
s.sendto(b"\x00\x01\x00\x00\x21\x12\xa4\x42" + tid, ("10.231.0.2", 3478))
data, _ = s.recvfrom(2048)
port = s.getsockname()[1]
ok = (len(data) == 32 and data[:4] == b"\x01\x01\x00\x0c" and data[8:20] == tid and data[20:24] == b"\x00\x20\x00\x08"
      and struct.unpack("!H", data[26:28])[0] ^ 0x2112 == port
      and bytes(a ^ b for a, b in zip(data[28:32], b"\x21\x12\xa4\x42")) == bytes([203, 0, 113, 7]))
sys.exit(0 if ok else 1)
PY
}
# A fake address the pool never handed out is refused at once (not a timeout).
t_stale_fake() {
  inc timeout 8 curl -s -o /dev/null -m 5 http://198.19.7.7/
  local rc=$?
  [ $rc -ne 0 ] && [ $rc -ne 28 ] && grep -q "TCP miss 198.19.7.7" "$WORK/engine.log"
}

dns_checks() {
  check "always-real-IP name gets its real address" t_real_ip
  check "always-real-IP answer from the name cache" t_real_ip_cached
  check "TXT query forwarded to dnsmasq" t_txt_forwarded
  check "two racing resolvers give exactly one reply" t_race_one_reply
  check "oversized host answer truncated with TC" t_tc_bit
  check "large host answer arrives whole" t_big_whole
  check "after TC the TCP retry is answered" t_tc_tcp_retry
  check "dig +tcp gets fake and forwarded answers" t_tcp_dig
  check "pipelined TCP queries on one connection" t_tcp_pipelined
  check "STUN binding answered locally" t_stun
  check "never-assigned fake address refused" t_stale_fake
}

# Answers per second: the tunnel's fake-IP answers (client namespace) against
# dnsmasq's and single-threaded unbound's answers of the same names on the
# same machine (engine namespace, over the veth, no tunnel); unbound answers
# them from a local zone, the closest it has to answers made up on the spot.
# The names stay within the name cache (512 slots).
dns_bench() {
  local seconds=${DNS_BENCH_SECONDS:-10} names=${DNS_BENCH_NAMES:-400}
  for i in $(seq "$names"); do echo "n$i.bench.test A"; done > "$WORK/queries.txt"
  local unbound_port=5353 ub=""
  if command -v unbound >/dev/null 2>&1; then
    cat > "$WORK/unbound.conf" <<EOF
server:
  num-threads: 1
  interface: $SERVER@$unbound_port
  access-control: 10.231.0.0/24 allow
  do-daemonize: no
  username: ""
  chroot: ""
  directory: "$WORK"
  pidfile: "$WORK/unbound.pid"
  use-syslog: no
  verbosity: 0
  do-ip6: no
  local-zone: "bench.test." redirect
  local-data: "bench.test. 60 IN A $SERVER"
remote-control:
  control-enable: no
EOF
    ip netns exec $S timeout $((seconds * 3 + 60)) unbound -c "$WORK/unbound.conf" >/dev/null 2>&1 & PIDS+=($!)
    sleep 1
  fi
  echo "warming the fake-IP pool and the name cache:"
  inc timeout 60 dnsperf -s 198.18.0.53 -d "$WORK/queries.txt" -n 1 -q 50 >/dev/null 2>&1
  sleep 1
  local tun dm
  tun=$(inc timeout $((seconds + 20)) dnsperf -s 198.18.0.53 -d "$WORK/queries.txt" -l "$seconds" -c 4 -q 200 2>&1)
  dm=$(ip netns exec $R timeout $((seconds + 20)) dnsperf -s $SERVER -d "$WORK/queries.txt" -l "$seconds" -c 4 -q 200 2>&1)
  [ -f "$WORK/unbound.conf" ] && ub=$(ip netns exec $R timeout $((seconds + 20)) dnsperf -s $SERVER -p $unbound_port \
    -d "$WORK/queries.txt" -l "$seconds" -c 4 -q 200 2>&1)
  echo "fake-IP answers through the tunnel:"; grep -E "Queries (completed|lost)|Queries per second" <<<"$tun"
  echo "dnsmasq answers over the veth:"; grep -E "Queries (completed|lost)|Queries per second" <<<"$dm"
  if [ -n "$ub" ]; then
    echo "unbound (num-threads: 1) answers over the veth:"; grep -E "Queries (completed|lost)|Queries per second" <<<"$ub"
  fi
  qps() { grep -oP 'Queries per second:\s+\K[0-9.]+' <<<"$1"; }
  python3 - "$(qps "$tun")" "$(qps "$dm")" "$(qps "$ub")" <<'PY'
import sys
t, d, u = (float(x or 0) for x in sys.argv[1:4])
print(f"fake-IP {t:.0f} answers/s; dnsmasq {d:.0f} answers/s (ratio {t / d if d else 0:.2f}); "
      f"unbound single-thread {u:.0f} answers/s (ratio {t / u if u else 0:.2f})")
PY
}
