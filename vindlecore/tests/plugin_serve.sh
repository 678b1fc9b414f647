#!/usr/bin/env bash
# Shadowsocks behind simple-obfs and v2ray-plugin as a user runs it:
# `vindleproxy serve` with its real defaults (stored settings under /var/lib
# and ~/.config, port 7890) and an engine configuration, in a mount and
# network namespace of this run's own (tmpfs over those places, its own
# loopback). Peers: ss-server with obfs-server and with ss-v2ray-plugin, and
# a socat echo; the client sends 1 MiB through SOCKS5 and checks what comes
# back.
#
#   plugin_serve.sh VINDLEPROXY_BINARY
# Exit 77 when it cannot run here (not root, tools missing).
set -uo pipefail

BIN=${1:?usage: plugin_serve.sh VINDLEPROXY_BINARY}
skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root"
for t in unshare ip socat ss-server obfs-server ss-v2ray-plugin python3 timeout mount; do
  command -v "$t" >/dev/null 2>&1 || skip "missing $t"
done

if [ "${VINDLE_PLUGIN_SERVE_INSIDE:-}" != 1 ]; then
  export VINDLE_PLUGIN_SERVE_INSIDE=1
  exec timeout 240 unshare -m -n --propagation private "$0" "$@"
fi

WORK=$(mktemp -d /tmp/vindle-plugin-serve.$$.XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

FAILED=0
check() {  # name, condition result (0 = pass)
  if [ "$2" -eq 0 ]; then echo "ok   $1"; else echo "FAIL $1"; FAILED=1; fi
}

ip link set lo up
mount -t tmpfs tmpfs /var/lib
mkdir -p "$WORK/home"
mount -t tmpfs tmpfs "${HOME:-/root}" 2>/dev/null || export HOME="$WORK/home"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_RUNTIME_DIR XDG_CACHE_HOME VINDLE_PROXY_DIRECTORY

socat TCP-LISTEN:18081,bind=127.0.0.1,fork,reuseaddr EXEC:cat &
PIDS+=($!)
ss-server -s 127.0.0.1 -p 18388 -k serve-pw -m aes-256-gcm --plugin obfs-server --plugin-opts "obfs=tls" \
  >"$WORK/ss-obfs.log" 2>&1 &
PIDS+=($!)
ss-server -s 127.0.0.1 -p 18389 -k serve-pw -m aes-256-gcm --plugin ss-v2ray-plugin \
  --plugin-opts "server;path=/ws;host=obfs.test" >"$WORK/ss-v2p.log" 2>&1 &
PIDS+=($!)

# 1 MiB to the echo through the SOCKS5 port; prints "ok" when it all came back.
cat > "$WORK/client.py" <<'PY'
import hashlib, os, socket, struct, threading
data = os.urandom(1 << 20)
s = socket.create_connection(("127.0.0.1", 7890), timeout=30)
s.sendall(b"\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01" + struct.pack(">H", 18081))
reply = b""
while len(reply) < 12:
    chunk = s.recv(12 - len(reply))
    if not chunk:
        break
    reply += chunk
if reply[:4] != b"\x05\x00\x05\x00":
    print("refused", reply.hex()); raise SystemExit(1)
threading.Thread(target=lambda: s.sendall(data), daemon=True).start()
back = b""
while len(back) < len(data):
    chunk = s.recv(65536)
    if not chunk:
        break
    back += chunk
print("ok" if hashlib.sha256(back).digest() == hashlib.sha256(data).digest() else "got %d bytes" % len(back))
PY

run_case() {  # name, outbound JSON
  printf '{"outbound":%s,"route":{"rules":[{"type":"final","action":"proxy"}]},"localProxy":{"port":7890}}\n' "$2" > "$WORK/engine.json"
  "$BIN" serve --config "$WORK/engine.json" >"$WORK/serve.log" 2>&1 &
  local pid=$!
  PIDS+=($pid)
  for _ in $(seq 100); do
    grep -q "listening on 127.0.0.1:7890" "$WORK/serve.log" && break
    sleep 0.1
  done
  local got
  got=$(timeout 60 python3 "$WORK/client.py" 2>&1)
  check "$1: 1 MiB each way through serve ($got)" "$([ "$got" = ok ] && echo 0 || echo 1)"
  [ "$got" = ok ] || tail -20 "$WORK/serve.log"
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

sleep 1
run_case "simple-obfs tls" '{"type":"shadowsocks","server":"127.0.0.1","port":18388,"password":"serve-pw","method":"aes-256-gcm","plugin":"simple-obfs","obfs":"tls","obfsHost":"obfs.test"}'
run_case "v2ray-plugin websocket" '{"type":"shadowsocks","server":"127.0.0.1","port":18389,"password":"serve-pw","method":"aes-256-gcm","plugin":"v2ray-plugin","pluginParam":{"path":"/ws","host":"obfs.test"}}'
exit $FAILED
