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
    # All of /var/lib, even where the machine has a /var/lib/vindleproxy: a
    # mount over that folder alone goes away here when someone removes the
    # folder there, and the program would then write the machine's.
    mount -t tmpfs tmpfs /var/lib || exit 1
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

# Sets up $run, a new folder /tmp/vindle-NAME.XXXXXX the program's users may
# read, and $pids, the empty list of the processes app_cleanup stops.
app_open_run() {
  run=$(mktemp -d "/tmp/vindle-$1.XXXXXX")
  chmod 755 "$run"
  pids=()
}

# Ends the processes whose ids are in the caller's `pids` array, then
# whatever the program left in the namespace, and removes the run folder $1
# with the files app_namespace_enter made.
app_cleanup() {
  local run=$1 p
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  app_namespace_end_processes  # the helper the program started
  rm -rf "$run" ${private_resolv:+"$private_resolv"}
  [ -n "${VINDLE_PROXY_INSTALL_DIRECTORY:-}" ] && rm -rf "$VINDLE_PROXY_INSTALL_DIRECTORY"
  return 0
}

# Waits up to $1 seconds for the command in the other arguments to succeed.
app_wait_for() {
  local limit=$1
  shift
  local deadline=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.1
  done
}

# app_start_nginx RUN PORT HTTP_LINES SERVER_LINES: nginx on 127.0.0.1:PORT
# serving RUN/www, its pid, logs and temporary files in RUN; HTTP_LINES go
# into its http block, SERVER_LINES into its server block. False when it did
# not start (its words in RUN/nginx-start.log).
app_start_nginx() {
  local run=$1 port=$2 http_lines=$3 server_lines=$4
  mkdir -p "$run/tmp"
  cat >"$run/nginx.conf" <<NGINX
daemon on;
pid $run/nginx.pid;
error_log $run/nginx-error.log;
events {}
http {
$http_lines
  client_body_temp_path $run/tmp;
  proxy_temp_path $run/tmp;
  fastcgi_temp_path $run/tmp;
  uwsgi_temp_path $run/tmp;
  scgi_temp_path $run/tmp;
  server {
    listen 127.0.0.1:$port;
    root $run/www;
$server_lines
  }
}
NGINX
  nginx -c "$run/nginx.conf" -p "$run" 2>"$run/nginx-start.log"
}

# Starts Xvfb on a free display, logging to $1, and exports DISPLAY; its pid
# goes into the caller's `pids` array. False without one. Xvfb takes the
# number itself (-displayfd: its lock file is made atomically), so tests that
# start side by side never share a display.
app_start_display() {
  app_start_xvfb "$1" 1280x900x24
}

# app_start_xvfb LOG SCREEN: Xvfb with that screen (WIDTHxHEIGHTxDEPTH) on the
# display it picks; exports DISPLAY once it accepts clients.
app_start_xvfb() {
  local log=$1 screen=$2 number=$1.display attempt pid
  # Started again when it ended before saying its display: while many
  # servers start at once, its keymap compile can fail ("XKB: Failed to
  # compile keymap") and the server exits at once.
  for attempt in 1 2 3; do
    : >"$number"
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$number" >"$log" 2>&1 &
    pid=$!
    if app_wait_for 60 app_xvfb_settled "$number" "$pid" && [ -s "$number" ]; then
      pids+=("$pid")
      export DISPLAY=:$(head -1 "$number")
      return 0
    fi
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    sleep 1
  done
  return 1
}

# True once the Xvfb of process $2 has written its display number to $1, or
# has ended.
app_xvfb_settled() { [ -s "$1" ] || ! kill -0 "$2" 2>/dev/null; }

# Whether a window named like $1 (a regular expression) is shown.
app_window_visible() { xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }

# Presses Escape in the window named like $1 (focused first: no window
# manager runs here); true once it is gone.
app_dismiss() {
  local id
  id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
  [ -z "$id" ] && return 0
  xdotool windowfocus --sync "$id" 2>/dev/null
  xdotool key Escape 2>/dev/null
  ! app_window_visible "$1"
}

# After the program started with the shared folder $1: waits for the
# start-up connection check to end (without a helper beside the build it ends
# in the "Can't Connect" alert; the sheet of new features comes up once) and
# closes both with Escape. False when something stayed.
app_settle_start() {
  local shared=$1
  # The check has ended once the controller has its tunnel manager.
  app_wait_for 120 grep -Eqs "VPNController: (created new|using existing) manager" "$shared/vpn.log" || return 1
  app_wait_for 20 app_window_visible "Can.*t Connect" && { app_wait_for 20 app_dismiss "Can.*t Connect" || return 1; }
  app_wait_for 10 app_window_visible "What.s New" && { app_wait_for 20 app_dismiss "What.s New" || return 1; }
  if app_window_visible "Can.*t Connect"; then app_wait_for 20 app_dismiss "Can.*t Connect" || return 1; fi
  return 0
}
