#!/usr/bin/env bash
# Throughput of one flow through VMess (AEAD, aes-128-gcm), VLESS over TLS,
# Trojan and Shadowsocks (aes-128-gcm) outbounds: `vindleproxy serve` side
# by side with v2ray's own client against the same servers (v2ray, and
# trojan's server for Trojan), everything on loopback. Each round downloads
# a file from nginx through our SOCKS5 port, then through v2ray's; figures
# are the medians of RUNS rounds, with the slowest and fastest round: MiB/s,
# and the client process's CPU time (user + system) per MiB carried, and
# the server process's CPU time per MiB while it serves our client and
# while it serves v2ray's, and the two processes' together. The ratio is ours / v2ray's median throughput;
# the machine may be shared, so only ratios within one run compare.
# Reading the TLS rows: the TLS session is the same for every client (a
# capture of one download each on lo): TLS 1.3 over X25519; v2ray's server
# picks AES-128-GCM for ours and v2ray's client (both list AES-GCM first)
# and writes 2 KiB records (2065 bytes on the wire); trojan's server picks
# AES-256-GCM by its own order for ours, v2ray's and trojan's client, in
# 8 KiB records. What differs is where the small TCP segments are, and on
# loopback a segment's whole path (transmit, delivery into the peer's
# socket, the peer's wake-up) is paid by the process whose system call
# sent it. Our client empties its receive queue at once, so the server's
# window stays open and each record leaves as its own segment from inside
# the server's write() (VLESS: 175 segments per MiB, 94 % of them one
# 2070-byte record; `ss -tmi`: rcvmss 2070), while our writes to curl go
# out in 64 KiB segments (29 per MiB). v2ray's client reads later: the
# server's window fills, its writes only queue and leave in 64 KiB segments
# (23 per MiB), and v2ray's client sends curl 4 KiB pieces instead (75 per
# MiB), paid by itself. `perf record -g` over one 256 MiB download each,
# v2ray's server: the same system calls (145 k), user time +15 %, kernel
# time +55 % for ours, nearly all of it tcp_write_xmit under the server's
# write() (497 samples against 123) with the loopback receive path below
# it; nothing in the crypto. tcp_write_xmit of server and client together:
# 702 samples for ours, 701 for v2ray's. So the work moves between the
# processes rather than grows: the client+server column is about equal
# (VLESS) or lower for ours (Trojan), and with a sink slower than the chain
# (curl into sha256sum) both clients keep the server's window full and the
# server's CPU per MiB is the same for both.
# Trojan's server is one thread and runs at a full core for either client.
# Reading late on purpose once the writer thread sends
# (a 128 KiB receive buffer under a higher low-water mark, so the socket
# wakes us only nearly full, and a 1 ms timer for the rest) grew our
# segments little (5-9 KB against 4-6 KB; v2ray's client 14-57 KB) and
# moved neither our throughput nor the server's CPU per MiB beyond the
# spread between rounds (ours / earlier build 0.89-1.18 over 13 runs of the
# settings tried), so the client reads at once. A round stops with the logs
# shown when a client or server process has ended.
# Usage: bench/scripts/outbound_vs_v2ray.sh [BUILD_DIR] [SIZE_MIB] [RUNS] [KINDS] [BASE_BUILD_DIR]
#   KINDS: a comma-separated subset of vmess,vless,trojan,ss (default all).
#   BASE_BUILD_DIR: an earlier build of ours, run as a third client in the
#   same rounds (ours, v2ray's, the earlier one in turn); its rows follow,
#   with the ratio ours / earlier.
set -euo pipefail
build=${1:-build-release}
size_mib=${2:-512}
runs=${3:-5}
kinds=${4:-vmess,vless,trojan,ss}
base_build=${5:-}
. "$(dirname "$0")/lib.sh"
bench_setup "$build" nginx v2ray trojan openssl curl python3 bc sha256sum
base_bin=
if [ -n "$base_build" ]; then
  base_bin=$base_build/bin/vindleproxy
  [ -x "$base_bin" ] || { echo "no $base_bin"; exit 1; }
fi
id=3f1c2a5e-8d47-4b6e-9a0c-5e2d7b91c4f8
password=bench-secret-7f3a

web_port=$(free_port)
mkdir -p "$work/www" "$work/store"
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$work/www/big.bin"
start_nginx "$work" "$web_port"

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/server.key" \
  -out "$work/server.pem" -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1

# The servers: v2ray with VMess over TCP, VLESS over TLS and Shadowsocks;
# trojan's own server for Trojan.
vmess_port=$(free_port)
vless_port=$(free_port)
ss_port=$(free_port)
trojan_port=$(free_port)
cat > "$work/server.json" <<JSON
{"log":{"loglevel":"warning"},
 "inbounds":[
  {"listen":"127.0.0.1","port":$vmess_port,"protocol":"vmess","settings":{"clients":[{"id":"$id","alterId":0}]}},
  {"listen":"127.0.0.1","port":$vless_port,"protocol":"vless","settings":{"clients":[{"id":"$id"}],"decryption":"none"},
   "streamSettings":{"network":"tcp","security":"tls",
     "tlsSettings":{"certificates":[{"certificateFile":"$work/server.pem","keyFile":"$work/server.key"}]}}},
  {"listen":"127.0.0.1","port":$ss_port,"protocol":"shadowsocks",
   "settings":{"method":"aes-128-gcm","password":"$password","network":"tcp"}}],
 "outbounds":[{"protocol":"freedom"}]}
JSON
v2ray -config "$work/server.json" >"$work/server.log" 2>&1 & server_pid=$!
pids+=($server_pid)
cat > "$work/trojan.json" <<JSON
{"run_type":"server","local_addr":"127.0.0.1","local_port":$trojan_port,
 "remote_addr":"127.0.0.1","remote_port":$web_port,"password":["$password"],"log_level":3,
 "ssl":{"cert":"$work/server.pem","key":"$work/server.key","key_password":"","alpn":["http/1.1"],
        "reuse_session":true,"session_ticket":false},
 "tcp":{"no_delay":true,"keep_alive":true,"reuse_port":false,"fast_open":false}}
JSON
trojan -c "$work/trojan.json" >"$work/trojan.log" 2>&1 & trojan_pid=$!
pids+=($trojan_pid)

# v2ray's own client: one SOCKS5 port per outbound.
declare -A theirs_port ours_port
declare -A base_port
for kind in vmess vless trojan ss; do
  theirs_port[$kind]=$(free_port)
  ours_port[$kind]=$(free_port)
  base_port[$kind]=$(free_port)
done
tls_client='"streamSettings":{"network":"tcp","security":"tls","tlsSettings":{"serverName":"127.0.0.1",
     "certificates":[{"certificateFile":"'$work/server.pem'","usage":"verify"}]}}'
cat > "$work/client.json" <<JSON
{"log":{"loglevel":"warning"},
 "inbounds":[
  {"tag":"in-vmess","listen":"127.0.0.1","port":${theirs_port[vmess]},"protocol":"socks","settings":{"udp":false}},
  {"tag":"in-vless","listen":"127.0.0.1","port":${theirs_port[vless]},"protocol":"socks","settings":{"udp":false}},
  {"tag":"in-trojan","listen":"127.0.0.1","port":${theirs_port[trojan]},"protocol":"socks","settings":{"udp":false}},
  {"tag":"in-ss","listen":"127.0.0.1","port":${theirs_port[ss]},"protocol":"socks","settings":{"udp":false}}],
 "outbounds":[
  {"tag":"vmess","protocol":"vmess","settings":{"vnext":[{"address":"127.0.0.1","port":$vmess_port,
     "users":[{"id":"$id","alterId":0,"security":"aes-128-gcm"}]}]}},
  {"tag":"vless","protocol":"vless","settings":{"vnext":[{"address":"127.0.0.1","port":$vless_port,
     "users":[{"id":"$id","encryption":"none"}]}]}, $tls_client},
  {"tag":"trojan","protocol":"trojan","settings":{"servers":[{"address":"127.0.0.1","port":$trojan_port,
     "password":"$password"}]}, $tls_client},
  {"tag":"ss","protocol":"shadowsocks","settings":{"servers":[{"address":"127.0.0.1","port":$ss_port,
     "method":"aes-128-gcm","password":"$password"}]}}],
 "routing":{"rules":[{"type":"field","inboundTag":["in-vmess"],"outboundTag":"vmess"},
                     {"type":"field","inboundTag":["in-vless"],"outboundTag":"vless"},
                     {"type":"field","inboundTag":["in-trojan"],"outboundTag":"trojan"},
                     {"type":"field","inboundTag":["in-ss"],"outboundTag":"ss"}]}}
JSON
v2ray -config "$work/client.json" >"$work/client.log" 2>&1 & theirs_pid=$!
pids+=($theirs_pid)

# Ours: one serve process per outbound; the test certificate is trusted
# through SSL_CERT_FILE.
declare -A outbound ours_pid base_pid
outbound[vmess]='{"type":"vmess","server":"127.0.0.1","port":'$vmess_port',"uuid":"'$id'","method":"aes-128-gcm"}'
outbound[vless]='{"type":"vless","server":"127.0.0.1","port":'$vless_port',"uuid":"'$id'","tls":{"server_name":"127.0.0.1"}}'
outbound[trojan]='{"type":"trojan","server":"127.0.0.1","port":'$trojan_port',"password":"'$password'","tls":{"server_name":"127.0.0.1"}}'
outbound[ss]='{"type":"shadowsocks","server":"127.0.0.1","port":'$ss_port',"method":"aes-128-gcm","password":"'$password'"}'
IFS=, read -r -a chosen <<< "$kinds"
start_ours() {  # kind, program, port, name: sets $started
  cat > "$work/$4-$1.json" <<JSON
{"outbound":${outbound[$1]},
 "route":{"rules":[{"type":"final","action":"proxy"}]},"localProxy":{"port":$3}}
JSON
  SSL_CERT_FILE=$work/server.pem VINDLE_PROXY_INSTALL_DIRECTORY=$work/store-$4 XDG_CONFIG_HOME=$work/config-$4 \
    "$2" serve --config "$work/$4-$1.json" >"$work/serve-$4-$1.log" 2>&1 & started=$!
  pids+=($started)
}
mkdir -p "$work/store-ours" "$work/store-base"
for kind in "${chosen[@]}"; do
  [ -n "${outbound[$kind]:-}" ] || { echo "unknown kind $kind (vmess, vless, trojan, ss)"; exit 1; }
  start_ours "$kind" "$bin" "${ours_port[$kind]}" ours
  ours_pid[$kind]=$started
  if [ -n "$base_bin" ]; then
    start_ours "$kind" "$base_bin" "${base_port[$kind]}" base
    base_pid[$kind]=$started
  fi
done
wait_ports $vmess_port $vless_port $ss_port $trojan_port
for kind in "${chosen[@]}"; do
  wait_ports ${theirs_port[$kind]} ${ours_port[$kind]}
  [ -z "$base_bin" ] || wait_ports ${base_port[$kind]}
done

set_download "$web_port"
ticks=$(getconf CLK_TCK)
# CPU clock ticks (user + system, every thread) a process has used.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# One timed download through PORT while PID carries it and SERVER serves it:
# "seconds cpu_ticks server_cpu_ticks".
timed() {  # port, pid, server pid
  local before server_before seconds p
  for p in "$2" "$3"; do
    [ -e "/proc/$p" ] || { echo "process $p ended; the logs:" >&2; tail -n 5 "$work"/*.log >&2; exit 1; }
  done
  before=$(cpu_ticks "$2")
  server_before=$(cpu_ticks "$3")
  seconds=$(curl -s -o /dev/null -w '%{time_total}' --max-time 600 -x "socks5h://127.0.0.1:$1" "$url")
  echo "$seconds $(($(cpu_ticks "$2") - before)) $(($(cpu_ticks "$3") - server_before))"
}
# Milliseconds per MiB of the median of column COLUMN of FILE (CPU ticks).
per_mib() { echo "scale=2; $(cut -d' ' -f"$2" "$1" | median) * 1000 / $ticks / $size_mib" | bc; }
# The same for the client's and the server's ticks of each round together.
both_per_mib() { echo "scale=2; $(awk '{print $2 + $3}' "$1" | median) * 1000 / $ticks / $size_mib" | bc; }
median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
# "slowest-fastest" MiB/s of the rounds in FILE (seconds in its first column).
spread() { echo "$(rate "$(cut -d' ' -f1 "$1" | sort -g | tail -n 1)")-$(rate "$(cut -d' ' -f1 "$1" | sort -g | head -n 1)")"; }
checked() {  # port
  local got
  got=$(curl -s --max-time 600 -x "socks5h://127.0.0.1:$1" "$url" | sha256sum | cut -d' ' -f1)
  [ "$got" = "$want" ] || { echo "SHA-256 mismatch through port $1" >&2; exit 1; }
}
declare -A label=([vmess]=VMess-AEAD [vless]=VLESS-TLS [trojan]=Trojan [ss]=SS-aes128gcm)

printf 'size %d MiB, median of %d alternated rounds (range: slowest-fastest); CPU = client ms (user+sys) per MiB;\n' "$size_mib" "$runs"
printf 'server CPU = ms per MiB of the server process (v2ray, or trojan for Trojan) serving our client / v2ray'"'"'s;\n'
printf 'client+server = ms per MiB of the client and the server process together, ours / v2ray'"'"'s\n'
printf '%-14s %11s %13s %11s %13s %7s %10s %10s %14s %14s\n' outbound "ours MiB/s" "ours range" "v2ray MiB/s" \
  "v2ray range" ratio "ours CPU" "v2ray CPU" "server CPU" "client+server"
row() {  # label, ours file, theirs file
  local ours_s theirs_s
  ours_s=$(cut -d' ' -f1 "$2" | median)
  theirs_s=$(cut -d' ' -f1 "$3" | median)
  printf '%-14s %11s %13s %11s %13s %7s %10s %10s %14s %14s\n' "$1" "$(rate "$ours_s")" "$(spread "$2")" \
    "$(rate "$theirs_s")" "$(spread "$3")" "$(ratio "$ours_s" "$theirs_s")" "$(per_mib "$2" 2)" \
    "$(per_mib "$3" 2)" "$(per_mib "$2" 3)/$(per_mib "$3" 3)" "$(both_per_mib "$2")/$(both_per_mib "$3")"
}
for kind in "${chosen[@]}"; do
  checked "${ours_port[$kind]}"
  checked "${theirs_port[$kind]}"
  [ -z "$base_bin" ] || checked "${base_port[$kind]}"
  : > "$work/ours.txt"
  : > "$work/theirs.txt"
  : > "$work/base.txt"
  server=$server_pid
  [ "$kind" = trojan ] && server=$trojan_pid
  for _ in $(seq "$runs"); do
    timed "${ours_port[$kind]}" "${ours_pid[$kind]}" "$server" >> "$work/ours.txt"
    timed "${theirs_port[$kind]}" "$theirs_pid" "$server" >> "$work/theirs.txt"
    [ -z "$base_bin" ] || timed "${base_port[$kind]}" "${base_pid[$kind]}" "$server" >> "$work/base.txt"
  done
  row "${label[$kind]}" "$work/ours.txt" "$work/theirs.txt"
  [ -z "$base_bin" ] || echo "$kind" >> "$work/base-kinds.txt"
  [ -z "$base_bin" ] || cp "$work/ours.txt" "$work/ours-$kind.txt"
  [ -z "$base_bin" ] || cp "$work/theirs.txt" "$work/theirs-$kind.txt"
  [ -z "$base_bin" ] || cp "$work/base.txt" "$work/base-$kind.txt"
done
if [ -n "$base_bin" ]; then
  printf '\nthe earlier build (%s) in the same rounds, as "v2ray" columns: ratio = ours / earlier\n' "$base_build"
  while read -r kind; do
    row "${label[$kind]}" "$work/ours-$kind.txt" "$work/base-$kind.txt"
  done < "$work/base-kinds.txt"
  printf '\nthe earlier build against v2ray'"'"'s client in the same rounds\n'
  while read -r kind; do
    row "${label[$kind]}" "$work/base-$kind.txt" "$work/theirs-$kind.txt"
  done < "$work/base-kinds.txt"
fi
