#!/usr/bin/env bash
# `vindleproxy serve` with the product's real defaults carrying imported
# share links over the HTTP/2 transports: VLESS over xHTTP (the default
# server after the import) and VMess over gRPC (--server), each through the
# in-test HTTP/2 server relaying to v2ray's plain inbound, to a web server on
# an address of its own. Runs inside mount and network namespaces of its own, with fresh
# copies of the home and /var/lib, so the machine's configuration and ports
# stay untouched.
#   serve_http_transports.sh VINDLEPROXY H2_TEST_PEER   (root; exit 77 = skipped)
set -euo pipefail
program=${1:?usage: serve_http_transports.sh VINDLEPROXY H2_TEST_PEER}
peer=${2:?usage: serve_http_transports.sh VINDLEPROXY H2_TEST_PEER}
if [ "${VINDLE_SERVE_INNER:-}" != 1 ]; then
  for t in curl v2ray python3 sha256sum; do command -v $t >/dev/null || { echo "needs $t"; exit 77; }; done
fi
. "$(dirname "$(readlink -f "$0")")/private_defaults.sh"
private_defaults serve "$0" "$program" "$peer"
# The web server stands on a documentation address added to this
# namespace's loopback device: 127.0.0.0/8 destinations go direct under the
# default rules.
web=203.0.113.7
ip addr add $web/32 dev lo
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT

head -c $((1024 * 1024)) /dev/urandom > "$work/big.bin"
want=$(sha256sum "$work/big.bin" | cut -d' ' -f1)
web_port=$(free_port)
python3 -m http.server "$web_port" --bind $web --directory "$work" >/dev/null 2>&1 & pids+=($!)

id=5a7e0f4c-29d1-4b6a-8e21-3c9d0b7f6a12
vless_port=$(free_port)
vmess_port=$(free_port)
cat > "$work/v2ray.json" <<JSON
{"log":{"loglevel":"warning"},
 "inbounds":[{"listen":"127.0.0.1","port":$vless_port,"protocol":"vless",
              "settings":{"clients":[{"id":"$id"}],"decryption":"none"}},
             {"listen":"127.0.0.1","port":$vmess_port,"protocol":"vmess",
              "settings":{"clients":[{"id":"$id","alterId":0}]}}],
 "outbounds":[{"protocol":"freedom"}]}
JSON
v2ray -config "$work/v2ray.json" >"$work/v2ray.log" 2>&1 & pids+=($!)
"$peer" xhttp "$vless_port" </dev/null >"$work/xhttp-peer.out" 2>&1 & pids+=($!)
"$peer" grpc "$vmess_port" </dev/null >"$work/grpc-peer.out" 2>&1 & pids+=($!)
wait_line "$work/xhttp-peer.out" "^port "
wait_line "$work/grpc-peer.out" "^port "
wait_port() { for _ in $(seq 100); do (echo >/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0; sleep 0.1; done
  echo "FAIL: port $1 did not open"; exit 1; }
for p in "$vless_port" "$vmess_port"; do wait_port "$p"; done
for _ in $(seq 100); do (echo >/dev/tcp/$web/"$web_port") 2>/dev/null && break; sleep 0.1; done
xhttp_port=$(sed -n 's/^port //p' "$work/xhttp-peer.out")
grpc_port=$(sed -n 's/^port //p' "$work/grpc-peer.out")

"$program" link import "vless://$id@127.0.0.1:$xhttp_port?type=xhttp&path=%2Fxh%2F&host=xhttp.test&security=none#xHTTP" \
  >"$work/import-xhttp.out"
vmess=$(printf '{"v":"2","ps":"gRPC","add":"127.0.0.1","port":"%s","id":"%s","aid":"0","scy":"aes-128-gcm","net":"grpc","path":"vm","type":"none","tls":""}' \
  "$grpc_port" "$id" | base64 -w0)
"$program" link import "vmess://$vmess" >"$work/import-grpc.out"
"$program" routing proxy >"$work/routing.out" 2>&1 || { cat "$work/routing.out"; echo "FAIL: routing proxy"; exit 1; }
grpc_id=$(grep -o '([0-9a-fA-F-]\{36\})' "$work/import-grpc.out" | tr -d '()')
[ -n "$grpc_id" ] || { cat "$work/import-grpc.out"; echo "FAIL: no id for the gRPC server"; exit 1; }

fetch_through_serve() {  # LABEL [serve options...]
  local label=$1; shift
  "$program" serve --verbose "$@" 2> "$work/serve-$label.err" &
  local serve=$!
  pids+=($serve)
  wait_line "$work/serve-$label.err" "listening on 127.0.0.1:7890"
  local got
  got=$(curl -s --max-time 30 --socks5-hostname 127.0.0.1:7890 "http://$web:$web_port/big.bin" | sha256sum | cut -d' ' -f1)
  [ "$got" = "$want" ] || { cat "$work/serve-$label.err"; echo "FAIL: $label: the download through serve differs"; exit 1; }
  kill -TERM $serve
  wait $serve || { cat "$work/serve-$label.err"; echo "FAIL: $label: serve did not stop cleanly"; exit 1; }
}

fetch_through_serve xhttp
grep -q "\[xHTTP\] session xhttp.test/xh (single-mux)" "$work/serve-xhttp.err" || { cat "$work/serve-xhttp.err"; echo "FAIL: no xHTTP session"; exit 1; }
fetch_through_serve grpc --server "$grpc_id"
grep -q "\[gRPC\] session → /vm/Tun" "$work/serve-grpc.err" || { echo "FAIL: no gRPC session"; exit 1; }
if grep -q "$id" "$work"/serve-*.err; then echo "FAIL: the user id was logged"; exit 1; fi
echo "PASS"
