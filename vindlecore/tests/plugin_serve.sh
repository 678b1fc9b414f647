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
. "$(dirname "$0")/serve_lib.sh"
serve_enter_namespace "$0" "$@"
for t in ss-server obfs-server ss-v2ray-plugin; do
  command -v "$t" >/dev/null 2>&1 || skip "missing $t"
done
serve_private_defaults

socat -t 120 TCP-LISTEN:18081,bind=127.0.0.1,fork,reuseaddr EXEC:cat &
PIDS+=($!)
ss-server -s 127.0.0.1 -p 18388 -k serve-pw -m aes-256-gcm --plugin obfs-server --plugin-opts "obfs=tls" \
  >"$WORK/ss-obfs.log" 2>&1 &
PIDS+=($!)
ss-server -s 127.0.0.1 -p 18389 -k serve-pw -m aes-256-gcm --plugin ss-v2ray-plugin \
  --plugin-opts "server;path=/ws;host=obfs.test" >"$WORK/ss-v2p.log" 2>&1 &
PIDS+=($!)

run_case() {  # name, outbound JSON
  serve_outbound "$2"
  local got
  got=$(timeout 60 python3 "$WORK/client.py" 7890 18081 2>&1)
  check "$1: 1 MiB each way through serve ($got)" "$([ "$got" = ok ] && echo 0 || echo 1)"
  [ "$got" = ok ] || tail -20 "$WORK/serve.log"
  stop_serve
}

sleep 1
run_case "simple-obfs tls" '{"type":"shadowsocks","server":"127.0.0.1","port":18388,"password":"serve-pw","method":"aes-256-gcm","plugin":"simple-obfs","obfs":"tls","obfsHost":"obfs.test"}'
run_case "v2ray-plugin websocket" '{"type":"shadowsocks","server":"127.0.0.1","port":18389,"password":"serve-pw","method":"aes-256-gcm","plugin":"v2ray-plugin","pluginParam":{"path":"/ws","host":"obfs.test"}}'
exit $FAILED
