#!/usr/bin/env bash
# Single-flow goodput of Shadowsocks over the kcptun plugin: `vindleproxy
# serve` against ss-local on kcptun-client, both through the same
# kcptun-server and ss-server to nginx, everything on loopback. Optionally a
# relay dropping LOSS percent of the datagrams sits in front of the kcptun
# server (this kernel may lack netem). Each figure is the best of RUNS
# downloads through the client's SOCKS5 port; the ratio is ours / theirs.
# Usage: bench/scripts/kcptun_vs_kcptun_client.sh [BUILD_DIR] [SIZE_MIB] [RUNS] [LOSS]
set -euo pipefail
build=${1:-build-release}
size_mib=${2:-64}
runs=${3:-3}
loss=${4:-0}
. "$(dirname "$0")/lib.sh"
bench_setup "$build" nginx kcptun-server kcptun-client ss-server ss-local curl python3 bc sha256sum

serve_big_file

flags=(--crypt aes --mode fast2 --mtu 1350 --sndwnd 1024 --rcvwnd 1024 --datashard 10 --parityshard 3 --nocomp
       --smuxver 2 --quiet)
ss_port=$(free_port)
ss-server -s 127.0.0.1 -p "$ss_port" -k bench-pw -m aes-128-gcm >"$work/ss-server.log" 2>&1 & pids+=($!)
kcp_port=$(free_port)
kcptun-server -l "127.0.0.1:$kcp_port" -t "127.0.0.1:$ss_port" --key bench-key "${flags[@]}" \
  >"$work/kcptun-server.log" 2>&1 & pids+=($!)
front=$kcp_port
if [ "$loss" != 0 ]; then
  front=$(free_port)
  python3 - "$front" "$kcp_port" "$loss" >"$work/relay.log" 2>&1 <<'PY' & pids+=($!)
import random, select, socket, sys
front, back, loss = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
a = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); a.bind(("127.0.0.1", front))
clients = {}
while True:
    socks = [a] + list(clients.values())
    for s in select.select(socks, [], [])[0]:
        if s is a:
            data, peer = a.recvfrom(65536)
            if peer not in clients:
                b = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); b.connect(("127.0.0.1", back)); clients[peer] = b
            if random.uniform(0, 100) >= loss: clients[peer].send(data)
        else:
            data = s.recv(65536)
            peer = next(p for p, b in clients.items() if b is s)
            if random.uniform(0, 100) >= loss: a.sendto(data, peer)
PY
fi

# Theirs: ss-local on kcptun-client.
kc_port=$(free_port)
kcptun-client -l "127.0.0.1:$kc_port" -r "127.0.0.1:$front" --key bench-key "${flags[@]}" \
  >"$work/kcptun-client.log" 2>&1 & pids+=($!)
theirs_port=$(free_port)
ss-local -s 127.0.0.1 -p "$kc_port" -l "$theirs_port" -k bench-pw -m aes-128-gcm >"$work/ss-local.log" 2>&1 & pids+=($!)

# Ours.
ours_port=$(free_port)
cat > "$work/ours.json" <<JSON
{"outbound":{"type":"shadowsocks","server":"127.0.0.1","port":$front,"method":"aes-128-gcm","password":"bench-pw",
  "plugin":"kcptun","pluginParam":{"key":"bench-key","crypt":"aes","mode":"fast2","mtu":1350,"sndwnd":1024,
  "rcvwnd":1024,"datashard":10,"parityshard":3}},
 "route":{"rules":[{"type":"final","action":"proxy"}]},"localProxy":{"port":$ours_port}}
JSON
start_serve "$work/ours.json" "$work/serve.log"
wait_ports $ss_port $kc_port $theirs_port $ours_port

set_download "$web_port"
ours=$(measure "$ours_port")
theirs=$(measure "$theirs_port")
printf 'size %d MiB, best of %d, loss %s%%\n' "$size_mib" "$runs" "$loss"
printf '%-16s %12s %16s %7s\n' path "ours MiB/s" "kcptun-client" ratio
printf '%-16s %12s %16s %7s\n' "SS over KCPTUN" "$(rate "$ours")" "$(rate "$theirs")" "$(ratio "$ours" "$theirs")"
