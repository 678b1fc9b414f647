#!/usr/bin/env bash
# Throughput of one echoed flow through the alternative engine's Shadowsocks
# backend and through ss-local, against the same ss-server and echo on
# loopback (a small Python echo: socat's PIPE stalls on long full-duplex
# flows, whichever client drives it). SIZE_MIB go up and come back; each
# figure is the best of RUNS; the ratio is ours / ss-local's.
# Measured: 1024 MiB, aes-256-gcm, best of 3: 209.9 vs 232.3 MiB/s, 0.90.
# Usage: bench/scripts/altengine_vs_ss_local.sh [BUILD_DIR] [SIZE_MIB] [RUNS]
set -euo pipefail
build=${1:-build-release}
size_mib=${2:-1024}
runs=${3:-3}
relay=$build/bin/altengine-relay
[ -x "$relay" ] || { echo "no $relay: cmake --preset release && cmake --build build-release --target altengine-relay"; exit 1; }
. "$(dirname "$0")/lib.sh"
bench_require ss-server ss-local python3
bench_scratch
pw=bench-alt-pw
method=aes-256-gcm

echo_port=$(free_port)
cat > "$work/echo.py" <<'PY'
import socket, sys, threading
srv = socket.socket(); srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", int(sys.argv[1]))); srv.listen(16)
def serve(c):
    while True:
        b = c.recv(1 << 20)
        if not b: break
        c.sendall(b)
    c.close()
while True:
    c, _ = srv.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
PY
python3 "$work/echo.py" "$echo_port" & pids+=($!)
ss_port=$(free_port)
ss-server -s 127.0.0.1 -p "$ss_port" -k "$pw" -m "$method" >"$work/ss-server.log" 2>&1 & pids+=($!)
local_port=$(free_port)
ss-local -s 127.0.0.1 -p "$ss_port" -l "$local_port" -k "$pw" -m "$method" >"$work/ss-local.log" 2>&1 & pids+=($!)
"$relay" "$ss_port" "$pw" "$method" "$echo_port" >"$work/relay.port" 2>"$work/relay.log" & pids+=($!)
for _ in $(seq 50); do [ -s "$work/relay.port" ] && break; sleep 0.1; done
ours_port=$(cat "$work/relay.port")
sleep 0.5

# One flow: connect (through SOCKS5 when asked), send SIZE_MIB while reading
# them back; prints MiB/s.
cat > "$work/flow.py" <<'PY'
import socket, struct, sys, threading, time
port, socks, size, target = int(sys.argv[1]), sys.argv[2] == "socks", int(sys.argv[3]) << 20, int(sys.argv[4])
s = socket.create_connection(("127.0.0.1", port))
if socks:
    s.sendall(b"\x05\x01\x00"); s.recv(2)
    s.sendall(b"\x05\x01\x00\x01" + socket.inet_aton("127.0.0.1") + struct.pack(">H", target))
    s.recv(10)
chunk = b"\x5a" * (1 << 20)
def send():
    left = size
    while left > 0:
        n = min(left, len(chunk)); s.sendall(chunk[:n]); left -= n
begin = time.monotonic()
t = threading.Thread(target=send); t.start()
got = 0
while got < size:
    b = s.recv(1 << 20)
    if not b: break
    got += len(b)
t.join()
elapsed = time.monotonic() - begin
s.close()
if got != size: sys.exit("short echo: %d of %d" % (got, size))
print("%.1f" % (size / (1 << 20) / elapsed))
PY
best() {
  local top=0 v
  for _ in $(seq "$runs"); do
    v=$(python3 "$work/flow.py" "$@")
    top=$(python3 -c "print(max($top, $v))")
  done
  echo "$top"
}
ours=$(best "$ours_port" plain "$size_mib" "$echo_port")
theirs=$(best "$local_port" socks "$size_mib" "$echo_port")
printf 'size %d MiB each way, %s, best of %d\n' "$size_mib" "$method" "$runs"
printf '%-28s %10s\n' "altengine ShadowsocksBackend" "$ours MiB/s"
printf '%-28s %10s\n' "ss-local" "$theirs MiB/s"
python3 -c "print('ratio %.2f' % ($ours / $theirs))"
