#!/usr/bin/env bash
# Throughput of one flow through VMess (AEAD, aes-128-gcm), VLESS over TLS,
# Trojan and Shadowsocks (aes-128-gcm) outbounds: `vindleproxy serve` side
# by side with v2ray's own client against the same servers (v2ray, and
# trojan's server for Trojan), on loopback and over the links below. Each round downloads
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
# Shadowsocks and VMess on loopback (256 MiB, the lab on 5 or 7 cores):
# nothing is short of CPU (the lab uses about 3 cores), and pinning origin
# and curl, the server and the client to cores of their own (BENCH_PLACE)
# moved the ratios by less than the spread between runs (SS 1.20-1.52x,
# VMess 1.32-1.67x either way). One download through ours keeps our loop
# thread at 0.70-0.84 of a core and v2ray's server at 1.5-1.75 cores, the
# server's send queue towards us mostly under 0.5 MB while its socket from
# nginx always holds 0.2-0.45 MB: the server's own pipeline for one
# connection bounds ours. Two downloads at once through ours make
# 630-980 MiB/s together with our loop thread at 0.87-0.96 of a core (its
# ceiling); through v2ray's client about twice one (760-1010). v2ray's
# client keeps its receive queue full (4.3-4.8 MB) and bounds itself at
# 1.1-1.25 cores. Per 256 MiB ours makes about 1300 sends to curl and 1300
# upstream reads of some 200 KB each; the server makes 740 writes to ours,
# 910 to v2ray's, and spends the same CPU per MiB on either. Our client's
# time: BoringSSL's AES-GCM 49-55 % (2.4 GB/s on this machine alone, about
# 0.55 ms per MiB in the server's 2 KiB chunks), sends to curl 29 %, reads
# 13 %. Reads of 32 KiB to 1 MiB instead of 256 KiB, a 256 KiB upstream
# receive buffer, the writer thread for the sends to curl, and cubic
# instead of bbr all stayed within 0.84-1.08 of the earlier build.
# Over a link: beside the loopback rows, the same servers (and nginx) sit in
# a network namespace of their own, the clients in another, joined either by
# a veth pair alone (RTT 0: a segment's delivery still runs in the sender's
# system call, as on loopback) or by a link with a fixed delay each way
# (vindle-delay-link: this kernel has no netem), where it runs in the link's
# thread as a NIC's would in its interrupt, not inside the server's write().
# What the links showed (256 MiB, 3 rounds, two runs; the machine shared):
# on the delayed links the TLS rows are even (VLESS 0.92-1.19x, Trojan
# 0.99-1.03x at 2 ms; 0.94-1.07x and 1.05-1.10x at 20 ms, where the
# servers' send buffers bound both clients alike), the server spends about
# the same CPU per MiB on either client (VLESS at 2 ms 5.93-6.36 against
# 5.66-6.17 ms), and our client half of v2ray's (VLESS 2.89-3.24 against
# 6.01-6.21 ms per MiB; Trojan 2.92-3.28 against 4.80-5.23). On loopback
# and the bare veth pair the VLESS row stays behind (0.53-0.73x): there the
# server's 2 KiB records each leave as their own segment because our client
# keeps its receive queue near empty (`ss -tmi`: ours Recv-Q about 6 KB of
# an 825 KB buffer, the server's Send-Q under 4 KB; v2ray's client keeps
# 220-480 KB of a 380-560 KB buffer, its advertised window falls to 16 KB
# and the server queues 1.5-2.9 MB, sent in 64 KiB segments), and every
# segment's delivery runs in the sender's system call: the server's CPU
# per MiB grows (7.42 against 4.80 ms), and a quarter of our loop thread's
# samples are our read()'s acknowledgement running the server's transmit
# (tcp_recvmsg > __tcp_transmit_skb > ... > tcp_v4_rcv >
# __tcp_push_pending_frames), which holds the loop thread at a full core.
# Both clients make the same number of upstream reads (184 and 177 per
# MiB, sock:sock_recv_length). The delay link's threads take the delivery
# work a NIC's interrupt would; with many small packets (VLESS) they may
# bound a row, so read its ratio together with the CPU columns.
# With the kinds' own clients beside them (256 MiB, 4 rounds, load 42-48 on
# 15 cores): at 2 ms ours / the faster other client SS 1.05 (v2ray's; ss-local
# makes a third of it at 7.2 ms of CPU per MiB against our 0.8), VLESS 1.18,
# Trojan 1.01 (v2ray's; trojan's client 0.79 of ours); at 20 ms SS 1.07,
# VLESS 1.03, Trojan 1.02 (trojan's client), our CPU per MiB 0.46-0.57 of
# the cheaper peer's on every row. Over the 20 ms link our upstream socket
# holds next to nothing (`ss -tmi`: a few hundred KB queued of an autotuned
# 24 MB buffer, rcv_space 3.4-3.8 MB), so the window it advertises is wide
# open; the server's sending side bounds the row for every client alike
# (VLESS: v2ray's 2 KiB records leave as 1448 + 617-byte segments through
# the link's threads).
# Those delayed rows lost packets: the link's TUN devices kept the kernel's
# queue of 500, and at load 60-78 on 15 cores the servers' device dropped
# 74,738 of 1.35 M packets at 2 ms (5.5 %) and 49,830 of 383 k at 20 ms
# (13 %) while the link's thread was off the CPU, so they measured the
# servers' loss recovery. With a queue of 20,000 nothing is dropped (the
# line after each link's rows), and SS at 2 ms went from 159 to 194-201
# MiB/s. Then (256 MiB, 4 rounds, two runs, load 56-74; ours and the
# earlier build the same commit, whose ratio 0.79-1.24 is the spread to
# read rows by): at 2 ms ours / the best other client SS 1.23 and 1.08
# (v2ray's; ss-local makes a quarter of ours), VLESS 0.98 and 0.85, Trojan
# 1.08 (v2ray's) and 1.13 (trojan's); at 20 ms SS 1.11 and 1.05, VLESS 1.10
# and 1.02, Trojan 1.00 and 1.03 (trojan's), our CPU per MiB 0.44-0.68 of
# the best other client's. BENCH_LIMITS: no
# client but ss-local (61-71 % at 2 ms, 33-47 % at 20 ms) and, once,
# trojan's (27-38 % at 2 ms, lossy link) holds a server back by its receive
# window (ours 0-1.1 % of the server's busy time, v2ray's 0-2.2 %): our
# upstream socket keeps the kernel's sizing and is emptied as it fills.
# At 20 ms v2ray's Shadowsocks server is held by its own send buffer for
# 35-44 % of its busy time, for ours, v2ray's and the earlier build alike
# (tcp_wmem's ceiling in its namespace, 4 MiB); the TLS rows by neither.
# On loopback the VLESS row follows the machine's load: at load 42-48 ours
# 1.05x v2ray's client at 2.46 against 4.27 ms of client CPU per MiB (the
# server about the same for both); at load 12-26 0.84-0.86x, and our client
# costs 5.5-6.5 ms per MiB against 6.7-7.1: it reads as soon as anything
# arrives, and `perf record --call-graph dwarf` of one download puts 34 % of
# its time in tcp_recvmsg, 20 % of it in tcp_cleanup_rbuf (the
# acknowledgement each read that empties the queue sends, which runs the
# server's transmit of what it queued meanwhile, 10 %, and that delivery
# into our socket, 12 %), and only 8 % in AES-GCM. Fewer and larger upstream
# reads are the lever left there (not the crypto, the copies or BoringSSL's
# buffer per record: its allocation and cleansing are some 5 %, the
# plaintext copy out of SSL_read 5.5 %).
# At load 73 the loopback row is noise: the same build as ours and as the
# earlier build made 108 and 144 MiB/s, rounds from 55 to 183. A profile of
# one download through ours at load 60-70 (perf, 256 MiB): the loop thread
# has 77 % of the client's samples, 66 % in SSL_read (its socket reads 25 %,
# AES-128-GCM 20 %, the plaintext copy out 4 %, BoringSSL's buffer per
# record about 5 %), the writer thread 23 % (its sends to curl; the
# kernel's page allocation for them 4 %). Per MiB ours makes 100-140 system
# calls (50 reads of about 20 KB; 17 of 40 reads end in EAGAIN, and 12
# receives from curl's socket find nothing) against v2ray's client's
# 380-420 (185 reads of 5.6 KB), for 2.7 against 4.1-4.9 ms of CPU. Both
# sessions get TLS_AES_128_GCM_SHA256 (suite 0x1301 in the ServerHello) and
# 2070-byte records (rcvmss 2070). Nothing is short of CPU: our loop thread
# ran at 18-20 % of a core and the writer at 6 %, v2ray's server at 0.4-0.5
# cores, so every process waits on the scheduler. Not reading again after
# a short read would save the EAGAIN reads but cost a wake-up of the loop
# each: at this load the read after a decrypt finds new bytes more often
# than not (23 of 40).
# Over the 2 ms link (three runs of 6, 9 and 6 rounds at load 13-45, and
# single downloads at load 14-48) the same server sends v2ray's client
# fewer and larger packets than ours: medians 226-260 against 288-415
# packets per MiB from the servers' device (ours and the earlier build of
# the same code; rounds 146-496 against 213-502). Its 2 KiB records leave
# one by one as they are written while our client takes and acknowledges
# them at once; for v2ray's client, which reads later, more of them wait in
# the server's socket and leave together. The link's thread that carries
# them spends medians of 3.1-3.6 ms of CPU per MiB for v2ray's client
# against 3.8-4.7 for ours. Our acknowledgements are not more frequent
# (medians 27-37 per MiB, v2ray's 33-54): what differs is when they come.
# Two ways of reading later were tried and left out: an SO_RCVLOWAT of
# 64 KiB on the upstream socket (below it the kernel acknowledges every
# second segment: 173-194 acknowledgements per MiB against 48-59, the
# link's threads 10-17 % more CPU per MiB, our client 30 % less, and no
# faster: 94-115 against 107-116 MiB/s over 3 rounds each), and a pause of
# 200 or 500 us after each read that emptied the socket (16-36
# acknowledgements per MiB, the servers' packets per MiB unchanged at
# 234-492, 98-118 against 97-119 MiB/s). Both were measured with a build
# of their own beside the same build without them. That thread
# used 21-66 % of a core in those rounds, so at that load it bounded no
# row: ours / v2ray's client 1.26, 1.29 and 1.13 (CPU per MiB 0.51, 0.44
# and 0.53 of its), the earlier build of the same code 1.06, 1.31 and 1.30
# (ours / it 0.86-1.18: the spread to read the rows by). At a quiet
# machine's 222 MiB/s (v2ray's client 235) the same costs per MiB would
# come to 0.85-1.05 of a core for ours and 0.73-0.85 for v2ray's (costs
# measured under load, so an estimate), so there the link's thread may be
# what bounds the row. BoringSSL's in-place record opening
# (bssl::OpenRecord) refuses TLS 1.3 sessions in the packaged library (an
# error for any version from 0x0304 up), so the plaintext copy out of
# SSL_read and its buffer per record stay.
# The delay link itself was a limit for the clients whose servers send more
# and smaller packets: it cleared each packet's whole 64 KiB buffer before
# reading into it (a third of its thread's CPU, `perf record` of the thread),
# and one thread per direction both read the sending device and ran the
# receiving side's input path in its write. Without the clearing its thread
# spent 8 us per packet instead of 15 (VLESS at 2 ms, load 26-38); the
# reader and writer of each direction now run on threads of their own (the
# writer about 60 % of the work): in the rounds below the busier one used
# 35-70 % of a core for VLESS at 118-176 MiB/s. Under load 25-50 the rows
# moved with the link by less than their spread (old link / new, same
# builds: VLESS 1.02 / 1.00 of v2ray's client, Trojan 1.27 / 0.94 of
# trojan's, SS 1.11 / 1.19 of v2ray's).
# Our client's TLS downloads send to curl from the writer thread only while
# the upstream's shortest round trip is under 1 ms: over the 2 ms link the
# hand-over per burst cost 15-31 % more client CPU per MiB for the same
# throughput (Trojan 1.44 against 2.10 ms per MiB, ours / the earlier build
# 1.04; 1.58 against 1.66 in another run), while on loopback the writer is
# worth 8-10 % of throughput (Trojan and VLESS without it 0.90 and 0.92 of
# with it, 9 rounds, load 26).
# With both (256 MiB; 12 rounds at 2 ms, load 13-30; 8 rounds at 20 ms, load
# 35), ours / the best other client: at 2 ms Trojan 0.97 (v2ray's; 1.14 of
# trojan's), VLESS 1.11, SS 1.19; at 20 ms Trojan 0.98 (trojan's; 1.05 of
# v2ray's), VLESS 1.13, SS 1.03 (v2ray's server held by its send buffer for
# 38 % of its busy time, for every client alike); our CPU per MiB 0.45-0.55
# of the cheaper peer's on every delayed row. Rounds spread by a third at
# that load (Trojan at 2 ms: ours 170-310, v2ray's 160-270 MiB/s).
# Usage: bench/scripts/outbound_vs_v2ray.sh [BUILD_DIR] [SIZE_MIB] [RUNS] [KINDS] [BASE_BUILD_DIR] [LINKS]
#   KINDS: a comma-separated subset of vmess,vless,trojan,ss,ss-libev (default
#   vmess,vless,trojan,ss); ss-libev is Shadowsocks (aes-128-gcm) against
#   shadowsocks-libev's own server (ss-server) instead of v2ray's. On
#   loopback ss-server bounds both clients alike (about 110 MiB/s, some 9 ms
#   of its own CPU per MiB against v2ray's 2.6): it shows no more of the
#   clients than v2ray's server does.
#   BASE_BUILD_DIR: an earlier build of ours, run as a third client in the
#   same rounds (ours, v2ray's and the earlier one in turn, the order
#   turning by one each round: give RUNS as a multiple of 3); its rows follow,
#   with the ratio ours / earlier ("-" for none).
#   Shadowsocks and Trojan rows also run the kind's own client (ss-local,
#   trojan's client) in the same rounds, with rows of their own after the
#   rest of the link's (give RUNS as a multiple of the clients in turn).
#   LINKS: a comma-separated list of lo (loopback) and round-trip times in
#   ms over the link between two namespaces, 0 for the veth pair alone
#   (default lo,0,2,20). Anything but lo runs the script in a network and
#   mount namespace of its own (root).
#   BENCH_FLOWS=N (environment, default 1): each round downloads the file N
#   times at once through the client under test; MiB/s is what the N carry
#   together, CPU per MiB per MiB carried in all. Ours runs as many engine
#   loops as a fresh store gives (2, held to the processors it may run on).
#   Loopback, 256 MiB, 6 rounds, placed 6-7:8-10:11-14, against an earlier
#   build with one loop: 2 at once SS 1106 / v2ray's 860 MiB/s (1.28x;
#   earlier build 840, 0.97x), VMess 1335 / 946 (1.41x; earlier 986); with
#   the clients of 2 downloads going to one loop when it was idle between
#   them, ours made 657 / 750 (0.87x). 4 at once v2ray's server (3 cores)
#   bounds both: SS 1047 / 1069 (0.97x), VMess 1062 / 884 (1.20x).
#   BENCH_LIMITS=1 (environment): over the links, what held the server's
#   socket toward each client back (limits_watch below), a few lines after
#   each link's rows. Every link also says how many packets its two devices
#   sent and dropped (none, with their queue length raised), and each
#   delayed link, per client, what its threads spent for each direction (CPU
#   per MiB, and the share of a core the busier of the two threads carrying
#   the servers' packets used) and how
#   many packets per MiB each device sent (the servers' packets and the
#   clients' acknowledgements).
#   BENCH_DELAY_LINK=PROGRAM (environment): the delay link to use instead of
#   the build's vindle-delay-link (such as an earlier build's, to see how a
#   row moves with the link alone).
#   BENCH_PERF=DIR (environment): one more download each under perf
#   record -g of client and server (profiled below); BENCH_PERF_GRAPH=dwarf
#   records call stacks of code built without frame pointers.
#   BENCH_PLACE=ORIGIN:SERVER:CLIENT (environment): three CPU lists (as
#   taskset -c takes them, such as 8:9-11:12-13) that pin nginx and curl,
#   the servers (v2ray, trojan), and the client under test (ours, v2ray's
#   and the earlier build alike: the same set for each) to cores of their
#   own, so that the processes of the lab do not take CPU from each other.
#   The client's set needs at least 2 cores (v2ray's client runs on many
#   threads). Unset, every process runs wherever the scheduler puts it.
set -euo pipefail
build=${1:-build-release}
size_mib=${2:-512}
runs=${3:-5}
kinds=${4:-vmess,vless,trojan,ss}
base_build=${5:-}
[ "$base_build" = - ] && base_build=
links=${6:-lo,0,2,20}
. "$(dirname "$0")/lib.sh"
IFS=, read -r -a link_list <<< "$links"
# The command prefixes of BENCH_PLACE (empty without it).
origin_on=() server_on=() client_on=()
if [ -n "${BENCH_PLACE:-}" ]; then
  IFS=: read -r origin_cpus server_cpus client_cpus rest <<< "$BENCH_PLACE"
  for cpus in "$origin_cpus" "$server_cpus" "$client_cpus"; do
    [[ "$cpus" =~ ^[0-9]+(-[0-9]+)?(,[0-9]+(-[0-9]+)?)*$ && -z "$rest" ]] ||
      { echo "BENCH_PLACE=$BENCH_PLACE: want ORIGIN:SERVER:CLIENT, each a CPU list such as 8 or 9-11 or 12,14"; exit 1; }
  done
  client_cores=0
  IFS=, read -r -a ranges <<< "$client_cpus"
  for r in "${ranges[@]}"; do
    if [[ "$r" = *-* ]]; then client_cores=$((client_cores + ${r#*-} - ${r%-*} + 1)); else client_cores=$((client_cores + 1)); fi
  done
  [ "$client_cores" -ge 2 ] || { echo "BENCH_PLACE: the client's set ($client_cpus) needs at least 2 cores"; exit 1; }
  origin_on=(taskset -c "$origin_cpus") server_on=(taskset -c "$server_cpus") client_on=(taskset -c "$client_cpus")
fi
far=
for link in "${link_list[@]}"; do
  [ "$link" = lo ] || far=1
  [[ "$link" = lo || "$link" =~ ^[0-9]+([.][0-9]+)?$ ]] || { echo "unknown link $link (lo, or an RTT in ms)"; exit 1; }
done
[ -z "$far" ] || bench_enter_namespace 3600 "$0" "$@"
bench_setup "$build" nginx v2ray trojan ss-server openssl curl python3 bc sha256sum
base_bin=
if [ -n "$base_build" ]; then
  base_bin=$base_build/bin/vindleproxy
  [ -x "$base_bin" ] || { echo "no $base_bin"; exit 1; }
fi
delay_bin=${BENCH_DELAY_LINK:-$build/bin/vindle-delay-link}
if [ -n "$far" ]; then
  [ -x "$delay_bin" ] || { echo "no $delay_bin: build the target vindle-delay-link"; exit 1; }
  bench_private_defaults
  # The servers' namespace: 10.96.0.1 over the veth pair.
  bench_far_namespace obc0 10.96.0.2/24 obs0 10.96.0.1/24
  far_pid=$ns_pid
fi
# nginx's workers (nobody) reach the file through $work.
chmod 755 "$work"
id=3f1c2a5e-8d47-4b6e-9a0c-5e2d7b91c4f8
password=bench-secret-7f3a

web_port=$(free_port)
mkdir -p "$work/www" "$work/store"
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$work/www/big.bin"

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/server.key" \
  -out "$work/server.pem" -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1

# The servers of a site (lo: this namespace; far: the servers' namespace):
# nginx on its loopback, v2ray with VMess over TCP, VLESS over TLS and
# Shadowsocks, and trojan's own server for Trojan, on the same ports in
# either site.
vmess_port=$(free_port)
vless_port=$(free_port)
ss_port=$(free_port)
trojan_port=$(free_port)
libev_port=$(free_port)
declare -A server_pid trojan_pid libev_pid
start_site() {  # site, listen address, [prefix...]
  local site=$1 listen=$2 dir=$work/$1
  shift 2
  mkdir -p "$dir"
  ln -s "$work/www" "$dir/www"
  start_nginx "$dir" "$web_port" 127.0.0.1 "$@" "${origin_on[@]}"
  for _ in $(seq 50); do [ -s "$dir/nginx.pid" ] && break; sleep 0.1; done
  pids+=("$(cat "$dir/nginx.pid")")
  cat > "$dir/server.json" <<JSON
{"log":{"loglevel":"warning"},
 "inbounds":[
  {"listen":"$listen","port":$vmess_port,"protocol":"vmess","settings":{"clients":[{"id":"$id","alterId":0}]}},
  {"listen":"$listen","port":$vless_port,"protocol":"vless","settings":{"clients":[{"id":"$id"}],"decryption":"none"},
   "streamSettings":{"network":"tcp","security":"tls",
     "tlsSettings":{"certificates":[{"certificateFile":"$work/server.pem","keyFile":"$work/server.key"}]}}},
  {"listen":"$listen","port":$ss_port,"protocol":"shadowsocks",
   "settings":{"method":"aes-128-gcm","password":"$password","network":"tcp"}}],
 "outbounds":[{"protocol":"freedom"}]}
JSON
  "$@" "${server_on[@]}" v2ray -config "$dir/server.json" >"$work/server-$site.log" 2>&1 & server_pid[$site]=$!
  pids+=(${server_pid[$site]})
  cat > "$dir/trojan.json" <<JSON
{"run_type":"server","local_addr":"$listen","local_port":$trojan_port,
 "remote_addr":"127.0.0.1","remote_port":$web_port,"password":["$password"],"log_level":3,
 "ssl":{"cert":"$work/server.pem","key":"$work/server.key","key_password":"","alpn":["http/1.1"],
        "reuse_session":true,"session_ticket":false},
 "tcp":{"no_delay":true,"keep_alive":true,"reuse_port":false,"fast_open":false}}
JSON
  "$@" "${server_on[@]}" trojan -c "$dir/trojan.json" >"$work/trojan-$site.log" 2>&1 & trojan_pid[$site]=$!
  pids+=(${trojan_pid[$site]})
  "$@" "${server_on[@]}" ss-server -s "$listen" -p "$libev_port" -k "$password" -m aes-128-gcm \
    >"$work/ss-server-$site.log" 2>&1 & libev_pid[$site]=$!
  pids+=(${libev_pid[$site]})
}
in_far() { nsenter -t "$far_pid" -n -- "$@"; }
# "packets dropped" a device sent, from the output of `ip -s link show`.
tx_counts() { awk 'tx {print $2, $4; exit} /TX:/ {tx = 1}'; }

# Each link: the site its servers are in and the address the clients reach
# them at. A delayed link k is a pair of TUN devices, 10.97.k.1 here and
# 10.97.k.2 in the servers' namespace, with half the RTT each way.
declare -A site_of address_of device_of link_pid_of
k=0
link_queue=20000
for link in "${link_list[@]}"; do
  if [ "$link" = lo ]; then
    site_of[$link]=lo address_of[$link]=127.0.0.1
  elif [ "$(echo "$link == 0" | bc)" = 1 ]; then
    site_of[$link]=far address_of[$link]=10.96.0.1
  else
    k=$((k + 1))
    site_of[$link]=far address_of[$link]=10.97.$k.2
    "$delay_bin" /proc/self/ns/net "obd$k" "/proc/$far_pid/ns/net" "obd$k" "$(echo "$link / 2" | bc -l)" \
      >"$work/delay-$k.log" 2>&1 & pids+=($!)
    link_pid_of[$link]=$!
    for _ in $(seq 50); do grep -qs READY "$work/delay-$k.log" && break; sleep 0.1; done
    grep -qs READY "$work/delay-$k.log" || { cat "$work/delay-$k.log"; exit 1; }
    # A TUN device drops what its sender queues beyond its queue length
    # while the link's thread is not reading (500 packets by default: at
    # load 60 the servers' devices dropped 5 % of their packets at 2 ms and
    # 13 % at 20 ms, so the rows measured loss recovery). The link itself
    # holds every packet, so the devices may queue as much as a sender's
    # window holds.
    ip link set "obd$k" txqueuelen "$link_queue"
    ip addr add "10.97.$k.1" peer "10.97.$k.2" dev "obd$k"
    ip link set "obd$k" up
    in_far ip link set "obd$k" txqueuelen "$link_queue"
    in_far ip addr add "10.97.$k.2" peer "10.97.$k.1" dev "obd$k"
    in_far ip link set "obd$k" up
    device_of[$link]=obd$k
  fi
done
started_sites=" "
for link in "${link_list[@]}"; do
  site=${site_of[$link]}
  [[ "$started_sites" = *" $site "* ]] && continue
  started_sites+="$site "
  if [ "$site" = lo ]; then start_site lo 127.0.0.1; else start_site far 0.0.0.0 nsenter -t "$far_pid" -n --; fi
  port_host=${address_of[$link]} wait_ports $vmess_port $vless_port $ss_port $trojan_port $libev_port
done

# Per link: v2ray's own client with one SOCKS5 port per outbound, and ours:
# one serve process per outbound (and one of the earlier build); the test
# certificate is trusted through SSL_CERT_FILE.
declare -A theirs_port ours_port base_port theirs_pid ours_pid base_pid
IFS=, read -r -a chosen <<< "$kinds"
for kind in "${chosen[@]}"; do
  [[ "$kind" =~ ^(vmess|vless|trojan|ss|ss-libev)$ ]] ||
    { echo "unknown kind $kind (vmess, vless, trojan, ss, ss-libev)"; exit 1; }
done
start_ours() {  # kind, program, port, name, server address: sets $started
  local outbound
  case $1 in
    vmess) outbound='{"type":"vmess","server":"'$5'","port":'$vmess_port',"uuid":"'$id'","method":"aes-128-gcm"}' ;;
    vless) outbound='{"type":"vless","server":"'$5'","port":'$vless_port',"uuid":"'$id'","tls":{"server_name":"127.0.0.1"}}' ;;
    trojan) outbound='{"type":"trojan","server":"'$5'","port":'$trojan_port',"password":"'$password'","tls":{"server_name":"127.0.0.1"}}' ;;
    ss) outbound='{"type":"shadowsocks","server":"'$5'","port":'$ss_port',"method":"aes-128-gcm","password":"'$password'"}' ;;
    ss-libev) outbound='{"type":"shadowsocks","server":"'$5'","port":'$libev_port',"method":"aes-128-gcm","password":"'$password'"}' ;;
  esac
  cat > "$work/$4.json" <<JSON
{"outbound":$outbound,
 "route":{"rules":[{"type":"final","action":"proxy"}]},"localProxy":{"port":$3}}
JSON
  mkdir -p "$work/store-$4"
  SSL_CERT_FILE=$work/server.pem VINDLE_PROXY_INSTALL_DIRECTORY=$work/store-$4 XDG_CONFIG_HOME=$work/config-$4 \
    "${client_on[@]}" "$2" serve --config "$work/$4.json" >"$work/serve-$4.log" 2>&1 & started=$!
  pids+=($started)
}
# The kind's own client where Debian packages one, as a fourth client in the
# same rounds: ss-local for Shadowsocks, trojan's client for Trojan (it
# trusts the test certificate; the name check is off, the certificate names
# an address).
declare -A peer_port peer_pid peer_name=([ss]=ss-local [ss-libev]=ss-local [trojan]="trojan's client")
start_peer() {  # kind, port, name, server address: sets $started
  case $1 in
    ss|ss-libev)
      local port=$ss_port
      [ "$1" = ss-libev ] && port=$libev_port
      "${client_on[@]}" ss-local -s "$4" -p "$port" -b 127.0.0.1 -l "$2" -k "$password" -m aes-128-gcm \
        >"$work/$3.log" 2>&1 & started=$!
      ;;
    trojan)
      cat > "$work/$3.json" <<JSON
{"run_type":"client","local_addr":"127.0.0.1","local_port":$2,"remote_addr":"$4","remote_port":$trojan_port,
 "password":["$password"],"log_level":3,
 "ssl":{"verify":true,"verify_hostname":false,"cert":"$work/server.pem","sni":"127.0.0.1","alpn":["http/1.1"],
        "reuse_session":true,"session_ticket":false},
 "tcp":{"no_delay":true,"keep_alive":true,"reuse_port":false,"fast_open":false}}
JSON
      "${client_on[@]}" trojan -c "$work/$3.json" >"$work/$3.log" 2>&1 & started=$!
      ;;
  esac
  pids+=($started)
}
for link in "${link_list[@]}"; do
  address=${address_of[$link]}
  for kind in vmess vless trojan ss ss-libev; do theirs_port[$link,$kind]=$(free_port); done
  tls_client='"streamSettings":{"network":"tcp","security":"tls","tlsSettings":{"serverName":"127.0.0.1",
     "certificates":[{"certificateFile":"'$work/server.pem'","usage":"verify"}]}}'
  cat > "$work/client-$link.json" <<JSON
{"log":{"loglevel":"warning"},
 "inbounds":[
  {"tag":"in-vmess","listen":"127.0.0.1","port":${theirs_port[$link,vmess]},"protocol":"socks","settings":{"udp":false}},
  {"tag":"in-vless","listen":"127.0.0.1","port":${theirs_port[$link,vless]},"protocol":"socks","settings":{"udp":false}},
  {"tag":"in-trojan","listen":"127.0.0.1","port":${theirs_port[$link,trojan]},"protocol":"socks","settings":{"udp":false}},
  {"tag":"in-ss","listen":"127.0.0.1","port":${theirs_port[$link,ss]},"protocol":"socks","settings":{"udp":false}},
  {"tag":"in-ss-libev","listen":"127.0.0.1","port":${theirs_port[$link,ss-libev]},"protocol":"socks","settings":{"udp":false}}],
 "outbounds":[
  {"tag":"vmess","protocol":"vmess","settings":{"vnext":[{"address":"$address","port":$vmess_port,
     "users":[{"id":"$id","alterId":0,"security":"aes-128-gcm"}]}]}},
  {"tag":"vless","protocol":"vless","settings":{"vnext":[{"address":"$address","port":$vless_port,
     "users":[{"id":"$id","encryption":"none"}]}]}, $tls_client},
  {"tag":"trojan","protocol":"trojan","settings":{"servers":[{"address":"$address","port":$trojan_port,
     "password":"$password"}]}, $tls_client},
  {"tag":"ss","protocol":"shadowsocks","settings":{"servers":[{"address":"$address","port":$ss_port,
     "method":"aes-128-gcm","password":"$password"}]}},
  {"tag":"ss-libev","protocol":"shadowsocks","settings":{"servers":[{"address":"$address","port":$libev_port,
     "method":"aes-128-gcm","password":"$password"}]}}],
 "routing":{"rules":[{"type":"field","inboundTag":["in-vmess"],"outboundTag":"vmess"},
                     {"type":"field","inboundTag":["in-vless"],"outboundTag":"vless"},
                     {"type":"field","inboundTag":["in-trojan"],"outboundTag":"trojan"},
                     {"type":"field","inboundTag":["in-ss"],"outboundTag":"ss"},
                     {"type":"field","inboundTag":["in-ss-libev"],"outboundTag":"ss-libev"}]}}
JSON
  "${client_on[@]}" v2ray -config "$work/client-$link.json" >"$work/client-$link.log" 2>&1 & theirs_pid[$link]=$!
  pids+=(${theirs_pid[$link]})
  for kind in "${chosen[@]}"; do
    ours_port[$link,$kind]=$(free_port)
    start_ours "$kind" "$bin" "${ours_port[$link,$kind]}" "ours-$link-$kind" "$address"
    ours_pid[$link,$kind]=$started
    if [ -n "$base_bin" ]; then
      base_port[$link,$kind]=$(free_port)
      start_ours "$kind" "$base_bin" "${base_port[$link,$kind]}" "base-$link-$kind" "$address"
      base_pid[$link,$kind]=$started
    fi
  done
  for kind in "${chosen[@]}"; do
    [ -n "${peer_name[$kind]:-}" ] || continue
    peer_port[$link,$kind]=$(free_port)
    start_peer "$kind" "${peer_port[$link,$kind]}" "peer-$link-$kind" "$address"
    peer_pid[$link,$kind]=$started
  done
  for kind in "${chosen[@]}"; do
    wait_ports ${theirs_port[$link,$kind]} ${ours_port[$link,$kind]}
    [ -z "$base_bin" ] || wait_ports ${base_port[$link,$kind]}
    [ -z "${peer_name[$kind]:-}" ] || wait_ports ${peer_port[$link,$kind]}
  done
done

set_download "$web_port"
ticks=$(getconf CLK_TCK)
flows=${BENCH_FLOWS:-1}
[[ "$flows" =~ ^[1-9][0-9]?$ ]] || { echo "BENCH_FLOWS=$flows: want a number of downloads at once, 1 to 99"; exit 1; }
# CPU clock ticks (user + system, every thread) a process has used.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# One timed download through PORT while PID carries it and SERVER serves it:
# "seconds cpu_ticks server_cpu_ticks".
# With BENCH_LIMITS set, over a link (not loopback): while a download runs,
# the server's socket toward the client is looked at twice a second (ss -ti
# in the servers' namespace: the one of the server's port that acknowledged
# the most); its last look gives the shares of its busy time that the
# client's receive window held it back (rwnd_limited) and that its own send
# buffer did (sndbuf_limited), and the share of its bytes sent again:
# "rwnd% sndbuf% retrans%" after a round's other columns ("- - -" for a
# download over before the first look).
limits_watch() {  # server port: sets $watcher
  local out=$work/limits.last
  rm -f "$out"
  while sleep 0.5; do
    in_far ss -tinH state established "( sport = :$1 )" 2>/dev/null | paste -d' ' - - |
      awk '{b = 0; if (match($0, /bytes_acked:[0-9]+/)) b = substr($0, RSTART + 12, RLENGTH - 12) + 0
            if (b > best) {best = b; line = $0}} END {if (line != "") print line}' > "$out.new"
    [ -s "$out.new" ] && mv "$out.new" "$out"
  done >/dev/null 2>&1 &
  watcher=$!
}
limits_read() {  # prints "rwnd% sndbuf% retrans%" of the last look
  local out=$work/limits.last
  [ -s "$out" ] || { echo "- - -"; return; }
  awk '{r = 0; s = 0; sent = 0; again = 0
        if (match($0, /rwnd_limited:[0-9]+ms\([0-9.]+%/)) {t = substr($0, RSTART, RLENGTH); sub(/.*\(/, "", t); r = t + 0}
        if (match($0, /sndbuf_limited:[0-9]+ms\([0-9.]+%/)) {t = substr($0, RSTART, RLENGTH); sub(/.*\(/, "", t); s = t + 0}
        if (match($0, /bytes_sent:[0-9]+/)) sent = substr($0, RSTART + 11, RLENGTH - 11) + 0
        if (match($0, /bytes_retrans:[0-9]+/)) again = substr($0, RSTART + 14, RLENGTH - 14) + 0
        printf "%.1f %.1f %.1f\n", r, s, (sent > 0 ? again * 100 / sent : 0)}' "$out"
}
# The CPU clock ticks of the delay link's threads, "towards-clients
# towards-servers reader writer" ("- - - -" on a link without one), the last
# two those of the threads that carry the servers' packets: the link names
# its threads by the direction they carry ("b>a-..." the servers' packets).
# A link of one thread per direction (an earlier build's, through
# BENCH_DELAY_LINK) gives its first thread to the clients' packets and the
# other to the servers' (the writer's column 0).
link_ticks() {  # link pid, or nothing
  [ -n "${1:-}" ] || { echo "- - - -"; return; }
  local t name ticks up=0 reader=0 writer=0
  for t in /proc/"$1"/task/*; do
    name=$(cat "$t/comm")
    ticks=$(sed 's/.*) //' "$t/stat" | awk '{print $12 + $13}')
    case $name in
      "b>a-write") writer=$ticks ;;
      "b>a-read") reader=$ticks ;;
      "a>b-"*) up=$((up + ticks)) ;;
      *) if [ "${t##*/}" = "$1" ]; then up=$((up + ticks)); else reader=$ticks; fi ;;
    esac
  done
  echo "$((reader + writer)) $up $reader $writer"
}
# One round's line: "seconds client_ticks server_ticks link_down link_up
# servers'_packets clients'_packets link_down_reader link_down_writer rwnd%
# sndbuf% retrans%", the last nine "-" where not measured. $link_pid and $link_dev are the delay link of the
# rows being measured and its devices' name (empty for none).
timed() {  # port, pid, server pid, [server port: with BENCH_LIMITS over a link]
  local before server_before seconds p watcher='' limits="- - -" link_before link_after
  for p in "$2" "$3"; do
    [ -e "/proc/$p" ] || { echo "process $p ended; the logs:" >&2; tail -n 5 "$work"/*.log >&2; exit 1; }
  done
  before=$(cpu_ticks "$2")
  server_before=$(cpu_ticks "$3")
  link_before="$(link_ticks "$link_pid") $(link_packets)"
  if [ "$flows" = 1 ]; then
    [ -z "${BENCH_LIMITS:-}" ] || [ -z "${4:-}" ] || limits_watch "$4"
    seconds=$("${origin_on[@]}" curl -s -o /dev/null -w '%{time_total}' --max-time 600 -x "socks5h://127.0.0.1:$1" "$url")
    if [ -n "$watcher" ]; then
      kill "$watcher" 2>/dev/null || true
      wait "$watcher" 2>/dev/null || true
      limits=$(limits_read)
    fi
    link_after="$(link_ticks "$link_pid") $(link_packets)"
    echo "$seconds $(($(cpu_ticks "$2") - before)) $(($(cpu_ticks "$3") - server_before))" \
      "$(link_delta "$link_before" "$link_after" 1) $limits"
    return
  fi
  # N at once: from the first start to the last end. Time and ticks are
  # given per file carried, so that the columns read as for one.
  local start end i curls=()
  start=$(date +%s.%N)
  for i in $(seq "$flows"); do
    "${origin_on[@]}" curl -s -o /dev/null --max-time 600 -x "socks5h://127.0.0.1:$1" "$url" & curls+=($!)
  done
  for p in "${curls[@]}"; do wait "$p" || { echo "a download through port $1 failed" >&2; exit 1; }; done
  end=$(date +%s.%N)
  link_after="$(link_ticks "$link_pid") $(link_packets)"
  echo "$(echo "scale=6; ($end - $start) / $flows" | bc) $((($(cpu_ticks "$2") - before) / flows))" \
    "$((($(cpu_ticks "$3") - server_before) / flows)) $(link_delta "$link_before" "$link_after" "$flows") - - -"
}
# The packets the two devices of the delay link $link_dev have sent,
# "servers' clients'" ("- -" without one).
link_packets() {
  [ -n "$link_dev" ] || { echo "- -"; return; }
  echo "$(in_far ip -s link show "$link_dev" | tx_counts | cut -d' ' -f1)" \
    "$(ip -s link show "$link_dev" | tx_counts | cut -d' ' -f1)"
}
# "down up" ticks between two link_ticks answers, per flow, then the
# packets the servers' and the clients' device sent, then the ticks of the
# two threads carrying the servers' packets ("- - - - - -" for none).
link_delta() {  # before, after, flows
  [ "$1" != "- - - - - -" ] || { echo "- - - - - -"; return; }
  local b_down b_up b_reader b_writer b_far b_near a_down a_up a_reader a_writer a_far a_near
  read -r b_down b_up b_reader b_writer b_far b_near <<< "$1"
  read -r a_down a_up a_reader a_writer a_far a_near <<< "$2"
  echo "$(((a_down - b_down) / $3)) $(((a_up - b_up) / $3)) $(((a_far - b_far) / $3)) $(((a_near - b_near) / $3))" \
    "$(((a_reader - b_reader) / $3)) $(((a_writer - b_writer) / $3))"
}
# Milliseconds per MiB of the median of column COLUMN of FILE (CPU ticks).
per_mib() { echo "scale=2; $(cut -d' ' -f"$2" "$1" | median) * 1000 / $ticks / $size_mib" | bc; }
# The same for the client's and the server's ticks of each round together.
both_per_mib() { echo "scale=2; $(awk '{print $2 + $3}' "$1" | median) * 1000 / $ticks / $size_mib" | bc; }
# "median(lowest-highest)" of column COLUMN of FILE.
limits_of() { local c; c=$(cut -d' ' -f"$2" "$1" | grep -v -- - || true); [ -n "$c" ] || { echo -; return; }
  echo "$(echo "$c" | median)($(echo "$c" | sort -g | head -n 1)-$(echo "$c" | sort -g | tail -n 1))"; }
median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
# "slowest-fastest" MiB/s of the rounds in FILE (seconds in its first column).
spread() { echo "$(rate "$(cut -d' ' -f1 "$1" | sort -g | tail -n 1)")-$(rate "$(cut -d' ' -f1 "$1" | sort -g | head -n 1)")"; }
checked() {  # port
  local got
  got=$("${origin_on[@]}" curl -s --max-time 600 -x "socks5h://127.0.0.1:$1" "$url" | sha256sum | cut -d' ' -f1)
  [ "$got" = "$want" ] || { echo "SHA-256 mismatch through port $1" >&2; exit 1; }
}
# With BENCH_PERF set to a folder: after the rounds, one more download each
# through ours and v2ray's client under `perf record -g` of the client and
# of the server (NAME-{ours,v2ray}-{client,server}.data in that folder).
profiled() {  # name, our port, our pid, v2ray's port, v2ray's pid, server pid
  local side port pid recorders graph=${BENCH_PERF_GRAPH:-fp}
  mkdir -p "$BENCH_PERF"
  for side in ours v2ray; do
    if [ $side = ours ]; then port=$2 pid=$3; else port=$4 pid=$5; fi
    perf record -q --call-graph "$graph" -p "$pid" -o "$BENCH_PERF/$1-$side-client.data" 2>/dev/null & recorders=$!
    perf record -q --call-graph "$graph" -p "$6" -o "$BENCH_PERF/$1-$side-server.data" 2>/dev/null &
    recorders="$recorders $!"
    sleep 0.5
    "${origin_on[@]}" curl -s -o /dev/null --max-time 600 -x "socks5h://127.0.0.1:$port" "$url"
    kill -INT $recorders
    wait $recorders 2>/dev/null || true
  done
}
declare -A label=([vmess]=VMess-AEAD [vless]=VLESS-TLS [trojan]=Trojan [ss]=SS-aes128gcm [ss-libev]=SS-ss-server)

printf 'size %d MiB, median of %d alternated rounds (range: slowest-fastest); CPU = client ms (user+sys) per MiB;\n' "$size_mib" "$runs"
[ "$flows" = 1 ] || printf '%d downloads at once each round: MiB/s of all together, CPU per MiB carried in all\n' "$flows"
printf 'server CPU = ms per MiB of the server process (v2ray; trojan for Trojan, ss-server for SS-ss-server) serving our client / v2ray'"'"'s;\n'
printf 'client+server = ms per MiB of the client and the server process together, ours / v2ray'"'"'s\n'
[ -z "${BENCH_PLACE:-}" ] || printf 'placed on cores: nginx and curl %s, servers %s, each client %s\n' "$origin_cpus" "$server_cpus" "$client_cpus"
header() {
  printf '%-14s %11s %13s %11s %13s %7s %10s %10s %14s %14s\n' outbound "ours MiB/s" "ours range" "v2ray MiB/s" \
    "v2ray range" ratio "ours CPU" "v2ray CPU" "server CPU" "client+server"
}
row() {  # label, ours file, theirs file
  local ours_s theirs_s
  ours_s=$(cut -d' ' -f1 "$2" | median)
  theirs_s=$(cut -d' ' -f1 "$3" | median)
  printf '%-14s %11s %13s %11s %13s %7s %10s %10s %14s %14s\n' "$1" "$(rate "$ours_s")" "$(spread "$2")" \
    "$(rate "$theirs_s")" "$(spread "$3")" "$(ratio "$ours_s" "$theirs_s")" "$(per_mib "$2" 2)" \
    "$(per_mib "$3" 2)" "$(per_mib "$2" 3)/$(per_mib "$3" 3)" "$(both_per_mib "$2")/$(both_per_mib "$3")"
}
for link in "${link_list[@]}"; do
  if [ "$link" = lo ]; then
    printf '\nloopback (clients and servers in one namespace)\n'
  elif [ "${address_of[$link]}" = 10.96.0.1 ]; then
    printf '\nservers in a namespace of their own behind a veth pair (RTT 0)\n'
  else
    printf '\nservers in a namespace of their own behind a link of %s ms RTT\n' "$link"
  fi
  header
  site=${site_of[$link]}
  link_pid=${link_pid_of[$link]:-}
  link_dev=${device_of[$link]:-}
  for kind in "${chosen[@]}"; do
    f=$work/$link-$kind
    checked "${ours_port[$link,$kind]}"
    checked "${theirs_port[$link,$kind]}"
    [ -z "$base_bin" ] || checked "${base_port[$link,$kind]}"
    [ -z "${peer_name[$kind]:-}" ] || checked "${peer_port[$link,$kind]}"
    : > "$f.ours"
    : > "$f.theirs"
    : > "$f.base"
    : > "$f.peer"
    server=${server_pid[$site]}
    [ "$kind" = trojan ] && server=${trojan_pid[$site]}
    [ "$kind" = ss-libev ] && server=${libev_pid[$site]}
    sport=
    if [ "$site" = far ]; then
      case $kind in
        vmess) sport=$vmess_port ;; vless) sport=$vless_port ;; trojan) sport=$trojan_port ;;
        ss) sport=$ss_port ;; ss-libev) sport=$libev_port ;;
      esac
    fi
    # The order of the clients turns by one each round, so that each one
    # goes first as often: whichever goes first in a round was measured a
    # few per cent faster.
    sides=(ours theirs)
    [ -z "$base_bin" ] || sides+=(base)
    [ -z "${peer_name[$kind]:-}" ] || sides+=(peer)
    for round in $(seq 0 $((runs - 1))); do
      order=("${sides[@]:round % ${#sides[@]}}" "${sides[@]:0:round % ${#sides[@]}}")
      for side in "${order[@]}"; do
        case $side in
          ours) timed "${ours_port[$link,$kind]}" "${ours_pid[$link,$kind]}" "$server" $sport >> "$f.ours" ;;
          theirs) timed "${theirs_port[$link,$kind]}" "${theirs_pid[$link]}" "$server" $sport >> "$f.theirs" ;;
          base) timed "${base_port[$link,$kind]}" "${base_pid[$link,$kind]}" "$server" $sport >> "$f.base" ;;
          peer) timed "${peer_port[$link,$kind]}" "${peer_pid[$link,$kind]}" "$server" $sport >> "$f.peer" ;;
        esac
      done
    done
    row "${label[$kind]}" "$f.ours" "$f.theirs"
    [ -z "${BENCH_PERF:-}" ] || profiled "$link-$kind" "${ours_port[$link,$kind]}" "${ours_pid[$link,$kind]}" \
      "${theirs_port[$link,$kind]}" "${theirs_pid[$link]}" "$server"
  done
  if [ -n "$base_bin" ]; then
    printf 'the earlier build (%s) in the same rounds, as "v2ray" columns: ratio = ours / earlier\n' "$base_build"
    for kind in "${chosen[@]}"; do row "${label[$kind]}" "$work/$link-$kind.ours" "$work/$link-$kind.base"; done
    printf 'the earlier build against v2ray'"'"'s client in the same rounds\n'
    for kind in "${chosen[@]}"; do row "${label[$kind]}" "$work/$link-$kind.base" "$work/$link-$kind.theirs"; done
  fi
  if [ -n "${BENCH_LIMITS:-}" ] && [ "$site" = far ] && [ "$flows" = 1 ]; then
    printf 'the server'"'"'s socket toward each client, medians (range) of the rounds: %% of its busy time held by the client'"'"'s\n'
    printf 'receive window / by its own send buffer; %% of its bytes sent again\n'
    for kind in "${chosen[@]}"; do
      line="${label[$kind]}"
      for side in ours theirs base peer; do
        f=$work/$link-$kind.$side
        [ -s "$f" ] || continue
        line+=" $side $(limits_of "$f" 10)/$(limits_of "$f" 11)/$(limits_of "$f" 12)"
      done
      echo "$line"
    done
  fi
  if [ -n "$link_pid" ]; then
    printf 'the link'"'"'s threads, medians (range) of the rounds: ms of CPU per MiB carrying the servers'"'"' packets /\n'
    printf 'the clients'"'"' packets; %% of a core the busier thread carrying the servers'"'"' packets used while the round\n'
    printf 'ran; packets per MiB the\n'
    printf 'servers'"'"' / the clients'"'"' device sent\n'
    for kind in "${chosen[@]}"; do
      line="${label[$kind]}"
      for side in ours theirs base peer; do
        f=$work/$link-$kind.$side
        [ -s "$f" ] || continue
        awk -v t="$ticks" -v m="$size_mib" '$4 != "-" {printf "%.2f %.2f %.0f %.0f %.0f\n", $4 * 1000 / t / m,
          $5 * 1000 / t / m, ($8 > $9 ? $8 : $9) * 100 / t / $1, $6 / m, $7 / m}' "$f" > "$f.link"
        line+=" $side $(limits_of "$f.link" 1)/$(limits_of "$f.link" 2) $(limits_of "$f.link" 3)%"
        line+=" $(limits_of "$f.link" 4)/$(limits_of "$f.link" 5)"
      done
      echo "$line"
    done
  fi
  if [ -n "${device_of[$link]:-}" ]; then
    read -r far_sent far_dropped < <(in_far ip -s link show "${device_of[$link]}" | tx_counts)
    read -r near_sent near_dropped < <(ip -s link show "${device_of[$link]}" | tx_counts)
    printf 'link devices: the servers'"'"' side sent %s packets and dropped %s, the clients'"'"' side sent %s and dropped %s\n' \
      "$far_sent" "$far_dropped" "$near_sent" "$near_dropped"
  fi
  own=
  for kind in "${chosen[@]}"; do [ -z "${peer_name[$kind]:-}" ] || own=1; done
  [ -n "$own" ] || continue
  printf 'the kind'"'"'s own client (ss-local for SS, trojan'"'"'s for Trojan) in the same rounds, as "v2ray" columns: ratio = ours / its\n'
  for kind in "${chosen[@]}"; do
    [ -z "${peer_name[$kind]:-}" ] || row "${label[$kind]}" "$work/$link-$kind.ours" "$work/$link-$kind.peer"
  done
  if [ -n "$base_bin" ]; then
    printf 'the earlier build against the kind'"'"'s own client in the same rounds\n'
    for kind in "${chosen[@]}"; do
      [ -z "${peer_name[$kind]:-}" ] || row "${label[$kind]}" "$work/$link-$kind.base" "$work/$link-$kind.peer"
    done
  fi
done
