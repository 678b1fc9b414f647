#!/usr/bin/env bash
# Checks that the Run command's install step (install-deps.sh --run) brings
# in no service on a clean Debian 12: a minimal debootstrap into a scratch
# folder, chrooted in a mount and PID namespace of its own (so nothing it
# starts outlives it), runs install-deps.sh --run, then lists every unit and
# init script of the packages it installed and every service it enabled.
# Root; downloads from the Debian mirror; takes some minutes.
#
#   scripts/check-run-deps.sh [ROOT]   (default: a new folder under /tmp)
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
mirror="${VINDLE_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
[ "$(id -u)" = 0 ] || { echo "check-run-deps.sh: run as root (debootstrap, chroot)" >&2; exit 2; }
command -v debootstrap >/dev/null || { echo "check-run-deps.sh: needs debootstrap" >&2; exit 2; }
root="${1:-$(mktemp -d /tmp/vindle-run-deps.XXXXXX)}"

if [ ! -x "$root/bin/bash" ]; then
  unshare -m --propagation private debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
    { tail -20 "$root.debootstrap.log"; exit 1; }
fi
mkdir -p "$root/src"
cp -r "$repo/scripts" "$root/src/"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

inside() {
  unshare -m -p -f --propagation private sh -c 'mount -t proc proc "$1/proc" && shift && exec chroot "$@"' \
    sh "$root" "$root" "$@"
}
listing='dpkg-query -W -f="\${Package}\n" | sort'
links='find /etc/systemd /etc/rc2.d /etc/rc3.d /etc/rcS.d -type l 2>/dev/null | sort'
inside /bin/bash -c "$listing >/tmp/packages.before; $links >/tmp/enabled.before"
inside /bin/bash -c "cd /src && ./scripts/install-deps.sh --run" >"$root.install.log" 2>&1 ||
  { tail -30 "$root.install.log"; exit 1; }
inside /bin/bash -c "$listing >/tmp/packages.after; $links >/tmp/enabled.after"

mapfile -t added < <(comm -13 "$root/tmp/packages.before" "$root/tmp/packages.after")
echo "install-deps.sh --run installed ${#added[@]} packages"
units=$(for p in "${added[@]}"; do
  inside dpkg-query -L "$p" 2>/dev/null |
    grep -E '^(/usr)?/lib/systemd/(system|user)/[^/]+\.(service|socket)$|^/etc/init.d/.' | sed "s|^|$p: |" || true
done)
enabled=$(comm -13 "$root/tmp/enabled.before" "$root/tmp/enabled.after")
echo "units and init scripts they ship:"
echo "${units:-  (none)}"
echo "services enabled by the install:"
echo "${enabled:-  (none)}"
# x11-common's init script only makes /tmp/.X11-unix; procps's applies sysctl
# settings at boot. Anything else is a service the Run command must not bring.
unexpected=$(printf '%s\n' "$units" | grep -v -E '^(x11-common|procps): /etc/init.d/' | grep . || true)
if [ -n "$unexpected" ]; then
  echo "FAIL: the Run command's packages ship services:"
  echo "$unexpected"
  exit 1
fi
echo "PASS: no service comes with the Run command's packages"
