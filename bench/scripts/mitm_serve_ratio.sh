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
. "$(dirname "$0")/lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "needs root (namespaces)"; exit 1; }
bench_enter_namespace 900 "$0" "$@"
bench_setup "$build" unshare nginx curl openssl python3
bin=$(realpath "$bin")
chmod 755 "$work"
bench_private_defaults
bench_local_names web.test plain.test
cd "$work" || exit 1
mkdir -p www
head -c 33554432 /dev/urandom > www/32M.bin
make_test_origin "$work" web.test plain.test
start_nginx "$work" 8443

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
