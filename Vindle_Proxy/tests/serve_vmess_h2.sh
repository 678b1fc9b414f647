#!/usr/bin/env bash
# VMess JSON links over the HTTP/2 transport ("net":"h2" with TLS, a host list
# and a path, as v2rayN writes them) and a VLESS link naming it "type=http",
# imported and carried through `vindleproxy serve` with the product's real
# defaults to v2ray's own VMess and VLESS inbounds on its "http" (HTTP/2)
# transport: a 1 MiB download arrives whole through each.
# v2ray answers a request for another path with 404: the link naming it
# carries nothing. Runs inside mount and network namespaces of its own.
#   serve_vmess_h2.sh VINDLEPROXY   (root; exit 77 = skipped)
set -euo pipefail
program=${1:?usage: serve_vmess_h2.sh VINDLEPROXY}
for t in curl v2ray python3 sha256sum base64 openssl; do command -v $t >/dev/null || { echo "needs $t"; exit 77; }; done
. "$(dirname "$0")/private_defaults.sh"
private_defaults vmess-h2 "$0" "$program"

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

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=h2a.example.com \
  -addext "subjectAltName=DNS:h2a.example.com,DNS:h2b.example.com" \
  -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
id=5a7e0f4c-29d1-4b6a-8e21-3c9d0b7f6a12
port=$(free_port)
vless_port=$(free_port)
cat > "$work/v2ray.json" <<JSON
{"log":{"loglevel":"warning"},
 "inbounds":[{"listen":"127.0.0.1","port":$port,"protocol":"vmess",
              "settings":{"clients":[{"id":"$id","alterId":0}]},
              "streamSettings":{"network":"http",
                "httpSettings":{"host":["h2a.example.com","h2b.example.com"],"path":"/tunnel"},
                "security":"tls","tlsSettings":{"alpn":["h2"],"certificates":[
                  {"certificateFile":"$work/cert.pem","keyFile":"$work/key.pem"}]}}},
             {"listen":"127.0.0.1","port":$vless_port,"protocol":"vless",
              "settings":{"clients":[{"id":"$id"}],"decryption":"none"},
              "streamSettings":{"network":"http",
                "httpSettings":{"host":["h2a.example.com"],"path":"/vl"},
                "security":"tls","tlsSettings":{"alpn":["h2"],"certificates":[
                  {"certificateFile":"$work/cert.pem","keyFile":"$work/key.pem"}]}}}],
 "outbounds":[{"protocol":"freedom"}]}
JSON
v2ray -config "$work/v2ray.json" >"$work/v2ray.log" 2>&1 & pids+=($!)
for _ in $(seq 100); do (echo >/dev/tcp/127.0.0.1/"$port") 2>/dev/null && break; sleep 0.1; done
for _ in $(seq 100); do (echo >/dev/tcp/$web/"$web_port") 2>/dev/null && break; sleep 0.1; done

link() {  # PS PATH
  printf '{"v":"2","ps":"%s","add":"127.0.0.1","port":"%s","id":"%s","aid":"0","scy":"aes-128-gcm","net":"h2","type":"none","host":"h2a.example.com,h2b.example.com","path":"%s","tls":"tls","sni":"h2a.example.com","allowInsecure":"1"}' \
    "$1" "$port" "$id" "$2" | base64 -w0
}
import_link() {  # LABEL LINK: the stored server's id
  "$program" link import "$2" > "$work/import-$1.out" 2>&1 || { cat "$work/import-$1.out"; echo "FAIL: import $1"; exit 1; }
  grep -o '([0-9a-fA-F-]\{36\})' "$work/import-$1.out" | tr -d '()'
}
"$program" routing proxy >"$work/routing.out" 2>&1 || { cat "$work/routing.out"; echo "FAIL: routing proxy"; exit 1; }

serve_on() {  # LABEL SERVER: serve's pid once it listens
  "$program" serve --verbose --server "$2" 2> "$work/serve-$1.err" &
  local serve=$!
  pids+=($serve)
  wait_line "$work/serve-$1.err" "listening on 127.0.0.1:7890"
  serve_pid=$serve
}
# The same server with another path first (a later import of the same
# server takes its place).
other_id=$(import_link h2-other "vmess://$(link h2-other /elsewhere)")
serve_on h2-other "$other_id"
got=$( (curl -s --max-time 10 --socks5-hostname 127.0.0.1:7890 "http://$web:$web_port/big.bin" || true) | wc -c)
kill -TERM $serve_pid
wait $serve_pid || true
[ "$got" = 0 ] || { echo "FAIL: another path carried $got bytes"; exit 1; }
grep -q "the server answered 404" "$work/serve-h2-other.err" ||
  { cat "$work/serve-h2-other.err"; echo "FAIL: the 404 was not reported"; exit 1; }
h2_id=$(import_link h2 "vmess://$(link h2 /tunnel)")
serve_on h2 "$h2_id"
got=$( (curl -s --max-time 30 --socks5-hostname 127.0.0.1:7890 "http://$web:$web_port/big.bin" || true) |
  sha256sum | cut -d' ' -f1)
[ "$got" = "$want" ] || { cat "$work/serve-h2.err" "$work/v2ray.log"; echo "FAIL: the download over HTTP/2 differs"; exit 1; }
grep -q "\[H2\] session" "$work/serve-h2.err" || { cat "$work/serve-h2.err"; echo "FAIL: no HTTP/2 session"; exit 1; }
kill -TERM $serve_pid
wait $serve_pid || { cat "$work/serve-h2.err"; echo "FAIL: serve did not stop cleanly"; exit 1; }

vless_id=$(import_link vless-h2 "vless://$id@127.0.0.1:$vless_port?type=http&security=tls&sni=h2a.example.com&host=h2a.example.com&path=%2Fvl&allowInsecure=1#vless-h2")
serve_on vless-h2 "$vless_id"
got=$( (curl -s --max-time 30 --socks5-hostname 127.0.0.1:7890 "http://$web:$web_port/big.bin" || true) |
  sha256sum | cut -d' ' -f1)
[ "$got" = "$want" ] || { cat "$work/serve-vless-h2.err" "$work/v2ray.log"; echo "FAIL: the VLESS download over HTTP/2 differs"; exit 1; }
grep -q "\[H2\] session" "$work/serve-vless-h2.err" || { cat "$work/serve-vless-h2.err"; echo "FAIL: no HTTP/2 session"; exit 1; }
kill -TERM $serve_pid
wait $serve_pid || { cat "$work/serve-vless-h2.err"; echo "FAIL: serve did not stop cleanly"; exit 1; }

if grep -q "$id" "$work"/serve-*.err; then echo "FAIL: the user id was logged"; exit 1; fi
echo "PASS"
