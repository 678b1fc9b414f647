#!/usr/bin/env bash
# Throughput of one flow through Shadowsocks behind simple-obfs (tls) and
# behind v2ray-plugin (WebSocket): `vindleproxy serve` side by side with
# ss-local and the same plugin's client, against the same ss-server and
# plugin server, everything on loopback. Each figure is the best of RUNS
# downloads of a file from nginx through the client's SOCKS5 port; the ratio
# is ours / ss-local's.
# Usage: bench/scripts/plugins_vs_ss_local.sh [BUILD_DIR] [SIZE_MIB] [RUNS]
set -euo pipefail
build=${1:-build-release}
size_mib=${2:-512}
runs=${3:-3}
. "$(dirname "$0")/lib.sh"
bench_setup "$build" nginx ss-server ss-local obfs-server obfs-local ss-v2ray-plugin curl bc sha256sum
pw=bench-plugin-pw

serve_big_file

# The servers.
obfs_port=$(free_port)
v2p_port=$(free_port)
ss-server -s 127.0.0.1 -p "$obfs_port" -k "$pw" -m aes-256-gcm --plugin obfs-server --plugin-opts "obfs=tls" \
  >"$work/ss-obfs.log" 2>&1 & pids+=($!)
ss-server -s 127.0.0.1 -p "$v2p_port" -k "$pw" -m aes-256-gcm --plugin ss-v2ray-plugin \
  --plugin-opts "server;path=/ws;host=obfs.test" >"$work/ss-v2p.log" 2>&1 & pids+=($!)

# ss-local with each plugin's client.
theirs_obfs=$(free_port)
theirs_v2p=$(free_port)
ss-local -s 127.0.0.1 -p "$obfs_port" -l "$theirs_obfs" -k "$pw" -m aes-256-gcm --plugin obfs-local \
  --plugin-opts "obfs=tls;obfs-host=obfs.test" >"$work/local-obfs.log" 2>&1 & pids+=($!)
ss-local -s 127.0.0.1 -p "$v2p_port" -l "$theirs_v2p" -k "$pw" -m aes-256-gcm --plugin ss-v2ray-plugin \
  --plugin-opts "path=/ws;host=obfs.test" >"$work/local-v2p.log" 2>&1 & pids+=($!)

# Ours: one serve process per outbound.
ours_obfs=$(free_port)
ours_v2p=$(free_port)
cat > "$work/obfs.json" <<JSON
{"outbound":{"type":"shadowsocks","server":"127.0.0.1","port":$obfs_port,"password":"$pw","method":"aes-256-gcm",
  "plugin":"simple-obfs","obfs":"tls","obfsHost":"obfs.test"},
 "route":{"rules":[{"type":"final","action":"proxy"}]},"localProxy":{"port":$ours_obfs}}
JSON
cat > "$work/v2p.json" <<JSON
{"outbound":{"type":"shadowsocks","server":"127.0.0.1","port":$v2p_port,"password":"$pw","method":"aes-256-gcm",
  "plugin":"v2ray-plugin","pluginParam":{"path":"/ws","host":"obfs.test"}},
 "route":{"rules":[{"type":"final","action":"proxy"}]},"localProxy":{"port":$ours_v2p}}
JSON
for kind in obfs v2p; do
  start_serve "$work/$kind.json" "$work/serve-$kind.log"
done
wait_ports $obfs_port $v2p_port $theirs_obfs $theirs_v2p $ours_obfs $ours_v2p

set_download "$web_port"
printf 'size %d MiB, best of %d\n' "$size_mib" "$runs"
printf '%-22s %12s %15s %7s\n' outbound "ours MiB/s" "ss-local MiB/s" ratio
for kind in obfs v2p; do
  if [ $kind = obfs ]; then ours=$(measure "$ours_obfs"); theirs=$(measure "$theirs_obfs"); label="SS+simple-obfs tls";
  else ours=$(measure "$ours_v2p"); theirs=$(measure "$theirs_v2p"); label="SS+v2ray-plugin ws"; fi
  printf '%-22s %12s %15s %7s\n' "$label" "$(rate "$ours")" "$(rate "$theirs")" "$(ratio "$ours" "$theirs")"
done
