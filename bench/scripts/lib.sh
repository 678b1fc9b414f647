# Shared pieces of the throughput scripts (sourced, not run).

# Checks the build's terminal program and the named tools, then makes the
# scratch folder $work and the exit trap that stops every pid in $pids, the
# nginx of $work, and removes $work. Sets $bin.
bench_setup() {
  local build=$1; shift
  bin=$build/bin/vindleproxy
  [ -x "$bin" ] || { echo "no $bin: build first (cmake --preset release && cmake --build --preset release)"; exit 1; }
  local t
  for t in "$@"; do
    command -v "$t" >/dev/null || { echo "$t is not installed (scripts/install-deps.sh)"; exit 1; }
  done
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

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Serves DIR/www on 127.0.0.1:PORT with nginx (pid file DIR/nginx.pid).
start_nginx() {
  local dir=$1 port=$2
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
  server { listen 127.0.0.1:$port; root $dir/www; }
}
CONF
  nginx -c "$dir/nginx.conf"
}

# Waits until 127.0.0.1:PORT accepts connections (10 s at most).
wait_port() { for _ in $(seq 100); do (echo >/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0; sleep 0.1; done; return 1; }

# Waits for every port; one that stays closed ends the script with the logs.
wait_ports() {
  local p
  for p in "$@"; do
    wait_port "$p" || { echo "port $p did not open"; tail "$work"/*.log; exit 1; }
  done
}

# The URL of $work/www/big.bin on nginx's WEB_PORT and its SHA-256.
set_download() {
  url=http://127.0.0.1:$1/big.bin
  want=$(sha256sum "$work/www/big.bin" | cut -d' ' -f1)
}

# The best transfer time in seconds of $runs downloads of $url through the
# SOCKS5 port PORT (into /dev/null), then one untimed fetch whose SHA-256
# must be $want.
measure() {
  local port=$1 best="" seconds got
  for _ in $(seq "$runs"); do
    seconds=$(curl -s -o /dev/null -w '%{time_total}' --max-time 600 -x "socks5h://127.0.0.1:$port" "$url")
    if [ -z "$best" ] || [ "$(echo "$seconds < $best" | bc)" = 1 ]; then best=$seconds; fi
  done
  got=$(curl -s --max-time 600 -x "socks5h://127.0.0.1:$port" "$url" | sha256sum | cut -d' ' -f1)
  [ "$got" = "$want" ] || { echo "SHA-256 mismatch through port $port" >&2; exit 1; }
  echo "$best"
}

# MiB/s of a $size_mib download that took SECONDS; and theirs/ours seconds.
rate() { echo "scale=1; $size_mib / $1" | bc; }
ratio() { echo "scale=2; $2 / $1" | bc; }
