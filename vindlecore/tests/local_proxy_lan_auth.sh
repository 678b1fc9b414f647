#!/usr/bin/env bash
# The local proxy's LAN credentials as a user sets them: `vindleproxy settings`
# stores the username (a setting) and the password (read from standard input
# into the credential store), then `vindleproxy serve` runs with its real
# defaults (stored settings under /var/lib and ~/.config, port 7890) in a
# mount and network namespace of this run's own: tmpfs over those places, a
# loopback and a veth address (10.99.0.1) that stands for the local network.
# Clients are socat and bash; the target is a socat echo on the veth address.
#
#   local_proxy_lan_auth.sh VINDLEPROXY_BINARY
# Exit 77 when it cannot run here (not root, tools missing).
set -uo pipefail

BIN=${1:?usage: local_proxy_lan_auth.sh VINDLEPROXY_BINARY}
. "$(dirname "$0")/serve_lib.sh"
for t in od base64 stat; do
  command -v "$t" >/dev/null 2>&1 || skip "missing $t"
done
serve_enter_namespace "$0" "$@"
serve_private_defaults
SERVE_PID=

ip link add la0 type veth peer name la1 || skip "no veth"
ip link set la0 up
ip link set la1 up
ip addr add 10.99.0.1/24 dev la0
# The LAN address is the one of the default route's interface.
ip route add default via 10.99.0.2 dev la0 src 10.99.0.1

socat -t 120 TCP-LISTEN:18081,bind=10.99.0.1,fork,reuseaddr EXEC:cat &
PIDS+=($!)

USER_NAME=lanuser
PASSWORD="lan-secret-$$-$RANDOM"

start_serve() {
  : >"$WORK/serve.log"  # emptied before the wait below reads it
  "$BIN" serve --verbose >>"$WORK/serve.log" 2>&1 &
  SERVE_PID=$!
  PIDS+=($SERVE_PID)
  for _ in $(seq 100); do
    grep -q "listening on" "$WORK/serve.log" && return 0
    sleep 0.1
  done
  cat "$WORK/serve.log"
  return 1
}

# Sends the bytes (printf format) from the LAN address to the proxy's LAN
# address, ends the sending side, prints what comes back as hexadecimal.
lan_exchange() {
  # shellcheck disable=SC2059
  printf "$1" | timeout 10 socat -t 5 - "TCP:10.99.0.1:7890,bind=10.99.0.1" 2>/dev/null | od -An -tx1 -v | tr -d ' \n'
}
hex() { printf '%s' "$1" | od -An -tx1 -v | tr -d ' \n'; }
byte() { printf '\\x%02x' "$1"; }

"$BIN" settings set local_proxy_enabled true || check "settings set local_proxy_enabled" 1
"$BIN" settings set tunnel_local_proxy_allow_lan true || check "settings set tunnel_local_proxy_allow_lan" 1
"$BIN" settings set local_proxy_username "$USER_NAME" || check "settings set local_proxy_username" 1
got=$("$BIN" settings get local_proxy_username)
check "the username reads back" "$([ "$got" = "\"$USER_NAME\"" ] && echo 0 || echo 1)"

# ---- a username without its stored password keeps LAN clients out ---------
start_serve || { echo "FAIL serve did not start"; exit 1; }
sleep 0.3
got=$(lan_exchange '\x05\x01\x00\x05\x01\x00\x01\x0a\x63\x00\x01\x46\xa1ping')
case $got in 0500*) r=1 ;; *) r=0 ;; esac
check "username without a password: LAN client not served ($got)" $r
stop_serve

# ---- the password from standard input ----------------------------------------
printf '%s\n' "$PASSWORD" | "$BIN" settings set-secret local_proxy_password
check "settings set-secret local_proxy_password" $?
"$BIN" settings set-secret no_such_secret </dev/null >/dev/null 2>&1
check "settings set-secret refuses an unknown key" "$([ $? -eq 2 ] && echo 0 || echo 1)"
head -c 256 /dev/zero | tr '\0' p | "$BIN" settings set-secret local_proxy_password >/dev/null 2>&1
check "settings set-secret refuses a password SOCKS5 cannot carry" "$([ $? -eq 2 ] && echo 0 || echo 1)"

start_serve || { echo "FAIL serve did not start"; exit 1; }
for _ in $(seq 50); do grep -q "(LAN)" "$WORK/serve.log" && break; sleep 0.1; done

TO_ECHO='\x05\x01\x00\x01\x0a\x63\x00\x01\x46\xa1ping'   # 10.99.0.1:18081, the echo
got=$(lan_exchange '\x05\x01\x00')
check "LAN SOCKS5 client offering no auth gets 05 ff ($got)" "$([ "$got" = 05ff ] && echo 0 || echo 1)"
AUTH="\x01$(byte ${#USER_NAME})$USER_NAME$(byte ${#PASSWORD})$PASSWORD"
got=$(lan_exchange "\x05\x01\x02\x01$(byte ${#USER_NAME})${USER_NAME}\x05wrong")
check "LAN SOCKS5 client with a wrong password gets 01 01 ($got)" "$([ "$got" = 05020101 ] && echo 0 || echo 1)"
sleep 1.5   # a wrong answer holds the address back for a second
got=$(lan_exchange "\x05\x02\x00\x02$AUTH$TO_ECHO")
case $got in 05020100050000*"$(hex ping)") r=0 ;; *) r=1 ;; esac
check "LAN SOCKS5 client with the credentials is served ($got)" $r
got=$(lan_exchange 'CONNECT 10.99.0.1:18081 HTTP/1.1\r\nHost: 10.99.0.1:18081\r\n\r\nping')
case $got in "$(hex 'HTTP/1.1 407')"*) r=0 ;; *) r=1 ;; esac
check "LAN HTTP client without credentials gets 407" $r
BASIC=$(printf '%s:%s' "$USER_NAME" "$PASSWORD" | base64 -w0)
got=$(lan_exchange "CONNECT 10.99.0.1:18081 HTTP/1.1\r\nHost: 10.99.0.1:18081\r\nProxy-Authorization: Basic $BASIC\r\n\r\nping")
case $got in "$(hex 'HTTP/1.1 200')"*"$(hex ping)") r=0 ;; *) r=1 ;; esac
check "LAN HTTP client with the credentials is served" $r
stop_serve

# ---- where the password is and is not ---------------------------------------
found=$(grep -rlF -- "$PASSWORD" /var/lib "$HOME" "$WORK/serve.log" 2>/dev/null)
check "the password is in no setting, log or file in the clear (${found:-none})" "$([ -z "$found" ] && echo 0 || echo 1)"
cred=$(find /var/lib "$HOME" -name credentials.plist 2>/dev/null | head -1)
check "the credential file exists with mode 600 (${cred:-none})" \
  "$([ -n "$cred" ] && [ "$(stat -c %a "$cred")" = 600 ] && echo 0 || echo 1)"
doc=$("$BIN" engine-config)
case $doc in *"\"password\":\"$PASSWORD\""*) r=0 ;; *) r=1 ;; esac
check "engine-config carries the password while LAN access needs it" $r
"$BIN" settings set tunnel_local_proxy_allow_lan false
doc=$("$BIN" engine-config)
case $doc in *"$PASSWORD"*|*"$USER_NAME"*) r=1 ;; *) r=0 ;; esac
check "engine-config leaves the credentials out without LAN access" $r

if [ $FAILED -ne 0 ]; then
  echo "--- serve log"; tail -50 "$WORK/serve.log"
fi
exit $FAILED
