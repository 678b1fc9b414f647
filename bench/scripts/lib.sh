# Shared pieces of the throughput scripts (sourced, not run).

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

# The best transfer time in seconds of $runs downloads of $url through the
# SOCKS5 port PORT (into /dev/null), then one untimed fetch whose SHA-256
# must be $want.
measure() {
  local port=$1 best="" seconds got
  for _ in $(seq "$runs"); do
    seconds=$(curl -s -o /dev/null -w '%{time_total}' -x "socks5h://127.0.0.1:$port" "$url")
    if [ -z "$best" ] || [ "$(echo "$seconds < $best" | bc)" = 1 ]; then best=$seconds; fi
  done
  got=$(curl -s -x "socks5h://127.0.0.1:$port" "$url" | sha256sum | cut -d' ' -f1)
  [ "$got" = "$want" ] || { echo "SHA-256 mismatch through port $port" >&2; exit 1; }
  echo "$best"
}
