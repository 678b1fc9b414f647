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

# A free TCP port on loopback.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# FILE PATTERN: waits up to 10 s for the pattern to show in FILE.
wait_line() {
  for _ in $(seq 100); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  cat "$1"; echo "FAIL: no '$2' in $1"; exit 1
}
