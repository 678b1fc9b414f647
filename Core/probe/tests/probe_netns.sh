#!/bin/sh
# vindleproxy probe tcp|icmp between two network namespaces joined by a veth
# pair with netem delay 50ms on the client's side (root; exits 77 otherwise).
# Kernels without sch_netem: the latencies are only checked to be present, and
# a silent host is a neighbour entry that leads nowhere instead of netem loss.
# usage: probe_netns.sh VINDLEPROXY
set -u
V="$1"
[ "$(id -u)" = 0 ] && command -v ip >/dev/null && command -v tc >/dev/null || exit 77
id="vp$$$(od -An -N2 -tx2 /dev/urandom | tr -d ' ')"
C="$id-c"; S="$id-s"
fail=0
cleanup() {
  [ -n "${server:-}" ] && kill "$server" 2>/dev/null
  ip netns del "$C" 2>/dev/null; ip netns del "$S" 2>/dev/null
}
trap cleanup EXIT
ip netns add "$C" && ip netns add "$S" || exit 1
ip link add "${id}a" netns "$C" type veth peer name "${id}b" netns "$S" || exit 1
ip -n "$C" addr add 10.232.0.1/24 dev "${id}a"; ip -n "$S" addr add 10.232.0.2/24 dev "${id}b"
ip -n "$C" link set "${id}a" up; ip -n "$S" link set "${id}b" up
ip -n "$C" link set lo up; ip -n "$S" link set lo up
ip netns exec "$C" sysctl -qw net.ipv4.ping_group_range="0 2147483647"
netem=1
tc -n "$C" qdisc add dev "${id}a" root netem delay 50ms 2>/dev/null || { netem=0; echo "note: no netem in this kernel"; }
# The listener lives until cleanup stops it; the time-out only bounds a run
# that was killed before its cleanup (longer than CTest's limit).
ip netns exec "$S" timeout 900 python3 -c '
import socket
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("10.232.0.2", 8080)); s.listen(16)
while True: s.accept()[0].close()' &
server=$!
# Wait for the listening socket, however slowly the machine starts python.
for _ in $(seq 600); do
  ip netns exec "$S" ss -Hltn 'sport = :8080' | grep -q . && break
  kill -0 "$server" 2>/dev/null || { echo "FAIL: the listener exited"; exit 1; }
  sleep 0.1
done

run() { ip netns exec "$C" "$V" "$@" --json 2>&1; }
expect() {  # name, expected output pattern, command...
  name="$1"; pattern="$2"; shift 2
  out=$(run "$@")
  if ! printf '%s' "$out" | grep -Eq "$pattern"; then echo "FAIL $name: $out"; fail=1; else echo "ok   $name: $out"; fi
}
# Latency of one round trip over the delayed link: 50 ms, below the 100 ms
# of two round trips. A loaded machine only adds to a sample, so a few
# samples are taken and the first one in range counts.
latency_ok() {
  ms=$(printf '%s' "$1" | sed -n 's/.*"latencyMs":\([0-9]*\).*/\1/p')
  [ -n "$ms" ] || return 1
  [ "$netem" = 0 ] || { [ "$ms" -ge 45 ] && [ "$ms" -lt 95 ]; }
}
expect_latency() {  # name, command...
  name="$1"; shift
  for _ in 1 2 3 4 5 6 7 8; do
    out=$(run "$@")
    latency_ok "$out" && { echo "ok   $name: $out"; return; }
    echo "note $name: $out"
  done
  echo "FAIL $name: $out"; fail=1
}
expect_latency "tcp 50ms" probe tcp 10.232.0.2 8080
expect_latency "icmp 50ms" probe icmp 10.232.0.2
expect "closed port" '"failure":"refused"' probe tcp 10.232.0.2 8081
expect "no route" '"failure":"unresolved"' probe tcp 10.99.0.1 80
expect "no route icmp" '"failure":"unresolved"' probe icmp 10.99.0.1
expect "port 0" '"failure":"unresolved"' probe tcp 10.232.0.2 0
expect "port 70000" '"failure":"unresolved"' probe tcp 10.232.0.2 70000
expect "unknown name" '"failure":"unresolved"' probe tcp no-such-host.invalid 80
silent=10.232.0.2
if [ "$netem" = 1 ]; then
  tc -n "$C" qdisc change dev "${id}a" root netem loss 100%
else
  silent=10.232.0.9
  ip -n "$C" neigh add "$silent" lladdr 02:00:00:00:00:09 dev "${id}a" nud permanent
fi
# A lost probe waits out the given time-out: one longer than the 3 s default,
# so that a probe ignoring it ends too early (a slow machine only adds time;
# the upper bound only catches a probe that never gives up).
for kind in "tcp $silent 8080" "icmp $silent"; do
  start=$(date +%s%N)
  # shellcheck disable=SC2086
  out=$(run probe $kind --timeout 5)
  took=$(( ($(date +%s%N) - start) / 1000000 ))
  if printf '%s' "$out" | grep -q '"failure":"timedOut"' && [ "$took" -ge 5000 ] && [ "$took" -lt 30000 ]; then
    echo "ok   lost $kind: $out after ${took}ms"
  else
    echo "FAIL lost $kind: $out after ${took}ms"; fail=1
  fi
done
exit $fail
