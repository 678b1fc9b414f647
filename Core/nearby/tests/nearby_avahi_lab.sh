#!/usr/bin/env bash
# Nearby transfer over real discovery: two network namespaces joined by a
# veth, each with its own system D-Bus and Avahi daemon in a private mount
# namespace (their sockets and runtime folders never touch the machine's).
# The receiver publishes itself in A; from B avahi-browse lists it with its
# TXT name, and a sender there finds it, sends two servers with the PIN, and
# the servers appear in A's server store.
#   nearby_avahi_lab.sh NEARBY_PEER VINDLEPROXY_CLI
set -u
PEER=$1
CLI=$2
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../../../tests/lab/lab_lib.sh"
lab_require ip unshare dbus-daemon avahi-daemon avahi-browse timeout
A=vnearA$$
B=vnearB$$
lab_begin vindle-nearby "$A" "$B"
ip link add vna$$ netns "$A" type veth peer name vnb$$ netns "$B" || skip "no veth"
ip -n "$A" addr add 10.234.0.1/24 dev vna$$; ip -n "$A" link set vna$$ up
ip -n "$B" addr add 10.234.0.2/24 dev vnb$$; ip -n "$B" link set vnb$$ up
chmod 755 "$WORK"
NAME="Lab receiver $$"

cat > "$WORK/servers.json" <<'JSON'
[{"id":"6B1E0F52-7A43-4F5E-9C1B-2D3E4F5A6B7C","type":"Shadowsocks","name":"Lab Tokyo","host":"198.51.100.7","port":8388,"password":"lab-secret-one","method":"aes-256-gcm"},
 {"id":"0C9D8E7F-6A5B-4C3D-2E1F-0A9B8C7D6E5F","type":"Shadowsocks","name":"Lab Oslo","host":"198.51.100.8","port":8389,"password":"lab-secret-two","method":"aes-256-gcm"}]
JSON

# The daemons of one namespace, then the given commands, inside a private
# mount namespace with /run of its own. Daemons end with the session.
session() {
  local ns=$1 host=$2 iface=$3
  shift 3
  ip netns exec "$ns" unshare -m --propagation private bash -c '
    set -u
    WORK=$1 HOST=$2 IFACE=$3; shift 3
    mount -t tmpfs tmpfs /run || exit 3
    mkdir -p /run/dbus /run/avahi-daemon
    cat > "$WORK/avahi-$HOST.conf" <<CONF
[server]
host-name=$HOST
use-ipv4=yes
use-ipv6=no
allow-interfaces=$IFACE
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
    dbus-daemon --system --fork --print-pid > "$WORK/dbus-$HOST.pid" || exit 3
    for _ in $(seq 300); do [ -S /run/dbus/system_bus_socket ] && break; sleep 0.1; done
    avahi-daemon -f "$WORK/avahi-$HOST.conf" --no-drop-root --no-chroot --no-rlimits > "$WORK/avahi-$HOST.log" 2>&1 &
    avahi=$!
    for _ in $(seq 300); do grep -q "Server startup complete" "$WORK/avahi-$HOST.log" && break; sleep 0.1; done
    "$@"; rc=$?
    kill $avahi $(cat "$WORK/dbus-$HOST.pid") 2>/dev/null
    exit $rc
  ' _ "$WORK" "$host" "$iface" "$@"
}

receiver() {
  VINDLE_PROXY_INSTALL_DIRECTORY="$WORK/store" timeout 150 "$PEER" receive "$NAME" > "$WORK/receive.out" 2>&1
  local rc=$?
  VINDLE_PROXY_INSTALL_DIRECTORY="$WORK/store" "$CLI" servers list > "$WORK/list.out" 2>&1
  return $rc
}

sender() {
  for _ in $(seq 600); do grep -q "^pin " "$WORK/receive.out" 2>/dev/null && break; sleep 0.1; done
  local pin
  pin=$(sed -n 's/^pin //p' "$WORK/receive.out")
  # The receiver, resolved, with its TXT name (retried while the caches fill).
  for _ in $(seq 60); do
    timeout 30 avahi-browse -rpt _vindleproxy._tcp > "$WORK/browse.out" 2>&1
    grep -q "^=.*name=$NAME" "$WORK/browse.out" && break
    sleep 1
  done
  VINDLE_PROXY_INSTALL_DIRECTORY="$WORK/sender-store" timeout 150 "$PEER" send "$NAME" "$pin" "$WORK/servers.json" \
    > "$WORK/send.out" 2>&1
}

export -f receiver sender
export WORK PEER CLI NAME
session "$A" vindle-a vna$$ bash -c receiver & PIDS+=($!)
receiver_session=$!
session "$B" vindle-b vnb$$ bash -c sender
send_rc=$?
wait $receiver_session
receive_rc=$?

FAIL=0
check() {
  if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; FAIL=1; fi
}
check "avahi-browse lists the receiver with its TXT name" \
  'grep "^=;vnb$$;IPv4;.*;_vindleproxy._tcp;local;vindle-a.local;10.234.0.1;" "$WORK/browse.out" | grep -qF "\"name=$NAME\""'
check "the sender found the receiver and both counted two servers" \
  '[ $send_rc = 0 ] && grep -q "^done 2" "$WORK/send.out" && [ $receive_rc = 0 ] && grep -q "^done 2" "$WORK/receive.out"'
check "the servers are in the receiver's store" \
  'grep -q "Lab Tokyo" "$WORK/list.out" && grep -q "Lab Oslo" "$WORK/list.out"'
if [ $FAIL != 0 ]; then
  for f in browse.out receive.out send.out list.out avahi-vindle-a.log; do echo "--- $f"; cat "$WORK/$f" 2>/dev/null | head -20; done
fi
exit $FAIL
