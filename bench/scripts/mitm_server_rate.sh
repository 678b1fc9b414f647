#!/usr/bin/env bash
# 32 MiB over HTTPS through `vindleproxy mitm-server` (decrypted and
# re-encrypted by the diagnostics server) for two builds, as download rates
# and the ratio second/first: rounds alternate which build goes first, the
# medians are compared. Runs as root in a mount and network namespace of its
# own: stored state on tmpfs, a hosts file bound over /etc/hosts, nginx with a
# test CA on this loopback's port 443 (where the server connects).
# Usage: bench/scripts/mitm_server_rate.sh FIRST_BUILD_DIR SECOND_BUILD_DIR [ROUNDS]
set -uo pipefail
rounds=${3:-5}
. "$(dirname "$0")/lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "needs root (namespaces)"; exit 1; }
bench_enter_namespace 900 "$0" "$@"
second=$(realpath "${2:?second build dir}/bin/vindleproxy" 2>/dev/null) && [ -x "$second" ] ||
  { echo "no $2/bin/vindleproxy: build first"; exit 1; }
bench_setup "${1:?first build dir}" unshare nginx curl openssl python3
first=$(realpath "$bin")
chmod 755 "$work"
bench_private_defaults
bench_local_names web.test
cd "$work" || exit 1
mkdir -p www
head -c 33554432 /dev/urandom > www/32M.bin
make_test_origin "$work" web.test
start_nginx "$work" 443

"$first" ca export --pem root.pem >/dev/null 2>&1
start_server() {  # binary, output file: starts mitm-server, prints its port
  "$1" mitm-server --port 0 --ca "$work/ca.pem" >"$2" 2>"$2.err" & pids+=($!)
  for _ in $(seq 50); do [ -s "$2" ] && break; sleep 0.1; done
  head -1 "$2"
}
port_first=$(start_server "$first" first.port)
port_second=$(start_server "$second" second.port)
[ -n "$port_first" ] && [ -n "$port_second" ] || { echo "a server did not start"; cat ./*.err; exit 1; }

one_rate() {  # port: one download rate in bytes per second
  curl -sf -o /dev/null -w '%{speed_download}' --cacert root.pem --resolve "web.test:$1:127.0.0.1" --max-time 120 \
    "https://web.test:$1/32M.bin" || echo 0
}
a=() b=()
for r in $(seq "$rounds"); do
  if [ $((r % 2)) -eq 1 ]; then a+=("$(one_rate "$port_first")"); b+=("$(one_rate "$port_second")")
  else b+=("$(one_rate "$port_second")"); a+=("$(one_rate "$port_first")"); fi
done
python3 -c "
import statistics as s
a=[float(x) for x in '${a[*]}'.split()]; b=[float(x) for x in '${b[*]}'.split()]
print('first  MB/s:', ' '.join(f'{x/1e6:.1f}' for x in a), f'median {s.median(a)/1e6:.1f}')
print('second MB/s:', ' '.join(f'{x/1e6:.1f}' for x in b), f'median {s.median(b)/1e6:.1f}')
m=s.median(a); print(f'ratio second/first {s.median(b)/m if m else 0:.2f}')"
