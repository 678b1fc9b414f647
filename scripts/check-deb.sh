#!/usr/bin/env bash
# Installs the Debian package on a clean Debian 12 (a minimal debootstrap,
# chrooted in a mount and PID namespace of its own) the way a person would,
# `apt install ./vindleproxy_*.deb`, then checks that the programs run, that
# the unit passes systemd-analyze (verify, and an exposure of at most 3.0),
# that the service user and the shared directory are there, and that `apt
# remove` leaves no unit enabled and no helper running.
# Root; downloads from the Debian mirror; takes some minutes.
#
#   scripts/check-deb.sh PACKAGE.deb [ROOT]   (default ROOT: a new folder under /tmp)
set -euo pipefail

deb=$(realpath "${1:?usage: check-deb.sh PACKAGE.deb [ROOT]}")
mirror="${VINDLE_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
[ "$(id -u)" = 0 ] || { echo "check-deb.sh: run as root (debootstrap, chroot)" >&2; exit 2; }
root="${2:-$(mktemp -d /tmp/vindle-deb.XXXXXX)}"
if [ ! -x "$root/bin/bash" ]; then
  command -v debootstrap >/dev/null || { echo "check-deb.sh: needs debootstrap" >&2; exit 2; }
  unshare -m --propagation private debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
    { tail -20 "$root.debootstrap.log"; exit 1; }
fi
cp "$deb" "$root/tmp/"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
name=$(basename "$deb")

inside() {
  unshare -m -p -f --propagation private sh -c 'mount -t proc proc "$1/proc" && shift && exec chroot "$@"' \
    sh "$root" "$root" "$@"
}
fail() { echo "FAIL: $*"; exit 1; }

inside /bin/bash -c "export DEBIAN_FRONTEND=noninteractive; apt-get update -q && apt-get install -y -q ./tmp/$name" \
  >"$root.install.log" 2>&1 || { tail -30 "$root.install.log"; fail "apt install ./$name"; }
echo "installed: $(grep -c '^Setting up' "$root.install.log") packages set up"
inside /usr/bin/vindleproxy --version || fail "vindleproxy --version"
inside /usr/bin/vindleproxy-app --version || fail "vindleproxy-app --version"
inside /usr/bin/vindleproxy servers list >/dev/null 2>&1 || fail "vindleproxy servers list"
inside /bin/sh -c 'getent passwd vindleproxy && getent group vindleproxy' >/dev/null || fail "no service user"
[ "$(stat -c '%a %U %G' "$root/var/lib/vindleproxy")" = "2770 root vindleproxy" ] ||
  fail "the shared directory is $(stat -c '%a %U %G' "$root/var/lib/vindleproxy")"
inside /bin/sh -c 'cd /usr/lib/systemd/system && systemd-analyze verify ./vindleproxy-tunnel.service' ||
  fail "systemd-analyze verify"
inside /bin/sh -c 'cd /usr/lib/systemd/system && systemd-analyze security --offline=yes ./vindleproxy-tunnel.service' |
  tail -1 | tee "$root.security.log"
exposure=$(sed -n 's/.*: \([0-9.]*\) .*/\1/p' "$root.security.log")
awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 3.0) }' || fail "the unit's exposure is '$exposure'"

# Enabled as `helper install` would, then removed with the package.
inside systemctl enable vindleproxy-tunnel.service >/dev/null 2>&1 || true
inside /bin/bash -c "DEBIAN_FRONTEND=noninteractive apt-get remove -y -q vindleproxy" >"$root.remove.log" 2>&1 ||
  { tail -20 "$root.remove.log"; fail "apt remove"; }
if find "$root/etc/systemd/system" -name 'vindleproxy-tunnel.service' | grep -q .; then
  fail "the unit is still enabled: $(find "$root/etc/systemd/system" -name 'vindleproxy-tunnel.service')"
fi
[ ! -e "$root/usr/libexec/vindleproxy/vindleproxy-tunnel" ] || fail "the helper is still installed"
echo "PASS: the package installs, runs, passes systemd-analyze and leaves no unit behind"
