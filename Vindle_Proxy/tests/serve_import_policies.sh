#!/usr/bin/env bash
# Imported policies carry traffic where their documents say, through
# `vindleproxy serve` with the product's real defaults, in mount and network
# namespaces of its own:
#  - a ".conf" profile whose [Proxy] alias `Off = reject` covers an origin on
#    loopback: nothing reaches the origin and the client gets 0 bytes, while
#    FINAL,DIRECT still serves the same origin at another loopback address;
#  - a Clash profile with a `type: direct` entry: the rule and the group that
#    name it go direct (the origin sees the client's own address), while MATCH
#    goes through a SOCKS5 relay (dante) whose outgoing address the origin
#    sees instead.
#   serve_import_policies.sh VINDLEPROXY   (root; exit 77 = skipped)
set -euo pipefail
program=${1:?usage: serve_import_policies.sh VINDLEPROXY}
command -v curl >/dev/null || { echo "needs curl"; exit 77; }
command -v danted >/dev/null || { echo "needs danted"; exit 77; }
. "$(dirname "$0")/private_defaults.sh"
private_defaults import-policies "$0" "$program"

# The origin answers with the address it sees and logs every path.
# Addresses of this namespace outside the ranges skip-proxy sends direct.
for a in 198.51.100.1 198.51.100.2 198.51.100.3 198.51.100.4; do ip addr add $a/32 dev lo; done
head -c 2000000 /dev/urandom > "$work/large"
cat > "$work/origin.py" <<'PY'
import http.server, sys
work = sys.argv[2]
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(work + "/origin.log", "a") as log:
            log.write(self.path + " " + self.client_address[0] + "\n")
        body = open(work + "/large", "rb").read() if self.path == "/large" else self.client_address[0].encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
http.server.ThreadingHTTPServer(("0.0.0.0", int(sys.argv[1])), Handler).serve_forever()
PY
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("0.0.0.0",0)); print(s.getsockname()[1])')
python3 "$work/origin.py" "$port" "$work" &
origin=$!
socks=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$work/danted.conf" <<CONF
logoutput: $work/danted.log
internal: 127.0.0.1 port = $socks
external: 198.51.100.2
socksmethod: none
clientmethod: none
user.privileged: root
user.unprivileged: nobody
client pass { from: 0.0.0.0/0 to: 0.0.0.0/0 }
socks pass { from: 0.0.0.0/0 to: 0.0.0.0/0 }
CONF
danted -f "$work/danted.conf" -p "$work/danted.pid" &
dante=$!
serve=
trap 'kill $origin $dante ${serve:-} 2>/dev/null || true' EXIT
for _ in $(seq 100); do curl -s -o /dev/null "http://198.51.100.1:$port/ready" && break; sleep 0.1; done
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$socks) 2>/dev/null && break; sleep 0.1; done
own=$(curl -s --max-time 5 "http://198.51.100.1:$port/own")
[ "$own" = 198.51.100.1 ] || { echo "FAIL: a direct request saw '$own'"; exit 1; }

start_serve() {
  : > "$work/serve.err"
  "$program" serve 2> "$work/serve.err" &
  serve=$!
  for _ in $(seq 100); do grep -q "listening on 127.0.0.1:7890" "$work/serve.err" && break; sleep 0.1; done
  grep -q "listening on 127.0.0.1:7890" "$work/serve.err" || { cat "$work/serve.err"; echo "FAIL: no listener"; exit 1; }
}
stop_serve() {
  kill -TERM $serve
  wait $serve || true
  serve=
}
through() {  # through URL OUT: the body through the local proxy, and its size
  curl -s --max-time 10 --socks5 127.0.0.1:7890 -o "$2" -w '%{size_download}' "$1" || true
}

# 1. The alias of REJECT.
cat > "$work/alias.conf" <<CONF
[Proxy]
Off = reject
On = direct

[Rule]
IP-CIDR,127.0.0.2/32,Off
IP-CIDR,127.0.0.3/32,On
FINAL,DIRECT
CONF
"$program" config import "$work/alias.conf" --activate > /dev/null
start_serve
size=$(through "http://127.0.0.2:$port/large" "$work/blocked")
[ "$size" = 0 ] || { cat "$work/serve.err"; echo "FAIL: the rule naming Off carried $size bytes"; exit 1; }
if grep -q "^/large " "$work/origin.log"; then echo "FAIL: the origin was reached through Off"; exit 1; fi
size=$(through "http://127.0.0.3:$port/large" "$work/open")
[ "$size" = 2000000 ] && cmp -s "$work/open" "$work/large" ||
  { cat "$work/serve.err"; echo "FAIL: the rule naming On carried $size bytes"; exit 1; }
stop_serve

# 2. The direct entry of a Clash profile.
cat > "$work/direct.yaml" <<YAML
proxies:
  - {name: relay, type: socks5, server: 127.0.0.1, port: $socks}
  - {name: Out, type: direct}
proxy-groups:
  - {name: PROXY, type: select, proxies: [relay]}
  - {name: Pick, type: select, proxies: [Out, relay]}
rules:
  - IP-CIDR,198.51.100.1/32,Out
  - IP-CIDR,198.51.100.4/32,Pick
  - MATCH,PROXY
YAML
"$program" profile import "$work/direct.yaml" --activate > /dev/null 2>&1
start_serve
through "http://198.51.100.1:$port/rule" "$work/rule" > /dev/null
[ "$(cat "$work/rule")" = 198.51.100.1 ] || { cat "$work/serve.err"; echo "FAIL: the rule naming Out saw '$(cat "$work/rule")'"; exit 1; }
through "http://198.51.100.4:$port/group" "$work/group" > /dev/null
[ "$(cat "$work/group")" = 198.51.100.4 ] || { cat "$work/serve.err"; echo "FAIL: the group picking Out saw '$(cat "$work/group")'"; exit 1; }
through "http://198.51.100.3:$port/match" "$work/match" > /dev/null
[ "$(cat "$work/match")" = 198.51.100.2 ] || { cat "$work/serve.err"; echo "FAIL: MATCH,PROXY saw '$(cat "$work/match")', not the relay"; exit 1; }
stop_serve
echo "PASS"
