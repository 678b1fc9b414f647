#!/usr/bin/env bash
# `vindleproxy serve` with the real defaults and a stored Clash profile whose
# url-test group has two Shadowsocks members (ss-server on loopback), inside
# mount and network namespaces of its own: serve's engine loops (the default
# number, held to the processors) probe the group once between them (one test
# request per member, one probe cycle), and traffic through the group reaches
# the web server.
#   serve_group_probes.sh VINDLEPROXY   (root, ss-server; exit 77 = skipped)
set -euo pipefail
program=${1:?usage: serve_group_probes.sh VINDLEPROXY}
for tool in curl ss-server python3; do command -v $tool >/dev/null || { echo "needs $tool"; exit 77; }; done
[ "$(nproc)" -ge 2 ] || { echo "one processor: serve runs one loop"; exit 77; }
loops=$(( $(nproc) < 8 ? $(nproc) : 8 ))
. "$(dirname "$0")/private_defaults.sh"
private_defaults probes "$0" "$program"
echo "through the group" > "$work/page"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
web_port=$(free_port)
python3 -m http.server "$web_port" --bind 127.0.0.1 --directory "$work" > "$work/web.log" 2>&1 &
pids=($!)
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT
ports=()
for member in a b; do
  port=$(free_port)
  ss-server -s 127.0.0.1 -p "$port" -k probe-secret -m aes-128-gcm > "$work/ss-$member.log" 2>&1 &
  pids+=($!)
  ports+=("$port")
done
cat > "$work/profile.yaml" <<YAML
proxies:
  - {name: a, type: ss, server: 127.0.0.1, port: ${ports[0]}, cipher: aes-128-gcm, password: probe-secret}
  - {name: b, type: ss, server: 127.0.0.1, port: ${ports[1]}, cipher: aes-128-gcm, password: probe-secret}
proxy-groups:
  - {name: Auto, type: url-test, proxies: [a, b], url: "http://127.0.0.1:$web_port/probe", interval: 300}
rules:
  - MATCH,Auto
YAML
"$program" profile import "$work/profile.yaml" --name lab --activate > /dev/null 2>&1 ||
  { echo "FAIL: the profile was not imported"; exit 1; }
"$program" serve --verbose 2> "$work/serve.err" &
serve=$!
pids+=($serve)
for _ in $(seq 100); do grep -q "Auto member b:" "$work/serve.err" && grep -q "Auto member a:" "$work/serve.err" && break; sleep 0.1; done
grep -q "vindleproxy serve: $loops engine loops serve the port" "$work/serve.err" ||
  { cat "$work/serve.err"; echo "FAIL: not $loops loops"; exit 1; }
body=$(curl -s --max-time 10 --socks5-hostname 127.0.0.1:7890 "http://127.0.0.1:$web_port/page")
[ "$body" = "through the group" ] || { cat "$work/serve.err"; echo "FAIL: got '$body'"; exit 1; }
# The loops have run some passes by now; give another loop time to start a
# cycle of its own, which it must not.
sleep 2
cycles=$(grep -c "\[GROUP\] Auto probing 2 members" "$work/serve.err" || true)
requests=$(grep -c '"HEAD /probe' "$work/web.log" || true)
[ "$cycles" = 1 ] || { grep GROUP "$work/serve.err"; echo "FAIL: $cycles probe cycles, want 1"; exit 1; }
[ "$requests" = 2 ] || { cat "$work/web.log"; echo "FAIL: $requests test requests, want 2 (one per member)"; exit 1; }
kill -TERM $serve
wait $serve || { echo "FAIL: serve did not stop cleanly"; exit 1; }
echo "PASS"
