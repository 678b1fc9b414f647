#!/usr/bin/env bash
# Lua-shaped flows as a user runs them, in a mount and network namespace of
# this run's own (tmpfs over /var/lib and the home folder, its own loopback):
#  1. real defaults: a Lua server imported with `servers import`, its script
#     put in the scripts folder the engine configuration names, and
#     `vindleproxy serve --server ID` on the stored port 7890; 1 MiB each way
#     through SOCKS5 to a socat echo (the script passes bytes through);
#  2. a Shadowsocks flow to ss-server completes 1 MiB each way while other
#     flows run a Lua script that loops forever: each of those ends at its
#     instruction budget and the engine goes on.
#
#   lua_serve.sh VINDLEPROXY_BINARY
# Exit 77 when it cannot run here (not root, tools missing).
set -uo pipefail

BIN=${1:?usage: lua_serve.sh VINDLEPROXY_BINARY}
. "$(dirname "$0")/serve_lib.sh"
serve_enter_namespace "$0" "$@"
command -v ss-server >/dev/null 2>&1 || skip "missing ss-server"
serve_private_defaults

ECHO=$(free_port)
SS=$(free_port)
LOOP_TARGET=$(free_port)
socat -t 120 TCP-LISTEN:"$ECHO",bind=127.0.0.1,fork,reuseaddr EXEC:cat &
PIDS+=($!)
ss-server -s 127.0.0.1 -p "$SS" -k lua-serve-pw -m chacha20-ietf-poly1305 >"$WORK/ss.log" 2>&1 &
PIDS+=($!)

# Flows that keep hitting the looping script until told to stop: each sends a
# little and waits for the flow to end.
cat > "$WORK/looper.py" <<'PY'
import os, socket, struct, sys
proxy, target, stop = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
ended = 0
while not os.path.exists(stop):
    try:
        s = socket.create_connection(("127.0.0.1", proxy), timeout=10)
        s.sendall(b"\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01" + struct.pack(">H", target))
        s.recv(12)
        s.sendall(b"spin" * 64)
        while s.recv(4096):
            pass
        ended += 1
    except OSError:
        ended += 1
    finally:
        s.close()
print(ended)
PY

# --- 1. A stored Lua server with the real defaults.
cat > "$WORK/servers.json" <<JSON
[{"id":"5B0E7C1A-2D3F-4A5B-9C6D-7E8F90A1B2C3","type":"Lua","name":"Shaped","host":"127.0.0.1","port":$ECHO,
  "pluginOptions":{"script":"pass.lua"}}]
JSON
timeout 20 "$BIN" servers import "$WORK/servers.json" >"$WORK/import.out" 2>&1
check "Lua server imported" $?
timeout 20 "$BIN" engine-config --server 5B0E7C1A-2D3F-4A5B-9C6D-7E8F90A1B2C3 >"$WORK/doc.json" 2>"$WORK/doc.err"
check "engine-config builds the Lua server" $?
SCRIPTS=$(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d.get("scriptsFolder","")); assert d["outbound"]["type"]=="lua" and d["outbound"]["plugin"]=="pass.lua"' "$WORK/doc.json" 2>>"$WORK/doc.err")
check "the document names the scripts folder ($SCRIPTS) and the script" "$([ -n "$SCRIPTS" ] && echo 0 || echo 1)"
if [ -n "$SCRIPTS" ]; then
  mkdir -p "$SCRIPTS"
  printf 'function wa_lua_on_write_cb(ctx, data) backend.write(data) end\n' > "$SCRIPTS/pass.lua"
fi
"$BIN" serve --verbose --server 5B0E7C1A-2D3F-4A5B-9C6D-7E8F90A1B2C3 >"$WORK/serve1.log" 2>&1 &
SERVE=$!
PIDS+=($SERVE)
wait_listening "$WORK/serve1.log" 7890
got=$(timeout 60 python3 "$WORK/client.py" 7890 "$ECHO" 2>&1)
check "Lua (stored server, real defaults): 1 MiB each way through serve ($got)" "$([ "$got" = ok ] && echo 0 || echo 1)"
[ "$got" = ok ] || { tail -20 "$WORK/serve1.log"; cat "$WORK/doc.err" "$WORK/import.out"; }
kill "$SERVE" 2>/dev/null
wait "$SERVE" 2>/dev/null

# --- 2. Shadowsocks keeps going while a looping script ends its own flows.
mkdir -p "$WORK/scripts"
printf 'function wa_lua_on_write_cb(ctx, data) while true do end end\n' > "$WORK/scripts/spin.lua"
cat > "$WORK/engine.json" <<JSON
{"outbound":{"type":"shadowsocks","server":"127.0.0.1","port":$SS,"password":"lua-serve-pw","method":"chacha20-ietf-poly1305"},
 "outbounds":[{"tag":"spin","type":"lua","server":"127.0.0.1","port":$ECHO,"plugin":"spin.lua"}],
 "scriptsFolder":"$WORK/scripts",
 "route":{"rules":[{"type":"destPort","value":"$LOOP_TARGET","action":"spin"},{"type":"final","action":"proxy"}]},
 "localProxy":{"port":7891}}
JSON
"$BIN" serve --verbose --config "$WORK/engine.json" >"$WORK/serve2.log" 2>&1 &
SERVE=$!
PIDS+=($SERVE)
wait_listening "$WORK/serve2.log" 7891
timeout 120 python3 "$WORK/looper.py" 7891 "$LOOP_TARGET" "$WORK/stop" >"$WORK/looper.out" 2>&1 &
LOOPER=$!
PIDS+=($LOOPER)
sleep 0.5
got=$(timeout 90 python3 "$WORK/client.py" 7891 "$ECHO" 2>&1)
touch "$WORK/stop"
wait "$LOOPER" 2>/dev/null
check "Shadowsocks: 1 MiB each way beside looping Lua flows ($got)" "$([ "$got" = ok ] && echo 0 || echo 1)"
ended=$(cat "$WORK/looper.out" 2>/dev/null)
budget=$(grep -c "instruction budget exhausted" "$WORK/serve2.log")
check "looping flows ended by the budget ($ended flows, $budget budget lines)" \
  "$([ "${ended:-0}" -ge 1 ] && [ "$budget" -ge 1 ] && echo 0 || echo 1)"
kill -0 "$SERVE" 2>/dev/null
check "the engine is still running" $?
[ $FAILED = 0 ] || tail -30 "$WORK/serve2.log"
exit $FAILED
