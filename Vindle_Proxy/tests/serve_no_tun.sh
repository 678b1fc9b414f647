#!/usr/bin/env bash
# `vindleproxy serve` with the product's real defaults: no options, the stored
# port (7890 on a fresh store) and the real settings paths, inside mount and
# network namespaces of its own so that the machine's configuration and ports
# stay untouched. The engines run without a TUN, one loop each (the stored
# tunnel_engine_loops, 8 on a fresh store, held to the processors), on the
# one port, and relay SOCKS5 clients to a web server on loopback, several at
# once; SIGTERM ends it cleanly.
#   serve_no_tun.sh VINDLEPROXY   (root; exit 77 = skipped)
set -euo pipefail
program=${1:?usage: serve_no_tun.sh VINDLEPROXY}
command -v curl >/dev/null || { echo "needs curl"; exit 77; }
. "$(dirname "$0")/private_defaults.sh"
private_defaults serve "$0" "$program"
echo "served through the proxy" > "$work/page"
head -c 8000000 /dev/urandom > "$work/large"
want=$(sha256sum < "$work/large")
loops=$(( $(nproc) < 8 ? $(nproc) : 8 ))

web_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server "$web_port" --bind 127.0.0.1 --directory "$work" >/dev/null 2>&1 &
web=$!
"$program" serve --verbose 2> "$work/serve.err" &
serve=$!
trap 'kill $web $serve 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q "listening on 127.0.0.1:7890" "$work/serve.err" && break; sleep 0.1; done
grep -q "listening on 127.0.0.1:7890" "$work/serve.err" || { cat "$work/serve.err"; echo "FAIL: no listener on 7890"; exit 1; }
# The loop says how it serves once it runs, which may come after the listener.
for _ in $(seq 100); do grep -q "\[LOOP\] no TUN\|\[LOOP\] TUN fd=" "$work/serve.err" && break; sleep 0.1; done
grep -q "\[LOOP\] no TUN: serving the local proxy only" "$work/serve.err" || { cat "$work/serve.err"; echo "FAIL: started with a TUN"; exit 1; }
if grep -q "\[LOOP\] TUN fd=" "$work/serve.err"; then echo "FAIL: a packet descriptor was registered"; exit 1; fi
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$web_port/page" && break; sleep 0.1; done
body=$(curl -s --max-time 10 --socks5-hostname 127.0.0.1:7890 "http://127.0.0.1:$web_port/page")
[ "$body" = "served through the proxy" ] || { cat "$work/serve.err"; echo "FAIL: got '$body'"; exit 1; }
# Every loop listens on the port, none fails to, and clients that come
# together are all served whole.
listening=$(grep -c "\[LOCALPROXY\] listening on 127.0.0.1:7890" "$work/serve.err" || true)
[ "$listening" = "$loops" ] || { cat "$work/serve.err"; echo "FAIL: $listening engines listen, want $loops"; exit 1; }
if [ "$loops" -gt 1 ]; then
  grep -q "vindleproxy serve: $loops engine loops serve the port" "$work/serve.err" ||
    { cat "$work/serve.err"; echo "FAIL: no line for $loops loops"; exit 1; }
fi
if grep -q "\[LOCALPROXY\] bind .* failed" "$work/serve.err"; then cat "$work/serve.err"; echo "FAIL: a bind failed"; exit 1; fi
pids=()
for i in 1 2 3 4; do
  curl -s --max-time 30 --socks5-hostname 127.0.0.1:7890 -o "$work/got.$i" "http://127.0.0.1:$web_port/large" &
  pids+=($!)
done
for i in 1 2 3 4; do
  wait "${pids[$((i - 1))]}" || { cat "$work/serve.err"; echo "FAIL: download $i failed"; exit 1; }
  [ "$(sha256sum < "$work/got.$i")" = "$want" ] || { echo "FAIL: download $i is not whole"; exit 1; }
done
kill -TERM $serve
status=0
wait $serve || status=$?
[ $status = 0 ] || { cat "$work/serve.err"; echo "FAIL: serve exited $status"; exit 1; }
grep -q "vindleproxy serve: stopping (signal 15)" "$work/serve.err" || { echo "FAIL: no stop line"; exit 1; }
# On one processor the stored loops are held to one, and it says so.
if [ "$loops" -gt 1 ]; then
  taskset -c "$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')" "$program" serve --verbose 2> "$work/one.err" &
  serve=$!
  for _ in $(seq 100); do grep -q "listening on 127.0.0.1:7890" "$work/one.err" && break; sleep 0.1; done
  body=$(curl -s --max-time 10 --socks5-hostname 127.0.0.1:7890 "http://127.0.0.1:$web_port/page")
  kill -TERM $serve
  wait $serve || true
  [ "$body" = "served through the proxy" ] || { cat "$work/one.err"; echo "FAIL: one loop got '$body'"; exit 1; }
  grep -q "engine loops set, held to the processors this process may run on: 1" "$work/one.err" ||
    { cat "$work/one.err"; echo "FAIL: no line for the loops held to one processor"; exit 1; }
  [ "$(grep -c "\[LOCALPROXY\] listening on 127.0.0.1:7890" "$work/one.err")" = 1 ] || { echo "FAIL: more than one loop"; exit 1; }
fi
echo "PASS"
