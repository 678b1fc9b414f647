# Sourced by the desktop program's end-to-end scripts.
#
# app_namespace_enter INNER_VARIABLE SCRIPT [ARGS...]
# As root, re-runs SCRIPT with ARGS in mount and network namespaces of its own
# (INNER_VARIABLE marks the inner run). Inside, the program runs with its real
# defaults: /run, /var/lib/vindleproxy and /etc/resolv.conf are private, and
# the tunnel helper it starts can reach no network of this machine. Without
# root it sets the switches that keep everything in this run's folders (the
# helper cannot be started then). Leaves `private_resolv` (as root) or
# VINDLE_PROXY_INSTALL_DIRECTORY (without root) for the caller to remove.
app_namespace_enter() {
  local inner=$1
  shift
  if [ "$(id -u)" = 0 ] && [ -z "${!inner:-}" ]; then
    command -v unshare >/dev/null || { echo "unshare is needed as root"; exit 1; }
    export "$inner=1"
    exec unshare -m -n --propagation private "$@"
  fi
  if [ -n "${!inner:-}" ]; then
    app_namespace_inner=1
    ip link set lo up 2>/dev/null
    mount -t tmpfs tmpfs /run || exit 1
    local shared_mount=/var/lib
    [ -d /var/lib/vindleproxy ] && shared_mount=/var/lib/vindleproxy
    mount -t tmpfs tmpfs "$shared_mount" || exit 1
    private_resolv=$(mktemp /tmp/vindle-e2e-resolv.XXXXXX)
    echo "nameserver 192.0.2.53" >"$private_resolv"
    mount --bind "$private_resolv" /etc/resolv.conf || exit 1
  else
    export VINDLE_PROXY_INSTALL_DIRECTORY=$(mktemp -d /tmp/vindle-e2e-shared.XXXXXX)
    export VINDLE_PROXY_CONTROL_SOCKET=$VINDLE_PROXY_INSTALL_DIRECTORY/control.sock
  fi
}

# Ends whatever still runs in this run's network namespace (the helper the
# program started detaches from it), found by namespace, never by name. Does
# nothing outside the namespaces app_namespace_enter made.
app_namespace_end_processes() {
  [ -n "${app_namespace_inner:-}" ] || return 0
  local ours p
  ours=$(readlink /proc/$$/ns/net)
  for p in /proc/[0-9]*; do
    p=${p#/proc/}
    [ "$p" = $$ ] && continue
    [ "$(readlink "/proc/$p/ns/net" 2>/dev/null)" = "$ours" ] && kill -KILL "$p" 2>/dev/null
  done
}
