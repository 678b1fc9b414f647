#!/usr/bin/env bash
# Throughput of one flow through a VMess (AEAD, aes-128-gcm) and a VLESS over
# TLS outbound: `vindleproxy serve` side by side with v2ray's own client
# against the same v2ray server, everything on loopback. Each figure is the
# best of RUNS downloads of a file from nginx through the client's SOCKS5
# port; the ratio is ours / v2ray's.
# Usage: bench/scripts/outbound_vs_v2ray.sh [BUILD_DIR] [SIZE_MIB] [RUNS]
set -euo pipefail
build=${1:-build-release}
size_mib=${2:-512}
runs=${3:-3}
. "$(dirname "$0")/lib.sh"
bench_setup "$build" nginx v2ray openssl curl python3 bc sha256sum
id=3f1c2a5e-8d47-4b6e-9a0c-5e2d7b91c4f8

web_port=$(free_port)
mkdir -p "$work/www" "$work/store"
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$work/www/big.bin"
start_nginx "$work" "$web_port"

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/server.key" \
  -out "$work/server.pem" -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1

# The server: VMess over TCP and VLESS over TLS.
vmess_port=$(free_port)
vless_port=$(free_port)
cat > "$work/server.json" <<JSON
{"log":{"loglevel":"warning"},
 "inbounds":[
  {"listen":"127.0.0.1","port":$vmess_port,"protocol":"vmess","settings":{"clients":[{"id":"$id","alterId":0}]}},
  {"listen":"127.0.0.1","port":$vless_port,"protocol":"vless","settings":{"clients":[{"id":"$id"}],"decryption":"none"},
   "streamSettings":{"network":"tcp","security":"tls",
     "tlsSettings":{"certificates":[{"certificateFile":"$work/server.pem","keyFile":"$work/server.key"}]}}}],
 "outbounds":[{"protocol":"freedom"}]}
JSON
v2ray -config "$work/server.json" >"$work/server.log" 2>&1 & pids+=($!)

# v2ray's own client: one SOCKS5 port per outbound.
v2_vmess=$(free_port)
v2_vless=$(free_port)
cat > "$work/client.json" <<JSON
{"log":{"loglevel":"warning"},
 "inbounds":[
  {"tag":"in-vmess","listen":"127.0.0.1","port":$v2_vmess,"protocol":"socks","settings":{"udp":false}},
  {"tag":"in-vless","listen":"127.0.0.1","port":$v2_vless,"protocol":"socks","settings":{"udp":false}}],
 "outbounds":[
  {"tag":"vmess","protocol":"vmess","settings":{"vnext":[{"address":"127.0.0.1","port":$vmess_port,
     "users":[{"id":"$id","alterId":0,"security":"aes-128-gcm"}]}]}},
  {"tag":"vless","protocol":"vless","settings":{"vnext":[{"address":"127.0.0.1","port":$vless_port,
     "users":[{"id":"$id","encryption":"none"}]}]},
   "streamSettings":{"network":"tcp","security":"tls","tlsSettings":{"serverName":"127.0.0.1",
     "certificates":[{"certificateFile":"$work/server.pem","usage":"verify"}]}}}],
 "routing":{"rules":[{"type":"field","inboundTag":["in-vmess"],"outboundTag":"vmess"},
                     {"type":"field","inboundTag":["in-vless"],"outboundTag":"vless"}]}}
JSON
v2ray -config "$work/client.json" >"$work/client.log" 2>&1 & pids+=($!)

# Ours: one serve process per outbound; the test certificate is trusted
# through SSL_CERT_FILE.
ours_vmess=$(free_port)
ours_vless=$(free_port)
cat > "$work/vmess.json" <<JSON
{"outbound":{"type":"vmess","server":"127.0.0.1","port":$vmess_port,"uuid":"$id","method":"aes-128-gcm"},
 "route":{"rules":[{"type":"final","action":"proxy"}]},"localProxy":{"port":$ours_vmess}}
JSON
cat > "$work/vless.json" <<JSON
{"outbound":{"type":"vless","server":"127.0.0.1","port":$vless_port,"uuid":"$id","tls":{"server_name":"127.0.0.1"}},
 "route":{"rules":[{"type":"final","action":"proxy"}]},"localProxy":{"port":$ours_vless}}
JSON
for kind in vmess vless; do
  SSL_CERT_FILE=$work/server.pem VINDLE_PROXY_INSTALL_DIRECTORY=$work/store XDG_CONFIG_HOME=$work/config \
    "$bin" serve --config "$work/$kind.json" >"$work/serve-$kind.log" 2>&1 & pids+=($!)
done
wait_ports $vmess_port $vless_port $v2_vmess $v2_vless $ours_vmess $ours_vless

set_download "$web_port"
printf 'size %d MiB, best of %d\n' "$size_mib" "$runs"
printf '%-16s %12s %12s %7s\n' outbound "ours MiB/s" "v2ray MiB/s" ratio
for kind in vmess vless; do
  if [ $kind = vmess ]; then ours=$(measure "$ours_vmess"); theirs=$(measure "$v2_vmess"); label="VMess-AEAD";
  else ours=$(measure "$ours_vless"); theirs=$(measure "$v2_vless"); label="VLESS-TLS"; fi
  printf '%-16s %12s %12s %7s\n' "$label" "$(rate "$ours")" "$(rate "$theirs")" "$(ratio "$ours" "$theirs")"
done
