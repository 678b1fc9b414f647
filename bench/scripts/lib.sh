# Shared pieces of the throughput scripts (sourced, not run).

# Checks the build's terminal program and the named tools, then makes the
# scratch folder (bench_scratch). Sets $bin.
bench_setup() {
  local build=$1; shift
  bin=$build/bin/vindleproxy
  bench_require_built "$bin"
  bench_require "$@"
  bench_scratch
}
# Ends the script unless every named program of the build is there.
bench_require_built() {  # file...
  local f
  for f in "$@"; do
    [ -x "$f" ] || { echo "no $f: build first (cmake --preset release && cmake --build --preset release)"; exit 1; }
  done
}
# Ends the script unless every named tool is installed.
bench_require() {  # tool...
  local t
  for t in "$@"; do
    command -v "$t" >/dev/null || { echo "$t is not installed (scripts/install-deps.sh)"; exit 1; }
  done
}
# The scratch folder $work and the exit trap that stops every pid in $pids,
# the nginx of $work, and removes $work.
bench_scratch() {
  work=$(mktemp -d)
  pids=()
  trap bench_cleanup EXIT
}
bench_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}

# Inside the namespace of a `profile import` script: the loopback up, a tmpfs
# over the store, the scratch folder $work (/tmp/vindle-NAME-bench.XXXXXX)
# with www/ and the program's throwaway home, and the exit trap that stops
# its nginx and removes it.
import_bench_setup() {  # name
  ip link set lo up
  mount -t tmpfs tmpfs /var/lib
  work=$(mktemp -d /tmp/vindle-$1-bench.XXXXXX)
  chmod 755 "$work"
  trap '[ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null; rm -rf "$work"' EXIT
  mkdir -p "$work/www" "$work/home"
  export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/home
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Re-runs the script (once) in a mount and network namespace of its own,
# for at most SECONDS.
bench_enter_namespace() {  # seconds, script, arguments...
  [ "${VINDLE_BENCH_NAMESPACE:-}" = 1 ] && return 0
  export VINDLE_BENCH_NAMESPACE=1
  local seconds=$1; shift
  exec timeout "$seconds" unshare -m -n --propagation private "$@"
}

# Re-runs the script (once) in a mount and network namespace of its own,
# without a time limit.
bench_enter_private() {  # script, arguments...
  [ -n "${VINDLE_BENCH_INNER:-}" ] && return 0
  export VINDLE_BENCH_INNER=1
  exec unshare -m -n --propagation private "$@"
}

# Inside that namespace, after bench_setup: the loopback up, and fresh
# (tmpfs) copies of /var/lib and the home folder.
bench_private_defaults() {
  ip link set lo up
  mount -t tmpfs tmpfs /var/lib
  mkdir -p "$work/home"
  mount -t tmpfs tmpfs "${HOME:-/root}" 2>/dev/null || export HOME="$work/home"
}

# Waits (5 s at most) until process $1, started as "unshare -n ...", has left
# this network namespace: right after the fork it is still here, and a link
# moved to it then would stay here.
bench_await_own_namespace() {
  for _ in $(seq 100); do
    [ "$(readlink /proc/$1/ns/net 2>/dev/null)" != "$(readlink /proc/self/ns/net)" ] && return
    sleep 0.05
  done
}

# A network namespace held by a sleeping process ($ns_pid, stopped at exit),
# joined to this one by a veth pair: HERE_DEV with HERE_ADDR on this side,
# THERE_DEV with THERE_ADDR on the other.
bench_far_namespace() {  # here_dev here_addr/len there_dev there_addr/len
  unshare -n sleep 3600 &
  ns_pid=$!
  pids+=($ns_pid)
  bench_await_own_namespace "$ns_pid"
  ip link add "$1" type veth peer name "$3"
  ip link set "$3" netns "$ns_pid"
  ip addr add "$2" dev "$1"
  ip link set "$1" up
  nsenter -t "$ns_pid" -n -- ip link set lo up
  nsenter -t "$ns_pid" -n -- ip addr add "$4" dev "$3"
  nsenter -t "$ns_pid" -n -- ip link set "$3" up
}

# Inside the namespace: the names resolve to 127.0.0.1 (a hosts file of
# $work bound over /etc/hosts).
bench_local_names() {  # name...
  printf '127.0.0.1 localhost %s\n' "$*" > "$work/hosts"
  mount --bind "$work/hosts" /etc/hosts
}

# A test CA (DIR/ca.pem, DIR/ca.key) and a leaf it signed for the names
# (DIR/origin.pem, DIR/origin.key), with which start_nginx then serves TLS.
make_test_origin() {  # dir, name...
  local dir=$1 san="" n
  shift
  for n in "$@"; do san+="${san:+,}DNS:$n"; done
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$dir/ca.key" -out "$dir/ca.pem" \
    -days 2 -subj "/CN=Bench Test CA" >/dev/null 2>&1
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$dir/origin.key" -out "$dir/origin.csr" \
    -subj "/CN=$1" >/dev/null 2>&1
  printf 'subjectAltName=%s\n' "$san" > "$dir/san.ext"
  openssl x509 -req -in "$dir/origin.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
    -out "$dir/origin.pem" -days 2 -extfile "$dir/san.ext" >/dev/null 2>&1
}

# Serves DIR/www on ADDRESS:PORT (default 127.0.0.1) with nginx (pid file
# DIR/nginx.pid), over TLS when make_test_origin made DIR/origin.pem, started
# through the given command prefix if any (such as nsenter into another
# namespace).
start_nginx() {  # dir, port, [address, [prefix...]]
  local dir=$1 port=$2 address=${3:-127.0.0.1} tls=""
  shift $(($# < 3 ? $# : 3))
  [ -f "$dir/origin.pem" ] && tls=" ssl; ssl_certificate $dir/origin.pem; ssl_certificate_key $dir/origin.key"
  cat > "$dir/nginx.conf" <<CONF
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $dir;
  proxy_temp_path $dir;
  fastcgi_temp_path $dir;
  uwsgi_temp_path $dir;
  scgi_temp_path $dir;
  server { listen $address:$port$tls; root $dir/www; }
}
CONF
  "$@" nginx -c "$dir/nginx.conf"
}

# nginx on a free loopback port ($web_port) serving $work/www/big.bin,
# $size_mib MiB of random bytes, and the store folder of `serve` in $work.
serve_big_file() {
  web_port=$(free_port)
  mkdir -p "$work/www" "$work/store"
  head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$work/www/big.bin"
  start_nginx "$work" "$web_port"
}

# `serve` ($bin) in the background on CONFIG, with its store and settings in
# $work and its output in LOG; its pid joins $pids.
start_serve() {  # config, log
  VINDLE_PROXY_INSTALL_DIRECTORY=$work/store XDG_CONFIG_HOME=$work/config \
    "$bin" serve --config "$1" >"$2" 2>&1 & pids+=($!)
}

# Waits until HOST:PORT (HOST 127.0.0.1 by default) accepts connections (10 s
# at most).
wait_port() {  # port, [host]
  for _ in $(seq 100); do (echo >/dev/tcp/"${2:-127.0.0.1}"/"$1") 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

# Serves $work/www/FILE with nginx on a free loopback port ($port): its $url
# and its $size in bytes.
serve_import_file() {  # file
  port=$(free_port)
  start_nginx "$work" "$port"
  wait_port "$port"
  url="http://127.0.0.1:$port/$1"
  size=$(stat -c %s "$work/www/$1")
}

# One `profile import` of $url by $program, timed: its $seconds, and $peak
# (KiB) raised to its peak resident memory where that is higher.
timed_import() {
  local out rss
  out=$( { /usr/bin/time -f '%e %M' "$program" profile import "$url" --name bench >/dev/null; } 2>&1 | tail -1)
  seconds=${out% *}; rss=${out#* }
  if [ "$rss" -gt "$peak" ]; then peak=$rss; fi
}

# Waits for every port (on $port_host, 127.0.0.1 by default); one that stays
# closed ends the script with the logs.
wait_ports() {
  local p
  for p in "$@"; do
    wait_port "$p" "${port_host:-127.0.0.1}" || { echo "port $p did not open"; tail "$work"/*.log; exit 1; }
  done
}

# The URL of $work/www/big.bin on nginx's WEB_PORT (at HOST, default
# 127.0.0.1) and its SHA-256.
set_download() {  # web port, [host]
  url=http://${2:-127.0.0.1}:$1/big.bin
  want=$(sha256sum "$work/www/big.bin" | cut -d' ' -f1)
}

# The best transfer time in seconds of $runs downloads of $url through the
# SOCKS5 port PORT (straight, without a proxy, when PORT is empty) into
# /dev/null, then one untimed fetch whose SHA-256 must be $want.
measure() {
  local port=$1 best="" seconds got proxy=()
  [ -n "$port" ] && proxy=(-x "socks5h://127.0.0.1:$port")
  for _ in $(seq "$runs"); do
    seconds=$(curl -s -o /dev/null -w '%{time_total}' --max-time 600 "${proxy[@]}" "$url")
    best=$(faster "$best" "$seconds")
  done
  got=$(curl -s --max-time 600 "${proxy[@]}" "$url" | sha256sum | cut -d' ' -f1)
  [ "$got" = "$want" ] || { echo "SHA-256 mismatch through port $port" >&2; exit 1; }
  echo "$best"
}

# The shorter of two times in seconds (BEST empty while there is none yet).
faster() {  # best, seconds
  if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc)" = 1 ]; then echo "$2"; else echo "$1"; fi
}

# MiB/s of a $size_mib download that took SECONDS; and theirs/ours seconds.
rate() { echo "scale=1; $size_mib / $1" | bc; }
ratio() { echo "scale=2; $2 / $1" | bc; }
