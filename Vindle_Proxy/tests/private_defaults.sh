# Sourced by the serve scripts that run the program with its real defaults.
# private_defaults TAG SCRIPT ARGS...: outside, runs SCRIPT ARGS again as root
# in mount and network namespaces of its own (exits 77, skipped, when it
# cannot); inside, mounts fresh private copies of the places the program reads
# and writes by default (home, /var/lib), brings loopback up and sets $work to
# a private scratch folder. The machine's configuration and ports stay
# untouched.
private_defaults() {
  local tag=$1
  shift
  if [ "${VINDLE_SERVE_INNER:-}" != 1 ]; then
    [ "$(id -u)" = 0 ] || { echo "needs root"; exit 77; }
    unshare -m -n true 2>/dev/null || { echo "no namespaces"; exit 77; }
    exec env VINDLE_SERVE_INNER=1 unshare -m -n --propagation private "$@"
  fi
  home=${HOME:-/root}
  mount -t tmpfs "vindle-$tag-home" "$home"
  mount -t tmpfs "vindle-$tag-lib" /var/lib
  unset XDG_CONFIG_HOME XDG_RUNTIME_DIR VINDLE_PROXY_INSTALL_DIRECTORY
  ip link set lo up
  work=$(mktemp -d)
  mount -t tmpfs "vindle-$tag-work" "$work"
}
