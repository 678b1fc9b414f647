#!/usr/bin/env bash
# Relay chains end to end, with the product's real defaults: three hosts in
# network namespaces made here, the client (this script's own namespace,
# running `vindleproxy serve` and `vindleproxy connect`), a front host with
# ss-server, and an exit host with a second ss-server, v2ray's VMess and the
# web server. The exit network is routed from the front host only: the
# client cannot reach it, so a download that arrives came through the front.
# Clash profiles with a relay group, and with dialer-proxy, carry a 4 MiB
# download intact through serve and through the tunnel; the front server's
# log names the exit it was asked for and the exit sees the front's address.
# A dialer-proxy whose exit uses TLS is refused with its reason and carries
# nothing (never the exit directly).
#   relay_chain_e2e.sh VINDLEPROXY   (root, ss-server, v2ray; exit 77 = skipped)
set -euo pipefail
program=${1:?usage: relay_chain_e2e.sh VINDLEPROXY}
for tool in curl ss-server v2ray python3 sha256sum ip; do command -v $tool >/dev/null || { echo "needs $tool"; exit 77; }; done
[ -c /dev/net/tun ] || { echo "no /dev/net/tun"; exit 77; }
. "$(dirname "$0")/private_defaults.sh"
private_defaults relay "$0" "$program"
# The namespaces' handles, the helper's run state and its resolver file stay
# in this mount namespace.
mount -t tmpfs vindle-relay-run /run
# Nothing here resolves names; a documentation address stands in for the
# resolver, reached by no route.
echo "nameserver 192.0.2.53" > "$work/resolv.conf"
mount --bind "$work/resolv.conf" /etc/resolv.conf
chmod 755 "$work"

front=vrf$$; exitns=vrx$$
pids=()
cleanup() {
  local status=$?
  "$program" disconnect >/dev/null 2>&1 || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  for n in $front $exitns; do ip netns pids $n 2>/dev/null | xargs -r kill -9 2>/dev/null || true; ip netns del $n 2>/dev/null || true; done
  if [ $status != 0 ]; then
    for f in "$work"/*.log "$work"/*.err; do [ -f "$f" ] && { echo "--- $f"; tail -30 "$f"; }; done
  fi
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
ip netns add $front; ip netns add $exitns
ip -n $front link set lo up; ip -n $exitns link set lo up
ip link add vrc0 type veth peer name vrf0 netns $front
ip link add vrf1 netns $front type veth peer name vrx0 netns $exitns
ip addr add 10.80.1.1/24 dev vrc0; ip link set vrc0 up
ip -n $front addr add 10.80.1.2/24 dev vrf0; ip -n $front link set vrf0 up
ip -n $front addr add 10.80.2.1/24 dev vrf1; ip -n $front link set vrf1 up
ip -n $exitns addr add 10.80.2.2/24 dev vrx0; ip -n $exitns link set vrx0 up
web=198.51.100.7
ip -n $exitns addr add $web/32 dev lo
# The client's only way out is the front host; the front host reaches the
# exit network, not the web address; the exit host answers only the front.
ip route add default via 10.80.1.2
ip netns exec $front sysctl -qw net.ipv4.ip_forward=0

head -c $((4 * 1024 * 1024)) /dev/urandom > "$work/big.bin"
want=$(sha256sum "$work/big.bin" | cut -d' ' -f1)
ip netns exec $exitns python3 -m http.server 80 --bind $web --directory "$work" >"$work/web.log" 2>&1 & pids+=($!)
ip netns exec $front ss-server -v -s 10.80.1.2 -p 8388 -k front-secret -m chacha20-ietf-poly1305 >"$work/front.log" 2>&1 &
pids+=($!)
ip netns exec $exitns ss-server -v -s 10.80.2.2 -p 8389 -k exit-secret -m aes-256-gcm >"$work/exit-ss.log" 2>&1 &
pids+=($!)
id=5a7e0f4c-29d1-4b6a-8e21-3c9d0b7f6a12
cat > "$work/v2ray.json" <<JSON
{"log":{"loglevel":"info","access":"$work/exit-vmess-access.log"},
 "inbounds":[{"listen":"10.80.2.2","port":10086,"protocol":"vmess","settings":{"clients":[{"id":"$id","alterId":0}]}}],
 "outbounds":[{"protocol":"freedom"}]}
JSON
ip netns exec $exitns v2ray -config "$work/v2ray.json" >"$work/exit-vmess.log" 2>&1 & pids+=($!)
wait_port() {  # NAMESPACE ADDRESS PORT
  for _ in $(seq 200); do ip netns exec "$1" bash -c "echo >/dev/tcp/$2/$3" 2>/dev/null && return 0; sleep 0.1; done
  fail "$2:$3 did not open"
}
wait_port $exitns $web 80; wait_port $front 10.80.1.2 8388; wait_port $exitns 10.80.2.2 8389
wait_port $exitns 10.80.2.2 10086
# The client itself cannot reach the exit host or the web server.
if curl -s --max-time 3 -o /dev/null "http://$web/big.bin"; then fail "the web server is reachable from the client"; fi

proxies="proxies:
  - {name: front, type: ss, server: 10.80.1.2, port: 8388, cipher: chacha20-ietf-poly1305, password: front-secret}"
profile() {  # NAME YAML_TAIL: imports and activates the profile
  printf '%s\n%s\n' "$proxies" "$2" > "$work/$1.yaml"
  "$program" profile import "$work/$1.yaml" --name "$1" --activate > "$work/import-$1.out" 2>&1 ||
    { cat "$work/import-$1.out"; fail "$1: the profile was not imported"; }
}
through_serve() {  # LABEL: sets $got to the download's SHA-256 through serve
  "$program" serve --verbose 2> "$work/serve-$1.err" &
  local serve=$!
  pids+=($serve)
  for _ in $(seq 200); do grep -q "listening on 127.0.0.1:7890" "$work/serve-$1.err" && break; sleep 0.1; done
  got=$({ curl -s --max-time 60 --socks5-hostname 127.0.0.1:7890 "http://$web/big.bin" || true; } | sha256sum | cut -d' ' -f1)
  kill -TERM $serve
  wait $serve || fail "$1: serve did not stop cleanly"
}
through_tunnel() {  # LABEL: sets $got to the download's SHA-256 through the tunnel
  "$program" connect --no-health-check > "$work/connect-$1.out" 2>&1 || { cat "$work/connect-$1.out"; fail "$1: connect"; }
  got=$({ curl -s --max-time 60 "http://$web/big.bin" || true; } | sha256sum | cut -d' ' -f1)
  "$program" disconnect > /dev/null 2>&1 || fail "$1: disconnect"
}
front_connects() {  # TARGET COUNT_BEFORE: the front server was asked for TARGET again
  local n
  n=$(grep -c "connect to $1" "$work/front.log" || true)
  [ "$n" -gt "$2" ] || fail "the front server was not asked for $1 (log: $(tail -3 "$work/front.log"))"
}
count() { grep -c "$1" "$2" 2>/dev/null || true; }

cases=(
  "relay-ss|  - {name: exit, type: ss, server: 10.80.2.2, port: 8389, cipher: aes-256-gcm, password: exit-secret}
proxy-groups:
  - {name: Chain, type: relay, proxies: [front, exit]}
rules:
  - MATCH,Chain|10.80.2.2:8389"
  "dialer-ss|  - {name: exit, type: ss, server: 10.80.2.2, port: 8389, cipher: aes-256-gcm, password: exit-secret, dialer-proxy: front}
rules:
  - MATCH,exit|10.80.2.2:8389"
  "relay-vmess|  - {name: vexit, type: vmess, server: 10.80.2.2, port: 10086, uuid: $id, alterId: 0, cipher: aes-128-gcm}
proxy-groups:
  - {name: Chain, type: relay, proxies: [front, vexit]}
rules:
  - MATCH,Chain|10.80.2.2:10086"
  "dialer-vmess|  - {name: vexit, type: vmess, server: 10.80.2.2, port: 10086, uuid: $id, alterId: 0, cipher: aes-128-gcm, dialer-proxy: front}
proxy-groups:
  - {name: Pick, type: select, proxies: [vexit]}
rules:
  - MATCH,Pick|10.80.2.2:10086"
)
for c in "${cases[@]}"; do
  label=${c%%|*}; rest=${c#*|}; tail=${rest%|*}; hop=${rest##*|}
  profile "$label" "$tail"
  before=$(count "connect to $hop" "$work/front.log")
  through_serve "$label"
  [ "$got" = "$want" ] || fail "$label: the download through serve differs"
  grep -q "\[RELAY\] building 2-hop chain (head='front')" "$work/serve-$label.err" || fail "$label: no 2-hop chain in serve's log"
  front_connects "$hop" "$before"
  before=$(count "connect to $hop" "$work/front.log")
  through_tunnel "$label"
  [ "$got" = "$want" ] || fail "$label: the download through the tunnel differs"
  front_connects "$hop" "$before"
done
# The exit saw the front host's address, never the client's.
grep -q " 10.80.2.1:[0-9]* accepted tcp:$web:80" "$work/exit-vmess-access.log" || fail "the VMess exit did not see the front host"
if grep -q "10.80.1.1" "$work/exit-vmess-access.log"; then fail "the VMess exit saw the client's address"; fi
grep -q "from 10.80.2.1" "$work/web.log" && fail "the web server was reached by the front host"
grep -q "10.80.1.1" "$work/web.log" && fail "the web server was reached by the client"

# An exit that uses TLS cannot follow its dialer: the import says so, and a
# connection is refused rather than sent to the exit directly.
profile dialer-tls "  - {name: texit, type: trojan, server: 10.80.2.2, port: 8443, password: t, sni: exit.test, dialer-proxy: front}
rules:
  - MATCH,texit"
grep -q 'cannot be reached through its dialer-proxy \\"front\\": it uses TLS\|cannot be reached through its dialer-proxy "front": it uses TLS' \
  "$work/import-dialer-tls.out" || { cat "$work/import-dialer-tls.out"; fail "no finding for the TLS exit"; }
before=$(count "connect to" "$work/front.log")
through_serve dialer-tls
[ "$got" = "$(printf '' | sha256sum | cut -d' ' -f1)" ] || fail "the TLS exit carried something"
grep -q "\[RELAY\] hop 'texit (exit)' uses TLS — only the first hop may use TLS" "$work/serve-dialer-tls.err" ||
  fail "no refusal for the TLS exit"
[ "$(count "connect to" "$work/front.log")" = "$before" ] || fail "the refused chain reached the front server"
if grep -l "front-secret\|exit-secret" "$work"/serve-*.err "$work"/connect-*.out 2>/dev/null; then
  fail "a password was logged"
fi
echo "PASS"
