# Shared by the serve end-to-end scripts (sourced): the run's own mount and
# network namespace with fresh copies of the places the program uses by
# default, checks, free ports, waiting for the listener, and a SOCKS5 client
# that sends 1 MiB to an echo and says "ok" when all of it came back
# ($WORK/client.py PROXY_PORT ECHO_PORT [ECHO_IPV4, default 127.0.0.1]; CLIENT_MIB
# MiB, default 1; with CLIENT_THEN_SMALL=1 a 100-byte exchange must follow
# within 5 s; with CLIENT_STOP_MIB=N it closes once N MiB came back and
# says "ok").
#
#   serve_enter_namespace "$0" "$@"   re-runs the script inside (root only)
#   serve_private_defaults             tmpfs over /var/lib and the home folder

skip() { echo "SKIP: $*"; exit 77; }
FAILED=0
check() {  # name, condition result (0 = pass)
  if [ "$2" -eq 0 ]; then echo "ok   $1"; else echo "FAIL $1"; FAILED=1; fi
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

serve_enter_namespace() {  # script, arguments...
  [ "$(id -u)" -eq 0 ] || skip "needs root"
  for t in unshare ip socat python3 timeout mount; do
    command -v "$t" >/dev/null 2>&1 || skip "missing $t"
  done
  if [ "${VINDLE_SERVE_NAMESPACE:-}" != 1 ]; then
    export VINDLE_SERVE_NAMESPACE=1
    exec timeout 240 unshare -m -n --propagation private "$@"
  fi
}

serve_private_defaults() {  # sets WORK and PIDS; cleans up at exit
  WORK=$(mktemp -d /tmp/vindle-serve-e2e.$$.XXXXXX)
  PIDS=()
  trap 'for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$WORK"' EXIT
  ip link set lo up
  mount -t tmpfs vindle-e2e-lib /var/lib
  mkdir -p "$WORK/home"
  mount -t tmpfs vindle-e2e-home "${HOME:-/root}" 2>/dev/null || export HOME="$WORK/home"
  unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_RUNTIME_DIR XDG_CACHE_HOME VINDLE_PROXY_DIRECTORY \
    VINDLE_PROXY_INSTALL_DIRECTORY
  cat > "$WORK/client.py" <<'PY'
import hashlib, os, socket, struct, sys, threading
proxy, target = int(sys.argv[1]), int(sys.argv[2])
host = sys.argv[3] if len(sys.argv) > 3 else "127.0.0.1"
data = os.urandom(int(os.environ.get("CLIENT_MIB", "1")) << 20)
s = socket.create_connection(("127.0.0.1", proxy), timeout=30)
s.sendall(b"\x05\x01\x00\x05\x01\x00\x01" + socket.inet_aton(host) + struct.pack(">H", target))
reply = b""
while len(reply) < 12:
    chunk = s.recv(12 - len(reply))
    if not chunk:
        break
    reply += chunk
if reply[:4] != b"\x05\x00\x05\x00":
    print("refused", reply.hex()); raise SystemExit(1)
def send():
    try:
        s.sendall(data)
    except OSError:
        pass  # closed on purpose (CLIENT_STOP_MIB)
threading.Thread(target=send, daemon=True).start()
back = bytearray()
stop = int(os.environ.get("CLIENT_STOP_MIB", "0")) << 20
while len(back) < len(data):
    chunk = s.recv(65536)
    if not chunk:
        break
    back += chunk
    if stop and len(back) >= stop:
        s.close()
        print("ok" if back[:stop] == data[:stop] else "wrong bytes"); raise SystemExit(0)
if hashlib.sha256(back).digest() != hashlib.sha256(data).digest():
    print("got %d bytes" % len(back)); raise SystemExit(0)
if os.environ.get("CLIENT_THEN_SMALL") == "1":
    small = os.urandom(100)
    s.settimeout(5)
    s.sendall(small)
    again = b""
    try:
        while len(again) < len(small):
            chunk = s.recv(len(small) - len(again))
            if not chunk:
                break
            again += chunk
    except socket.timeout:
        pass
    if again != small:
        print("small exchange after the download: got %d of 100 bytes" % len(again)); raise SystemExit(0)
print("ok")
PY
}

wait_listening() {  # log file, port (within 30 s: a sanitizer build on a busy machine starts slowly)
  for _ in $(seq 300); do
    grep -q "listening on 127.0.0.1:$2" "$1" && return 0
    sleep 0.1
  done
  return 1
}

# `$BIN serve` with the given arguments, its output in $WORK/serve.log;
# SERVE_PID is set, and it returns once serve listens on 127.0.0.1:7890
# (non-zero, with the log shown, when it does not).
serve_start() {  # serve arguments...
  # Emptied here, not by the child: a wait that looks before the child has
  # opened the file would read the last run's "listening" line.
  : >"$WORK/serve.log"
  "$BIN" serve --verbose "$@" >>"$WORK/serve.log" 2>&1 &
  SERVE_PID=$!
  PIDS+=($SERVE_PID)
  wait_listening "$WORK/serve.log" 7890 && return 0
  cat "$WORK/serve.log"
  return 1
}

# `$BIN serve --config` on a document with one outbound and a final proxy
# rule, on port 7890; SERVE_PID is set once it listens.
serve_outbound() {  # outbound JSON
  printf '{"outbound":%s,"route":{"rules":[{"type":"final","action":"proxy"}]},"localProxy":{"port":7890}}\n' \
    "$1" > "$WORK/engine.json"
  serve_start --config "$WORK/engine.json"
}
stop_serve() {
  kill "$SERVE_PID" 2>/dev/null
  wait "$SERVE_PID" 2>/dev/null
}

# Names under e2e.test answered with 127.0.0.1 by dnsmasq on this namespace's
# loopback, the namespace's own /etc/resolv.conf pointing at it (a bind mount
# that lives only in this mount namespace).
serve_name_resolver() {
  command -v dnsmasq >/dev/null 2>&1 || skip "missing dnsmasq"
  echo "nameserver 127.0.0.1" > "$WORK/resolv.conf"
  mount --bind "$WORK/resolv.conf" /etc/resolv.conf
  dnsmasq --keep-in-foreground --no-resolv --no-hosts --listen-address=127.0.0.1 --bind-interfaces \
    --port=53 --user=root --pid-file="$WORK/dnsmasq.pid" --address=/e2e.test/127.0.0.1 \
    >"$WORK/dnsmasq.log" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 50); do
    python3 -c 'import socket; socket.getaddrinfo("echo.e2e.test.", 1, socket.AF_INET)' 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# A SOCKS5 client that names its destination (a name that may end in a dot),
# sends 256 KiB, ends its sending side at once and says "ok" when all of it
# came back before the end: $WORK/half_close.py PROXY_PORT NAME PORT
# [keep-open: ends its side only once everything came back].
serve_half_close_client() {
  cat > "$WORK/half_close.py" <<'PY'
import os, socket, struct, sys, threading
proxy, name, port = int(sys.argv[1]), sys.argv[2].encode(), int(sys.argv[3])
data = os.urandom(256 << 10)
s = socket.create_connection(("127.0.0.1", proxy), timeout=30)
s.sendall(b"\x05\x01\x00\x05\x01\x00\x03" + bytes([len(name)]) + name + struct.pack(">H", port))
def read_n(n):
    got = b""
    while len(got) < n:
        chunk = s.recv(n - len(got))
        if not chunk:
            break
        got += chunk
    return got
reply = read_n(6)
if reply[:4] != b"\x05\x00\x05\x00":
    print("refused", reply.hex()); raise SystemExit(1)
read_n({1: 6, 4: 18}.get(reply[5], 0) if reply[5] != 3 else read_n(1)[0] + 2)
keep_open = len(sys.argv) > 4 and sys.argv[4] == "keep-open"
def send():
    s.sendall(data)
    if not keep_open:
        s.shutdown(socket.SHUT_WR)
threading.Thread(target=send, daemon=True).start()
back = b""
while not (keep_open and len(back) >= len(data)):
    try:
        chunk = s.recv(65536)
    except socket.timeout:
        print("timed out with %d of %d bytes" % (len(back), len(data))); raise SystemExit(1)
    if not chunk:
        break
    back += chunk
print("ok" if back == data else "got %d of %d bytes" % (len(back), len(data)))
PY
}

# Starts a test server program that prints "port N" (and maybe "key K") on
# its first lines: sets PORT and KEY.
serve_start_peer() {  # name, program, arguments...
  local name=$1; shift
  "$@" >"$WORK/peer-$name.out" 2>"$WORK/peer-$name.log" &
  PIDS+=($!)
  for _ in $(seq 100); do
    grep -q "^port " "$WORK/peer-$name.out" && break
    sleep 0.1
  done
  PORT=$(sed -n 's/^port //p' "$WORK/peer-$name.out")
  KEY=$(sed -n 's/^key //p' "$WORK/peer-$name.out")
}

# One server as a user stores it: a share link through `link import` (or,
# for text starting with "[", server records through `servers import`), then
# `serve --server ID`, and the half-closing client to echo.e2e.test. on
# AFTER_END (with keep-open, a client that ends its side only once all came
# back from ECHO).
serve_imported_case() {  # name, share link or records, log line the run must show, [keep-open]
  local out id got
  if [ "${2:0:1}" = "[" ]; then
    out=$("$BIN" servers import - <<<"$2" 2>&1)
  else
    out=$("$BIN" link import "$2" 2>&1)
  fi
  id=$(grep -o '[0-9a-fA-F]\{8\}-[0-9a-fA-F-]\{27\}' <<<"$out" | head -1)
  if [ -z "$id" ]; then
    check "$1: imported ($out)" 1
    return
  fi
  : >"$WORK/serve-$1.log"  # emptied before the wait below reads it
  "$BIN" serve --verbose --server "$id" >>"$WORK/serve-$1.log" 2>&1 &
  SERVE_PID=$!
  PIDS+=($SERVE_PID)
  wait_listening "$WORK/serve-$1.log" 7890
  if [ "${4:-}" = keep-open ]; then
    got=$(timeout 60 python3 "$WORK/half_close.py" 7890 echo.e2e.test. "$ECHO" keep-open 2>&1)
    check "$1: 256 KiB each way ($got)" "$([ "$got" = ok ] && echo 0 || echo 1)"
  else
    got=$(timeout 60 python3 "$WORK/half_close.py" 7890 echo.e2e.test. "$AFTER_END" 2>&1)
    check "$1: 256 KiB back once the client's end reached the server ($got)" "$([ "$got" = ok ] && echo 0 || echo 1)"
  fi
  check "$1: $3" "$(grep -qF "$3" "$WORK/serve-$1.log" && echo 0 || echo 1)"
  stop_serve
  [ $FAILED = 0 ] || grep -v "^\[LOOP\]\|^\[ENGINE\]" "$WORK/serve-$1.log" | tail -20
}

# For serve_imported_case: the name resolver and serve_end_echo.
serve_named_echo() {
  serve_name_resolver || { echo "FAIL: dnsmasq does not answer"; exit 1; }
  serve_end_echo
}

# The half-closing client, a socat echo on ECHO and, on AFTER_END, one that
# answers with what it got only once the client's end has reached it
# (nothing comes back unless the end is passed on all the way).
serve_end_echo() {
  serve_half_close_client
  ECHO=$(free_port)
  socat -t 120 TCP-LISTEN:"$ECHO",bind=127.0.0.1,fork,reuseaddr EXEC:cat &
  PIDS+=($!)
  printf '#!/bin/sh\nf=$(mktemp)\ncat > "$f"\ncat "$f"\nrm -f "$f"\n' > "$WORK/after_end.sh"
  chmod +x "$WORK/after_end.sh"
  AFTER_END=$(free_port)
  socat -t 120 TCP-LISTEN:"$AFTER_END",bind=127.0.0.1,fork,reuseaddr EXEC:"$WORK/after_end.sh" &
  PIDS+=($!)
}

# A peer's network namespace, held open by a sleeping process (SPID; S runs a
# command in it), joined to this one by a veth pair: OURS_IF 10.N.0.2/24 here,
# PEER_IF 10.N.0.1/24 there.
serve_peer_namespace() {  # our interface, peer interface, N
  unshare -n sleep 600 &
  SPID=$!
  PIDS+=($SPID)
  # The child is in this namespace until unshare has run: a link moved to it
  # before then stays here, and the peer's side has none.
  for _ in $(seq 100); do
    [ "$(readlink /proc/$SPID/ns/net 2>/dev/null)" != "$(readlink /proc/self/ns/net)" ] && break
    sleep 0.05
  done
  S() { nsenter -t "$SPID" -n -- "$@"; }
  ip link add "$1" type veth peer name "$2"
  ip link set "$2" netns "$SPID"
  ip addr add "10.$3.0.2/24" dev "$1"
  ip link set "$1" up
  S ip link set lo up
  S ip addr add "10.$3.0.1/24" dev "$2"
  S ip link set "$2" up
}
