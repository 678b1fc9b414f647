# Sourced by the namespace labs: their checks of the machine, namespaces with
# loopback up, a work folder and the clean-up that leaves nothing behind.

skip() { echo "SKIP: $*"; exit 77; }

# lab_require TOOL...: root, every tool and /dev/net/tun, or the lab is skipped.
lab_require() {
  [ "$(id -u)" -eq 0 ] || skip "needs root"
  local t
  for t in "$@"; do command -v "$t" >/dev/null 2>&1 || skip "missing $t"; done
  [ -c /dev/net/tun ] || skip "no /dev/net/tun"
}

# lab_begin WORK_PREFIX NAMESPACE...: WORK is a new folder under /tmp, each
# namespace is made afresh with loopback up, and at exit every process in
# PIDS is ended, the namespaces and their /etc/netns folders are removed, and
# WORK with them.
lab_begin() {
  WORK=$(mktemp -d "/tmp/$1.XXXXXX")
  shift
  LAB_NAMESPACES=("$@")
  PIDS=()
  trap lab_cleanup EXIT INT TERM
  local n
  for n in "$@"; do
    ip netns del "$n" 2>/dev/null
    ip netns add "$n" || skip "cannot create namespaces"
    ip -n "$n" link set lo up
  done
}

lab_cleanup() {
  local p n
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  sleep 0.3
  for p in "${PIDS[@]}"; do kill -9 "$p" 2>/dev/null; done
  for n in "${LAB_NAMESPACES[@]}"; do
    ip netns del "$n" 2>/dev/null
    rm -rf "/etc/netns/$n"
  done
  rm -rf "$WORK"
}
