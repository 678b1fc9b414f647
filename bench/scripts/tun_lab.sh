# The three-namespace lab of the TUN benchmarks (sourced, not run; root).
#   client  the TUN device (the tunnel's) and a veth to the router
#   router  dante (danted) as the SOCKS5 server, forwarding to the server; our
#           engine runs here with its TUN in the client namespace
#   server  iperf3 -s and nginx serving $WORK/www
# The caller sets engine_bin, mtu and, before lab_up, may set LAB_NGINX_WORKERS
# (default 1) and LAB_NGINX_EXTRA (lines added to nginx's http block).
# Our engine logs at LAB_LOG_LEVEL, by default info, the helper's own
# default: at debug every connection costs it several lines more. Its lines go
# where the helper's go, through the helper's file logger into
# $WORK/<path>.vpn.log, so that a path pays for its lines what the product
# pays; LAB_LOG_SINK=stderr sends them to $WORK/<path>.log as the labs read
# them (an engine built before --log-file existed takes only that).
# LAB_QUEUES (default 1) gives our TUN that many queues, one engine loop each
# (the helper's tunnel_engine_loops setting).

ID=$$
C=vtb-c$ID; R=vtb-r$ID; S=vtb-s$ID
SERVER=10.233.0.2
ROUTER_S=10.233.0.1
ROUTER_C=10.233.1.1
CLIENT=10.233.1.2
# A second address of the server outside the private ranges, which the real
# helper always leaves out of its tunnel: its paths reach nginx there.
SERVER_PUBLIC=198.51.100.80
LIMIT=1800
WORK=
PIDS=()
PROGS=()  # the tunnels' programs (not their launchers)

skip() { echo "SKIP: $*"; exit 77; }

# Skips unless run as root with $engine_bin built, the named tools installed
# and $hev, when the caller names one, executable.
lab_require() {  # tool...
  [ "$(id -u)" -eq 0 ] || skip "needs root"
  [ -x "$engine_bin" ] || skip "no $engine_bin: build it first (see the top of this script)"
  local t
  for t in "$@"; do command -v "$t" >/dev/null || skip "missing $t"; done
  [ -z "$hev" ] || [ -x "$hev" ] || skip "hev binary $hev is not executable"
}

# Ends a tunnel's program: asked first, then killed. hev at thousands of
# clients outlived the request and kept its device and route, and every
# later path's route failed ("File exists"); killing only its launcher left
# it running after the lab was gone.
lab_end() {
  kill "$1" 2>/dev/null
  for _ in $(seq 30); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$1" 2>/dev/null
  while kill -0 "$1" 2>/dev/null && [ "$(awk '{print $3}' /proc/$1/stat 2>/dev/null)" != Z ]; do sleep 0.1; done
}

# Ends every program of the lab and deletes its namespaces (the work folder
# stays).
lab_down() {
  local p
  for p in "${PROGS[@]}"; do lab_end "$p"; done
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  sleep 0.3
  for p in "${PIDS[@]}"; do kill -9 "$p" 2>/dev/null; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null; done
  PIDS=(); PROGS=()
  for n in $C $R $S; do ip netns del "$n" 2>/dev/null; done
}

lab_cleanup() {
  lab_down
  [ -z "$WORK" ] || rm -rf "$WORK"
}

# Namespaces, links, and the servers (nginx, iperf3, dante).
lab_up() {
  WORK=$(mktemp -d /tmp/vindle-tunbench.XXXXXX)
  chmod 755 "$WORK"
  mkdir -p "$WORK/www"
  trap lab_cleanup EXIT INT TERM
  lab_net_up
}

# The namespaces and servers; LAB_SYSCTLS (an array of "key=value") is
# applied in each namespace. After lab_down, a new lab: no sockets, TIME_WAIT
# entries or counters left from the last one.
lab_net_up() {
  for n in $C $R $S; do ip netns add "$n" || skip "cannot create namespaces"; ip -n "$n" link set lo up; done
  ip link add vtbc0 netns $C type veth peer name vtbr1 netns $R || skip "no veth"
  ip link add vtbr0 netns $R type veth peer name vtbs0 netns $S
  ip -n $C addr add $CLIENT/24 dev vtbc0; ip -n $C link set vtbc0 up
  ip -n $R addr add $ROUTER_C/24 dev vtbr1; ip -n $R link set vtbr1 up
  ip -n $R addr add $ROUTER_S/24 dev vtbr0; ip -n $R link set vtbr0 up
  ip -n $S addr add $SERVER/24 dev vtbs0; ip -n $S link set vtbs0 up
  ip -n $S route add default via $ROUTER_S
  ip -n $S addr add $SERVER_PUBLIC/32 dev lo
  ip -n $R route add $SERVER_PUBLIC/32 via $SERVER
  ip netns exec $R sysctl -qw net.ipv4.ip_forward=1
  [ -z "${LAB_SYSCTLS[*]:-}" ] || for n in $C $R $S; do ip netns exec "$n" sysctl -qw "${LAB_SYSCTLS[@]}"; done

  cat > "$WORK/nginx.conf" <<CONF
daemon off;
worker_processes ${LAB_NGINX_WORKERS:-1};
worker_rlimit_nofile 65536;
pid $WORK/nginx.pid;
error_log $WORK/nginx.err;
events { worker_connections 16384; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $WORK; proxy_temp_path $WORK; fastcgi_temp_path $WORK; uwsgi_temp_path $WORK; scgi_temp_path $WORK;
  ${LAB_NGINX_EXTRA:-}
  server { listen $SERVER:80 backlog=16384; listen $SERVER_PUBLIC:80 backlog=16384; root $WORK/www; }
}
CONF
  ip netns exec $S timeout $LIMIT nginx -c "$WORK/nginx.conf" & PIDS+=($!)
  ip netns exec $S timeout $LIMIT iperf3 -s -B $SERVER >/dev/null 2>&1 & PIDS+=($!)
  cat > "$WORK/danted.conf" <<CONF
logoutput: $WORK/danted.log
internal: $ROUTER_C port = 1080
external: $ROUTER_S
socksmethod: none
clientmethod: none
user.privileged: root
user.unprivileged: nobody
client pass { from: 0.0.0.0/0 to: 0.0.0.0/0 }
socks pass { from: 0.0.0.0/0 to: 0.0.0.0/0 }
CONF
  ip netns exec $R timeout $LIMIT danted -f "$WORK/danted.conf" -p "$WORK/danted.pid" & PIDS+=($!)
  sleep 1
}

inc() { ip netns exec $C "$@"; }
# The program a launcher (a subshell, "ip netns exec", "timeout") started:
# the deepest of its first descendants.
program_pid() {
  local p=$1 c
  sleep 0.5
  while c=$(pgrep -P "$p" | head -n 1) && [ -n "$c" ]; do p=$c; done
  echo "$p"
}
# CPU seconds (user + system) of a process and its threads.
cpu_of() { [ -n "${1:-}" ] && awk '{print ($14 + $15) / '"$(getconf CLK_TCK)"'}' /proc/$1/stat 2>/dev/null || echo 0; }

# The bare path: the client routes the server's network through the router.
lab_bare_on() { ip -n $C route add 10.233.0.0/24 via $ROUTER_C; }
lab_bare_off() { ip -n $C route del 10.233.0.0/24 via $ROUTER_C; }

# Starts our engine in the router namespace with its TUN in the client's and
# routes the server's network through it; $1 a name, $2 the engine's
# configuration. Sets lab_pid.
lab_start_ours() {
  local name=$1 config=$2
  local sink=()
  [ "${LAB_LOG_SINK:-file}" = stderr ] || sink=(--log-file "$WORK/$name.vpn.log")
  echo "$config" > "$WORK/$name.json"
  ip netns exec $R timeout $LIMIT "$engine_bin" --config "$WORK/$name.json" --tun-netns /var/run/netns/$C \
    --tun-name vtb0 --tun-mtu "$mtu" --log-level "${LAB_LOG_LEVEL:-info}" --queues "${LAB_QUEUES:-1}" "${sink[@]}" \
    > "$WORK/$name.out" 2> "$WORK/$name.log" &
  PIDS+=($!)
  lab_pid=$(program_pid $!)
  PROGS+=("$lab_pid")
  for _ in $(seq 50); do grep -q READY "$WORK/$name.out" 2>/dev/null && break; sleep 0.1; done
  grep -q READY "$WORK/$name.out" || { tail -20 "$WORK/$name.log"; echo "engine did not start"; return 1; }
  ip -n $C addr add 198.18.0.1/15 dev vtb0
  ip -n $C link set vtb0 up
  ip -n $C route add 10.233.0.0/24 dev vtb0
  sleep 0.5
}
lab_stop() { lab_end "$lab_pid"; }

# Starts hev-socks5-tunnel ($1, a binary) in the client namespace with the
# same dante and routes the server's network through it. Sets lab_pid.
# hev built from its source holds at most 4096 TCP connections: its lwIP
# pool (MEMP_NUM_TCP_PCB in third-part/lwip/src/ports/include/lwipopts.h),
# which closing and TIME-WAIT connections hold too. At 5,000 clients the pool
# runs out and hev ends with a segmentation fault in its own sent callback
# (hev_ring_buffer_read_release on a session whose buffer is null, called
# from lwIP's tcp_input), with max-session-count 4000 too; the file-descriptor
# limit and its task stacks (its own default) are not what ends it. Built
# with a pool of 16384, hev completes 5,000 clients without an error:
#   sed -i 's/\(define MEMP_NUM_TCP_PCB *\)4096/\116384/' \
#     third-part/lwip/src/ports/include/lwipopts.h && make
lab_start_hev() {
  cat > "$WORK/hev.yml" <<CONF
tunnel:
  name: vtbhev0
  mtu: $mtu
  multi-queue: false
  ipv4: 198.18.0.1
socks5:
  port: 1080
  address: $ROUTER_C
  udp: 'udp'
misc:
  log-level: warn
  limit-nofile: 65535
CONF
  inc timeout $LIMIT "$1" "$WORK/hev.yml" > "$WORK/hev.log" 2>&1 &
  PIDS+=($!)
  lab_pid=$(program_pid $!)
  PROGS+=("$lab_pid")
  sleep 1
  ip -n $C route add 10.233.0.0/24 dev vtbhev0
}

# The real helper instead of the lab engine: `vindleproxy connect` (from
# HELPER_BUILD, default the lab engine's build) in the client namespace over a
# store of this lab's, with the tunnel_engine_loops setting $1 and the
# routing mode $2: "direct" (the helper dials the server itself) or "proxy"
# (through dante, the stored server). The helper sets its own routes and DNS
# in the client namespace, as on a user's machine; its own connections leave
# by the client's default route, through the router. The helper leaves the
# private ranges out of its tunnel whatever its settings, so its clients ask
# for $SERVER_PUBLIC; local networks are not left out either. Sets lab_pid.
lab_helper_verb() {
  local h=$WORK/helper
  ip netns exec $C env XDG_CONFIG_HOME=$h/config HOME=$h VINDLE_PROXY_INSTALL_DIRECTORY=$h/shared \
    VINDLE_PROXY_CONTROL_SOCKET=$h/ctl/control.sock XDG_RUNTIME_DIR=$h/runtime VINDLE_PROXY_HELPER_STATE_DIR=$h/state \
    VINDLE_PROXY_HELPER_RESOLV_CONF=$h/resolv.conf "${HELPER_BUILD:-$(dirname "$(dirname "$engine_bin")")}/bin/vindleproxy" "$@"
}
lab_start_helper() {
  local loops=$1 routing=$2 h=$WORK/helper p
  rm -rf "$h"; mkdir -p "$h"/{shared,config,runtime,state,ctl}; chmod 700 "$h/runtime"
  echo "nameserver 192.0.2.53" > "$h/resolv.conf"
  ip -n $C route replace default via $ROUTER_C
  lab_helper_verb link import "socks5://$ROUTER_C:1080#dante" >/dev/null &&
    lab_helper_verb settings set tunnel_engine_loops "$loops" >/dev/null &&
    lab_helper_verb settings set tunnel_exclude_local_networks false >/dev/null &&
    lab_helper_verb routing "$routing" >/dev/null &&
    lab_helper_verb connect --no-health-check > "$WORK/helper.connect" 2>&1 ||
    { cat "$WORK/helper.connect"; tail -20 "$h/shared/vpn.log" 2>/dev/null; echo "the helper did not connect"; return 1; }
  lab_pid=
  for p in $(ip netns pids $C); do [ "$(cat /proc/$p/comm 2>/dev/null)" = vindleproxy-tun ] && { lab_pid=$p; break; }; done
  [ -n "$lab_pid" ] || { echo "no helper process"; return 1; }
  sleep 0.5
  echo "  helper: $(find /proc/$lab_pid/fd -lname /dev/net/tun 2>/dev/null | wc -l) TUN descriptors;" \
    "$(grep -o '[0-9]* engine loops' "$h/shared/vpn.log" 2>/dev/null || echo "1 engine loop")"
}
# Disconnects; the helper leaves after its stop.
lab_stop_helper() {
  lab_helper_verb disconnect >/dev/null 2>&1
  for _ in $(seq 50); do kill -0 "$lab_pid" 2>/dev/null || break; sleep 0.1; done
  lab_end "$lab_pid"
  ip -n $C route del default via $ROUTER_C 2>/dev/null
}

# The configurations of our two paths.
LAB_OURS_DIRECT='{"outbound":{"type":"direct"},"tun":{"mtu":MTU}}'
LAB_OURS_SOCKS5='{"outbound":{"type":"socks5","server":"'$ROUTER_C'","port":1080},"tun":{"mtu":MTU}}'
lab_config() { echo "${1//MTU/$mtu}"; }

# With BENCH_TRACE set, the state of the three namespaces around each run:
# their kernel's counters (nstat), sockets by state, conntrack entries,
# neighbours and the packets each device dropped on its way out, and the
# servers' processes half-way through the run.
lab_snapshot() {
  local n
  for n in $C $R $S; do
    ip netns exec "$n" nstat -asz | awk -v ns="${n%%[0-9]*}" 'NR > 1 {print ns, $1, $2}'
    ip netns exec "$n" ss -tanH | awk -v ns="${n%%[0-9]*}" '{c[$1]++} END {for (s in c) print ns, "sock." s, c[s]}'
    echo "${n%%[0-9]*} conntrack $(ip netns exec "$n" cat /proc/sys/net/netfilter/nf_conntrack_count 2>/dev/null || echo 0)"
    echo "${n%%[0-9]*} neigh $(ip -n "$n" neigh show | wc -l)"
    # Packets each device dropped on the way out (a TUN device's full queue).
    ip netns exec "$n" sh -c 'for d in /sys/class/net/*; do
      echo "linkTxDrop.${d##*/} $(cat "$d/statistics/tx_dropped")"; done' | sed "s/^/${n%%[0-9]*} /"
  done > "$1"
}
lab_processes() {
  local name pids
  for name in danted nginx; do
    pids=$(pgrep -x "$name" | while read -r p; do
      [ "$(ip netns identify "$p" 2>/dev/null)" = "" ] || echo "$p"; done)
    echo "$name $(echo $pids | wc -w) processes, on cores $(for p in $pids; do
      awk '{print $39}' /proc/$p/stat 2>/dev/null; done | sort -n | uniq -c | awk '{printf "%s:%s ", $2, $1}')" \
      "allowed $(for p in $pids; do taskset -pc "$p" 2>/dev/null | awk '{print $NF}'; done | sort -u | tr '\n' ' ')"
  done
}
# Prints the counters that changed between the two snapshots, and the sockets
# and processes seen.
lab_trace() {
  echo "  trace $1:"
  awk 'NR == FNR {a[$1 " " $2] = $3; next} {k = $1 " " $2; d = $3 - a[k]
       if ($2 ~ /^sock\.|conntrack|neigh/) printf "    %s %s =%s\n", $1, $2, $3
       else if (d != 0 && $2 ~ /Overflow|Drop|Retrans|Timeout|Fail|Reset|Abort|TW|Syncookies|ActiveOpens|PassiveOpens|Prune|Collapse|OutRsts/) printf "    %s %s +%s\n", $1, $2, d}' \
    "$WORK/snap.0" "$WORK/snap.1" | sed 's/vtb-//' | sort |
    awk '{line[$1] = line[$1] " " $2 $3} END {for (n in line) print "    " n ":" line[n]}'
  [ ! -s "$WORK/procs.mid" ] || sed 's/^/    /' "$WORK/procs.mid"
}
