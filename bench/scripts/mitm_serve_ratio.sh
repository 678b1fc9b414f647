#!/usr/bin/env bash
# 32 MiB over HTTPS through `vindleproxy serve`: decrypted (web.test is listed
# for decryption) against relayed untouched (plain.test, the same nginx), as
# download rates and their ratio (the goal is at least 0.5). Runs as root in a
# mount and network namespace of its own: stored state on tmpfs, a hosts file
# bound over /etc/hosts, nginx with a test CA on this loopback.
# Usage: bench/scripts/mitm_serve_ratio.sh [BUILD_DIR] [RUNS]
set -uo pipefail
build=${1:-build-release}
runs=${2:-3}
bin=$(realpath "$build/bin/vindleproxy" 2>/dev/null) || { echo "no $build/bin/vindleproxy: build first"; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "needs root (namespaces)"; exit 1; }
for t in unshare nginx curl openssl python3; do command -v "$t" >/dev/null || { echo "$t is not installed"; exit 1; }; done
if [ "${VINDLE_RATIO_INSIDE:-}" != 1 ]; then
  export VINDLE_RATIO_INSIDE=1
  exec timeout 900 unshare -m -n --propagation private "$0" "$@"
fi

work=$(mktemp -d /tmp/vindle-mitm-ratio.XXXXXX)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"' EXIT
ip link set lo up
mount -t tmpfs tmpfs /var/lib
mount -t tmpfs tmpfs "${HOME:-/root}"
unset XDG_CONFIG_HOME XDG_DATA_HOME VINDLE_PROXY_DIRECTORY VINDLE_PROXY_INSTALL_DIRECTORY
printf '127.0.0.1 localhost web.test plain.test\n' > "$work/hosts"
mount --bind "$work/hosts" /etc/hosts
cd "$work" || exit 1

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 2 \
  -subj "/CN=Ratio Test CA" >/dev/null 2>&1
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout origin.key -out origin.csr \
  -subj "/CN=web.test" >/dev/null 2>&1
printf 'subjectAltName=DNS:web.test,DNS:plain.test\n' > san.ext
openssl x509 -req -in origin.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out origin.pem -days 2 -extfile san.ext \
  >/dev/null 2>&1
mkdir -p www
head -c 33554432 /dev/urandom > www/32M.bin
cat > nginx.conf <<CONF
daemon off;
user root;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work; proxy_temp_path $work; fastcgi_temp_path $work; uwsgi_temp_path $work; scgi_temp_path $work;
  server { listen 127.0.0.1:8443 ssl; ssl_certificate $work/origin.pem; ssl_certificate_key $work/origin.key; root $work/www; }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" & pids+=($!)

"$bin" ca export --pem root.pem >/dev/null 2>&1
printf '[General]\nbypass-system = true\n\n[Rule]\nFINAL,DIRECT\n\n[MITM]\nhostname = web.test:8443\n' > decrypt.conf
"$bin" config import decrypt.conf --name decrypt --activate >/dev/null 2>&1
cat ca.pem root.pem > bundle.pem
SSL_CERT_FILE=$work/bundle.pem "$bin" serve --port 7890 2>serve.log & pids+=($!)
for _ in $(seq 50); do curl -s -o /dev/null http://127.0.0.1:7890; [ $? -ne 7 ] && break; sleep 0.2; done

rate() {  # host CA-file: the best of $runs download rates in bytes per second
  local best=0 v
  for _ in $(seq "$runs"); do
    v=$(curl -sf -o /dev/null -w '%{speed_download}' --cacert "$2" -x http://127.0.0.1:7890 --max-time 120 \
      "https://$1:8443/32M.bin") || v=0
    best=$(python3 -c "print(max($best, $v))")
  done
  echo "$best"
}
plain=$(rate plain.test ca.pem)
decrypted=$(rate web.test root.pem)
grep -q "intercepting web.test" serve.log || { echo "web.test was not decrypted"; tail -20 serve.log; exit 1; }
python3 -c "
p=$plain; d=$decrypted
print(f'32 MiB HTTPS through serve: untouched {p/1e6:.1f} MB/s, decrypted {d/1e6:.1f} MB/s, ratio {d/p if p else 0:.2f} (goal >= 0.5)')"
