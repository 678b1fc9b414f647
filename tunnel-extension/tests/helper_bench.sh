#!/usr/bin/env bash
# Throughput of the tunnel helper, in two namespaces of its own:
#   vhb-c  the helper's side (veth uplink 203.0.113.2, default via the far side)
#   vhb-s  the far side: iperf3 -s and an HTTP server on 198.51.100.1, ss-server
#          on 203.0.113.1:8388
# Pairs measured:
#   1. iperf3 through the TUN with everything DIRECT, against iperf3 on the
#      veth without the tunnel;
#   2. an HTTP download through the TUN and ss-server, against the same download
#      through ss-local and its SOCKS port without the tunnel.
#
#   helper_bench.sh HELPER_BINARY CLI_BINARY [SECONDS]
# Exit 77 when it cannot run here. Namespaces are deleted at the end.
set -uo pipefail

HELPER=${1:?usage: helper_bench.sh HELPER_BINARY CLI_BINARY [SECONDS]}
CLI=${2:?usage: helper_bench.sh HELPER_BINARY CLI_BINARY [SECONDS]}
SECONDS_PER_RUN=${3:-5}
C=vhb-c; S=vhb-s

skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root"
for t in ip iperf3 ss-server ss-local curl python3 timeout; do
  command -v "$t" >/dev/null 2>&1 || skip "missing $t"
done

WORK=$(mktemp -d /tmp/vindle-helper-bench.XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  sleep 0.3
  for p in "${PIDS[@]}"; do kill -9 "$p" 2>/dev/null; done
  ip netns del $C 2>/dev/null; ip netns del $S 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

ip netns add $C || skip "cannot create namespaces"
ip netns add $S
ip -n $C link set lo up; ip -n $S link set lo up
ip link add vhb0 netns $C type veth peer name vhb1 netns $S
ip -n $C addr add 203.0.113.2/24 dev vhb0; ip -n $C link set vhb0 up
ip -n $S addr add 203.0.113.1/24 dev vhb1; ip -n $S link set vhb1 up
ip -n $C route add default via 203.0.113.1
ip -n $S addr add 198.51.100.1/32 dev lo

mkdir -p "$WORK/www" "$WORK/shared" "$WORK/config"
head -c 134217728 /dev/zero > "$WORK/www/file"
LIMIT=$((SECONDS_PER_RUN * 20 + 120))
ip netns exec $S timeout $LIMIT iperf3 -s -B 198.51.100.1 >/dev/null 2>&1 & PIDS+=($!)
ip netns exec $S timeout $LIMIT python3 -m http.server 80 --bind 198.51.100.1 --directory "$WORK/www" \
  >/dev/null 2>&1 & PIDS+=($!)
ip netns exec $S timeout $LIMIT ss-server -s 203.0.113.1 -p 8388 -k bench-secret -m chacha20-ietf-poly1305 \
  >/dev/null 2>&1 & PIDS+=($!)
for _ in $(seq 50); do ip netns exec $S ss -ltn | grep >/dev/null "198.51.100.1:80 " && break; sleep 0.1; done

export XDG_CONFIG_HOME="$WORK/config" HOME="$WORK" VINDLE_PROXY_INSTALL_DIRECTORY="$WORK/shared"

iperf_gbits() {  # iperf3 -c in the helper's namespace, receiver Gbit/s
  ip netns exec $C timeout $((SECONDS_PER_RUN + 20)) iperf3 -c 198.51.100.1 -t "$SECONDS_PER_RUN" -J ${IPERF_ARGS:-} 2>/dev/null |
    python3 -c 'import json,sys; print("%.2f" % (json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"]/1e9))'
}
download_mbytes() {  # curl in the helper's namespace, MB/s; extra curl options in "$@"
  ip netns exec $C timeout 60 curl -s --max-time 30 -o /dev/null -w '%{speed_download}' "$@" http://198.51.100.1/file |
    python3 -c 'import sys; print("%.1f" % (float(sys.stdin.read() or 0)/1e6))'
  true
}
start_helper() {
  ip netns exec $C timeout $LIMIT "$HELPER" --state-dir "$WORK/run" --control-socket "$WORK/ctl/control.sock" \
    --shared-dir "$WORK/shared" --dns none >"$WORK/helper.log" 2>&1 & HELPER_PID=$!
  PIDS+=($HELPER_PID)
  for _ in $(seq 50); do [ -S "$WORK/ctl/control.sock" ] && break; sleep 0.1; done
  python3 - "$WORK/ctl/control.sock" <<'EOF' || { cat "$WORK/helper.log"; exit 1; }
import socket, struct, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
s.connect(sys.argv[1])
kind = b"start"
s.send(struct.pack(">BBHIB", 1, 1, 0, 1, len(kind)) + kind)
s.settimeout(60)
while True:
    reply = s.recv(16384)
    if reply[1] == 2:
        break
k = reply[9:9 + reply[8]]
sys.exit(0 if k == b"ok" else 1)
EOF
  for _ in $(seq 50); do grep -q "STEP-13" "$WORK/helper.log" && break; sleep 0.1; done
  # The helper's own resident size, idle with the tunnel up.
  sleep 1
  local helper_pid
  helper_pid=$(pgrep -P "$HELPER_PID" | head -n 1)
  echo "helper RSS with the tunnel up, idle: $(awk '/VmRSS/ {printf "%.1f", $2 / 1024}' /proc/"${helper_pid:-0}"/status 2>/dev/null) MiB"
}
stop_helper() {
  kill "$HELPER_PID" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$HELPER_PID" 2>/dev/null || break; sleep 0.1; done
  ip netns exec $C "$HELPER" --cleanup --state-dir "$WORK/run" >/dev/null 2>&1
}

if [ -z "${SKIP_IPERF:-}" ]; then
echo "== iperf3, DIRECT: TUN versus veth =="
VETH=$(iperf_gbits)
start_helper
TUN=$(iperf_gbits)
stop_helper
echo "veth:            $VETH Gbit/s"
echo "through the TUN: $TUN Gbit/s"
python3 -c "print('ratio TUN/veth:  %.2f' % ($TUN/$VETH if $VETH else 0))"
fi

echo "== HTTP download of 128 MiB, Shadowsocks: TUN + engine versus ss-local + SOCKS =="
ip netns exec $C timeout $LIMIT ss-local -s 203.0.113.1 -p 8388 -k bench-secret -m chacha20-ietf-poly1305 \
  -b 127.0.0.1 -l 1080 >/dev/null 2>&1 & PIDS+=($!)
sleep 0.5
SOCKS=$(download_mbytes --socks5-hostname 127.0.0.1:1080)
LINK="ss://$(printf %s chacha20-ietf-poly1305:bench-secret | base64 -w0)@203.0.113.1:8388#bench"
"$CLI" link import "$LINK" >/dev/null
start_helper
ENGINE=$(download_mbytes)
[ "$ENGINE" = "0.0" ] && { echo "download through the tunnel failed:"; grep -v "LOOP\|TUN" "$WORK/helper.log" | tail -30; }
stop_helper
echo "ss-local + SOCKS:        $SOCKS MB/s"
echo "TUN + engine + ss:       $ENGINE MB/s"
python3 -c "print('ratio engine/ss-local: %.2f' % ($ENGINE/$SOCKS if $SOCKS else 0))"
