#!/usr/bin/env bash
# Single-flow goodput through an SSH server: `vindleproxy serve` with an SSH
# outbound (password, pinned host key) against OpenSSH's `ssh -N -D` (a key),
# both to the same sshd on loopback, to nginx. sshd runs in a mount namespace
# of its own with private copies of /etc/passwd and /etc/shadow holding a
# throw-away user, so the machine's user database is untouched. The ratio is
# ours / OpenSSH's (each the best of RUNS downloads).
# Usage (as root): bench/scripts/ssh_vs_openssh.sh [BUILD_DIR] [SIZE_MIB] [RUNS]
set -euo pipefail
build=${1:-build-release}
size_mib=${2:-128}
runs=${3:-3}
. "$(dirname "$0")/lib.sh"
bench_setup "$build" nginx /usr/sbin/sshd ssh ssh-keygen unshare openssl curl python3 bc sha256sum
chmod 755 "$work"

serve_big_file
mkdir -p "$work/home/.ssh"

user=vcbench$$
password=Bench-$(openssl rand -hex 8)
cp /etc/passwd "$work/passwd"; cp /etc/shadow "$work/shadow"
echo "$user:x:47232:65534::$work/home:/bin/sh" >> "$work/passwd"
echo "$user:$(openssl passwd -6 "$password"):19000:0:99999:7:::" >> "$work/shadow"
ssh-keygen -q -t ed25519 -N '' -C bench -f "$work/hostkey"
ssh-keygen -q -t ed25519 -N '' -C bench -f "$work/clientkey"
cp "$work/clientkey.pub" "$work/home/.ssh/authorized_keys"
chown -R 47232:65534 "$work/home"
fingerprint=$(ssh-keygen -l -E sha256 -f "$work/hostkey.pub" | awk '{print $2}')
cat > "$work/sshd_config" <<CONF
ListenAddress 127.0.0.1
PasswordAuthentication yes
PubkeyAuthentication yes
AuthorizedKeysFile $work/home/.ssh/authorized_keys
KbdInteractiveAuthentication no
UsePAM no
AllowTcpForwarding yes
StrictModes no
PidFile none
CONF
sshd_port=$(free_port)
unshare -m --propagation private sh -c "mount --bind $work/passwd /etc/passwd && mount --bind $work/shadow /etc/shadow \
  && mount -t tmpfs tmpfs /run && mkdir -m 755 /run/sshd && exec /usr/sbin/sshd -D -e -f $work/sshd_config \
  -p $sshd_port -h $work/hostkey" >"$work/sshd.log" 2>&1 & pids+=($!)
wait_port "$sshd_port" || { echo "sshd did not start"; cat "$work/sshd.log"; exit 1; }

theirs_port=$(free_port)
ssh -N -D "127.0.0.1:$theirs_port" -i "$work/clientkey" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
  -o BatchMode=yes -p "$sshd_port" "$user@127.0.0.1" >"$work/ssh.log" 2>&1 & pids+=($!)

ours_port=$(free_port)
cat > "$work/ours.json" <<JSON
{"outbound":{"type":"ssh","server":"127.0.0.1","port":$sshd_port,"uuid":"$user","password":"$password",
  "hostKey":"$fingerprint"},
 "route":{"rules":[{"type":"final","action":"proxy"}]},"localProxy":{"port":$ours_port}}
JSON
start_serve "$work/ours.json" "$work/serve.log"
wait_ports $theirs_port $ours_port

set_download "$web_port"
ours=$(measure "$ours_port")
theirs=$(measure "$theirs_port")
printf 'size %d MiB, best of %d\n' "$size_mib" "$runs"
printf '%-8s %12s %14s %7s\n' path "ours MiB/s" "OpenSSH MiB/s" ratio
printf '%-8s %12s %14s %7s\n' SSH "$(rate "$ours")" "$(rate "$theirs")" "$(ratio "$ours" "$theirs")"
