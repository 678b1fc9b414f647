#!/usr/bin/env bash
# VMess JSON links with a camouflage "type", as v2rayN writes them, imported
# and carried through `vindleproxy serve` with the product's real defaults to
# v2ray's own VMess inbounds: TCP with the HTTP header (v2ray checks the
# request path; the link without it gets nothing) and mKCP with a
# wechat-video header and a seed. Runs inside mount and network namespaces of
# its own.
#   serve_vmess_camouflage.sh VINDLEPROXY   (root; exit 77 = skipped)
set -euo pipefail
program=${1:?usage: serve_vmess_camouflage.sh VINDLEPROXY}
for t in curl v2ray python3 sha256sum base64; do command -v $t >/dev/null || { echo "needs $t"; exit 77; }; done
. "$(dirname "$0")/private_defaults.sh"
private_defaults vmess-camouflage "$0" "$program"

# The web server stands on a documentation address of this namespace's
# loopback: 127.0.0.0/8 goes direct under the default rules.
web=203.0.113.7
ip addr add $web/32 dev lo
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
head -c $((1024 * 1024)) /dev/urandom > "$work/big.bin"
want=$(sha256sum "$work/big.bin" | cut -d' ' -f1)
web_port=$(free_port)
python3 -m http.server "$web_port" --bind $web --directory "$work" >/dev/null 2>&1 & pids+=($!)

id=5a7e0f4c-29d1-4b6a-8e21-3c9d0b7f6a12
tcp_port=$(free_port)
kcp_port=$(free_port)
cat > "$work/v2ray.json" <<JSON
{"log":{"loglevel":"warning"},
 "inbounds":[{"listen":"127.0.0.1","port":$tcp_port,"protocol":"vmess",
              "settings":{"clients":[{"id":"$id","alterId":0}]},
              "streamSettings":{"network":"tcp","tcpSettings":{"header":{"type":"http",
                "request":{"path":["/camouflage"]}}}}},
             {"listen":"127.0.0.1","port":$kcp_port,"protocol":"vmess",
              "settings":{"clients":[{"id":"$id","alterId":0}]},
              "streamSettings":{"network":"kcp","kcpSettings":{"seed":"s33d","header":{"type":"wechat-video"}}}}],
 "outbounds":[{"protocol":"freedom"}]}
JSON
v2ray -config "$work/v2ray.json" >"$work/v2ray.log" 2>&1 & pids+=($!)
for _ in $(seq 100); do (echo >/dev/tcp/127.0.0.1/"$tcp_port") 2>/dev/null && break; sleep 0.1; done
for _ in $(seq 100); do (echo >/dev/tcp/$web/"$web_port") 2>/dev/null && break; sleep 0.1; done

link() {  # PS PORT NET TYPE HOST PATH
  printf '{"v":"2","ps":"%s","add":"127.0.0.1","port":"%s","id":"%s","aid":"0","scy":"aes-128-gcm","net":"%s","type":"%s","host":"%s","path":"%s","tls":""}' \
    "$1" "$2" "$id" "$3" "$4" "$5" "$6" | base64 -w0
}
import_link() {  # LABEL LINK: the stored server's id
  "$program" link import "$2" > "$work/import-$1.out" 2>&1 || { cat "$work/import-$1.out"; echo "FAIL: import $1"; exit 1; }
  grep -o '([0-9a-fA-F-]\{36\})' "$work/import-$1.out" | tr -d '()'
}
tcp_id=$(import_link tcp-http "vmess://$(link tcp-http "$tcp_port" tcp http cdn.example.com /camouflage)")
kcp_id=$(import_link kcp-wechat "vmess://$(link kcp-wechat "$kcp_port" kcp wechat-video "" s33d)")
"$program" routing proxy >"$work/routing.out" 2>&1 || { cat "$work/routing.out"; echo "FAIL: routing proxy"; exit 1; }

fetch_through_serve() {  # LABEL SERVER
  local label=$1
  "$program" serve --verbose --server "$2" 2> "$work/serve-$label.err" &
  local serve=$!
  pids+=($serve)
  wait_line "$work/serve-$label.err" "listening on 127.0.0.1:7890"
  local got
  got=$(curl -s --max-time 30 --socks5-hostname 127.0.0.1:7890 "http://$web:$web_port/big.bin" | sha256sum | cut -d' ' -f1)
  [ "$got" = "$want" ] || { cat "$work/serve-$label.err" "$work/v2ray.log"; echo "FAIL: $label: the download through serve differs"; exit 1; }
  kill -TERM $serve
  wait $serve || { cat "$work/serve-$label.err"; echo "FAIL: $label: serve did not stop cleanly"; exit 1; }
}
fetch_through_serve tcp-http "$tcp_id"
# The inbound takes nothing without its header: the same link without the
# camouflage carries nothing (what the import used to make of it).
plain_id=$(import_link tcp-plain "vmess://$(link tcp-plain "$tcp_port" tcp none "" "")")
"$program" serve --verbose --server "$plain_id" 2> "$work/serve-plain.err" &
plain=$!
pids+=($plain)
wait_line "$work/serve-plain.err" "listening on 127.0.0.1:7890"
got=$( (curl -s --max-time 10 --socks5-hostname 127.0.0.1:7890 "http://$web:$web_port/big.bin" || true) | wc -c)
kill -TERM $plain
wait $plain || true
[ "$got" = 0 ] || { echo "FAIL: the inbound served $got bytes without the HTTP header"; exit 1; }
fetch_through_serve kcp-wechat "$kcp_id"
grep -q "KCP(header=wechat-video)" "$work/serve-kcp-wechat.err" ||
  { cat "$work/serve-kcp-wechat.err"; echo "FAIL: no wechat-video header"; exit 1; }
if grep -q "$id" "$work"/serve-*.err; then echo "FAIL: the user id was logged"; exit 1; fi
echo "PASS"
