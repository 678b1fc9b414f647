#!/usr/bin/env bash
# `vindleproxy serve` through SSH servers imported from share links, against
# OpenSSH's sshd, with the product's real defaults: one link pins the
# server's host key (its public key), one carries none and trusts the first
# key it is shown. Both carry a 4 MiB download intact. When the server's
# host key changes, both refuse it with a message naming the change, and
# nothing is carried. Runs inside mount and network namespaces of its own,
# with fresh copies of the home, /var/lib, /run and the user database, so the
# machine's configuration, users and ports stay untouched.
#   serve_ssh.sh VINDLEPROXY   (root; exit 77 = skipped)
set -euo pipefail
program=${1:?usage: serve_ssh.sh VINDLEPROXY}
if [ "${VINDLE_SERVE_INNER:-}" != 1 ]; then
  [ "$(id -u)" = 0 ] || { echo "needs root"; exit 77; }
  unshare -m -n true 2>/dev/null || { echo "no namespaces"; exit 77; }
  for t in curl python3 sha256sum ssh-keygen openssl; do command -v $t >/dev/null || { echo "needs $t"; exit 77; }; done
  [ -x /usr/sbin/sshd ] || { echo "needs openssh-server"; exit 77; }
  exec env VINDLE_SERVE_INNER=1 unshare -m -n --propagation private "$0" "$program"
fi

home=${HOME:-/root}
mount -t tmpfs vindle-serve-home "$home"
mount -t tmpfs vindle-serve-lib /var/lib
mount -t tmpfs vindle-serve-run /run
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_RUNTIME_DIR VINDLE_PROXY_INSTALL_DIRECTORY
ip link set lo up
# The web server stands on a documentation address added to this
# namespace's loopback device: 127.0.0.0/8 destinations go direct under the
# default rules.
web=203.0.113.7
ip addr add $web/32 dev lo
work=$(mktemp -d)
mount -t tmpfs vindle-serve-work "$work"
chmod 755 "$work"
pids=()
# On failure sshd's own account of the sessions goes with the test's output.
trap 'status=$?; for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ $status = 0 ] || { echo "--- sshd:"; tail -40 "$work/sshd.log" 2>/dev/null; }' EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_line() {  # FILE PATTERN: waits up to 20 s for the pattern
  for _ in $(seq 200); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  cat "$1"; echo "FAIL: no '$2' in $1"; exit 1
}
wait_port() { for _ in $(seq 200); do (echo >/dev/tcp/"$1"/"$2") 2>/dev/null && return 0; sleep 0.1; done
  echo "FAIL: $1:$2 did not open"; exit 1; }

head -c $((4 * 1024 * 1024)) /dev/urandom > "$work/big.bin"
want=$(sha256sum "$work/big.bin" | cut -d' ' -f1)
web_port=$(free_port)
python3 -m http.server "$web_port" --bind $web --directory "$work" >/dev/null 2>&1 & pids+=($!)
wait_port $web "$web_port"

# A throw-away user, in this namespace's own copy of the user database: an
# overlay over all of /etc (tests/lib/etc_overlay.sh says why not binds).
user=vcssh
password=Correct-Horse-7731
sh "$(dirname "$0")/../../tests/lib/etc_overlay.sh" "$work/etc-upper" "$work/etc-work"
echo "$user:x:47231:65534::$work:/bin/sh" >> /etc/passwd
echo "$user:$(openssl passwd -6 -salt vcsalt "$password"):19000:0:99999:7:::" >> /etc/shadow
mkdir -m 755 /run/sshd
ssh-keygen -q -t ed25519 -N '' -C first -f "$work/key-first"
ssh-keygen -q -t ed25519 -N '' -C second -f "$work/key-second"
first_print=$(ssh-keygen -l -E sha256 -f "$work/key-first.pub" | cut -d' ' -f2)
second_print=$(ssh-keygen -l -E sha256 -f "$work/key-second.pub" | cut -d' ' -f2)
cat > "$work/sshd_config" <<CONF
ListenAddress 127.0.0.1
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication no
UsePAM no
AllowTcpForwarding yes
PermitRootLogin no
StrictModes no
PidFile none
AuthorizedKeysFile none
LogLevel VERBOSE
CONF
# Two ports of one sshd: the two servers are two records (an import of the
# same address would update the first one).
ssh_port=$(free_port)
first_use_port=$(free_port)
sshd=
start_sshd() {  # KEY
  if [ -n "$sshd" ]; then kill "$sshd"; wait "$sshd" 2>/dev/null || true; fi
  /usr/sbin/sshd -D -e -f "$work/sshd_config" -p "$ssh_port" -p "$first_use_port" -h "$work/$1" 2>>"$work/sshd.log" &
  sshd=$!
  pids+=($sshd)
  wait_port 127.0.0.1 "$ssh_port"
  wait_port 127.0.0.1 "$first_use_port"
}
start_sshd key-first

encoded_key=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(open(sys.argv[1]).read().strip(), safe=""))' \
  "$work/key-first.pub")
"$program" link import "ssh://$user:$password@127.0.0.1:$ssh_port?hostkey=$encoded_key#Pinned" >"$work/import-pinned.out"
"$program" link import "ssh://$user:$password@127.0.0.1:$first_use_port#FirstUse" >"$work/import-first-use.out"
"$program" routing proxy >"$work/routing.out" 2>&1 || { cat "$work/routing.out"; echo "FAIL: routing proxy"; exit 1; }
id_of() { grep -o '([0-9a-fA-F-]\{36\})' "$1" | tr -d '()'; }
pinned=$(id_of "$work/import-pinned.out")
first_use=$(id_of "$work/import-first-use.out")
[ -n "$pinned" ] && [ -n "$first_use" ] && [ "$pinned" != "$first_use" ] || { cat "$work"/import-*.out; echo "FAIL: no server ids"; exit 1; }

# serve through one server: LABEL SERVER_ID; sets $got to the download's SHA-256.
fetch_through_serve() {
  local label=$1 server=$2
  "$program" serve --verbose --server "$server" 2> "$work/serve-$label.err" &
  local serve=$!
  pids+=($serve)
  wait_line "$work/serve-$label.err" "listening on 127.0.0.1:7890"
  got=$({ curl -s --max-time 60 --socks5-hostname 127.0.0.1:7890 "http://$web:$web_port/big.bin" || true; } |
    sha256sum | cut -d' ' -f1)
  kill -TERM $serve
  wait $serve || { cat "$work/serve-$label.err"; echo "FAIL: $label: serve did not stop cleanly"; exit 1; }
}

fetch_through_serve pinned "$pinned"
[ "$got" = "$want" ] || { cat "$work/serve-pinned.err"; echo "FAIL: pinned: the download differs"; exit 1; }
fetch_through_serve first-use "$first_use"
[ "$got" = "$want" ] || { cat "$work/serve-first-use.err"; echo "FAIL: first use: the download differs"; exit 1; }
grep -q "trusted on first use ($first_print)" "$work/serve-first-use.err" ||
  { cat "$work/serve-first-use.err"; echo "FAIL: the key trusted on first use is not shown"; exit 1; }
known="$home/.local/share/vindleproxy/ssh_known_hosts"
grep -q "^\[127.0.0.1\]:$first_use_port ${first_print}\$" "$known" ||
  { cat "$known"; echo "FAIL: the key trusted on first use is not stored"; exit 1; }

# The server's key changes: both servers refuse it and carry nothing.
start_sshd key-second
empty=$(printf '' | sha256sum | cut -d' ' -f1)
fetch_through_serve pinned-changed "$pinned"
[ "$got" = "$empty" ] || { cat "$work/serve-pinned-changed.err"; echo "FAIL: a changed key was accepted"; exit 1; }
grep -q "host key of \[127.0.0.1\]:$ssh_port changed: the server shows $second_print, the server's host key is $first_print" \
  "$work/serve-pinned-changed.err" || { cat "$work/serve-pinned-changed.err"; echo "FAIL: no message for the pin"; exit 1; }
fetch_through_serve first-use-changed "$first_use"
[ "$got" = "$empty" ] || { cat "$work/serve-first-use-changed.err"; echo "FAIL: a changed key was accepted"; exit 1; }
grep -q "host key of \[127.0.0.1\]:$first_use_port changed: the server shows $second_print, remembered $first_print" \
  "$work/serve-first-use-changed.err" || { cat "$work/serve-first-use-changed.err"; echo "FAIL: no message"; exit 1; }
if grep -q "$password" "$work"/serve-*.err; then echo "FAIL: the password was logged"; exit 1; fi
echo "PASS"
