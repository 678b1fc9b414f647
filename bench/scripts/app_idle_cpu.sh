#!/usr/bin/env bash
# Idle CPU of the desktop program while connected: the dashboard on screen
# (Xvfb), the tunnel up through the real helper and ss-server, the cards
# sampling once a second, no traffic. Reports the program's CPU time over a
# window as a percentage of one core. Everything runs in network namespaces
# of this script (named with its process id) and in folders of this run; the
# machine's own configuration is never touched.
# Usage: app_idle_cpu.sh [BUILD_DIR] [SECONDS]   (as root)
# Optional: VINDLE_BENCH_DISPLAY (X display number), VINDLE_BENCH_SHOT (a PNG
# of the screen after the window), VINDLE_BENCH_PROFILE (perf data file),
# VINDLE_BENCH_THREADS (each thread's share and wake-ups).
set -eu
build=$(readlink -f "${1:-build-release}")
seconds=${2:-30}
app=$build/bin/vindleproxy-app
cli=$build/bin/vindleproxy
for tool in "$app" "$cli" /usr/bin/ss-server /usr/bin/Xvfb /usr/bin/xdotool; do
  [ -x "$tool" ] || { echo "needs $tool"; exit 1; }
done
[ "$(id -u)" = 0 ] || { echo "needs root (network namespaces, the helper)"; exit 1; }

ns=vindle-idle-$$
far=$ns-far
work=$(mktemp -d /tmp/vindle-idle.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  for n in "$ns" "$far"; do
    for p in $(ip netns pids "$n" 2>/dev/null); do kill -KILL "$p" 2>/dev/null || true; done
    ip netns del "$n" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$ns"
ip netns add "$far"
ip -n "$ns" link set lo up
ip link add vc0 netns "$ns" type veth peer name vs0 netns "$far"
ip -n "$ns" addr add 203.0.113.2/24 dev vc0
ip -n "$ns" link set vc0 up
ip -n "$ns" route add default via 203.0.113.1
ip -n "$far" link set lo up
ip -n "$far" addr add 203.0.113.1/24 dev vs0
ip -n "$far" link set vs0 up
ip netns exec "$far" ss-server -s 203.0.113.1 -p 8388 -k bench-secret -m chacha20-ietf-poly1305 -u \
  >"$work/ss.log" 2>&1 &
pids+=($!)

mkdir -p "$work/shared" "$work/config" "$work/runtime" "$work/home"
chmod 700 "$work/runtime"
echo "nameserver 192.0.2.53" >"$work/resolv.conf"
env=(env HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
  VINDLE_PROXY_INSTALL_DIRECTORY="$work/shared" VINDLE_PROXY_CONTROL_SOCKET="$work/ctl/control.sock"
  VINDLE_PROXY_HELPER_STATE_DIR="$work/state" VINDLE_PROXY_HELPER_RESOLV_CONF="$work/resolv.conf"
  VINDLE_PROXY_HEALTH_PROBE_URLS=http://203.0.113.1:9/none)
secret=$(printf %s chacha20-ietf-poly1305:bench-secret | base64 -w0)
ip netns exec "$ns" "${env[@]}" "$cli" link import "ss://$secret@203.0.113.1:8388#bench" >/dev/null

# VINDLE_BENCH_DISPLAY picks the X display number (on a shared machine, one
# set aside for this run); without it the X server takes a free one.
if [ -n "${VINDLE_BENCH_DISPLAY:-}" ]; then
  ip netns exec "$ns" Xvfb ":$VINDLE_BENCH_DISPLAY" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  display=:$VINDLE_BENCH_DISPLAY
  for _ in $(seq 100); do [ -S "/tmp/.X11-unix/X$VINDLE_BENCH_DISPLAY" ] && break; sleep 0.1; done
else
  ip netns exec "$ns" Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.out" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do grep -q '[0-9]' "$work/xvfb.out" && break; sleep 0.1; done
  display=:$(tr -dc 0-9 <"$work/xvfb.out")
fi
x11=(ip netns exec "$ns" env DISPLAY="$display" xdotool)

ip netns exec "$ns" "${env[@]}" DISPLAY="$display" "$app" --print-status --print-dashboard -uitest-skip-onboarding \
  >"$work/app.out" 2>"$work/app.err" &
pids+=($!)
for _ in $(seq 300); do grep -q "dashboard: button" "$work/app.out" && break; sleep 0.1; done
read -r x y window <<<"$(sed -n 's/^dashboard: button \([0-9]*\) \([0-9]*\) in window \([0-9]*\)$/\1 \2 \3/p' "$work/app.out" | tail -1)"
[ -n "${window:-}" ] || { echo "the dashboard never showed"; cat "$work/app.err"; exit 1; }
for _ in $(seq 50); do
  [ -z "$("${x11[@]}" search --onlyvisible --name "What.s New" 2>/dev/null)" ] && break
  "${x11[@]}" key Escape; sleep 0.2
done
for _ in $(seq 100); do grep -q "created new manager" "$work/shared/vpn.log" 2>/dev/null && break; sleep 0.1; done
sleep 1
"${x11[@]}" mousemove --window "$window" "$x" "$y" click 1
for _ in $(seq 300); do grep -q "status: Connected" "$work/app.out" && break; sleep 0.1; done
grep -q "status: Connected" "$work/app.out" || { echo "did not connect"; tail "$work/shared/vpn.log"; exit 1; }
# A window tall enough, scrolled down, so that the speed panel's traffic wave
# (which drifts while connected) is on screen.
"${x11[@]}" windowmove "$window" 0 0 windowsize "$window" 1100 1000
sleep 1
"${x11[@]}" mousemove --window "$window" 600 500 click 5 click 5 click 5 click 5 click 5 click 5 click 5 click 5
sleep 5  # the health check and the first samples settle

pid=$(for p in $(ip netns pids "$ns"); do
  [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = "$(readlink -f "$app")" ] && echo "$p"
done | head -1)
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
# Per thread: name, CPU ticks and voluntary context switches (wake-ups).
threads() {
  for t in /proc/"$pid"/task/*; do
    printf '%s %s %s %s\n' "${t##*/}" "$(tr ' ' _ <"$t/comm" 2>/dev/null)" \
      "$(awk '{print $14 + $15}' "$t/stat" 2>/dev/null)" \
      "$(awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status" 2>/dev/null)"
  done | sort
}
hz=$(getconf CLK_TCK)
[ -n "${VINDLE_BENCH_THREADS:-}" ] && threads >"$work/threads.before"
before=$(ticks)
start=$(date +%s.%N)
sleep "$seconds"
after=$(ticks)
end=$(date +%s.%N)
if [ -n "${VINDLE_BENCH_THREADS:-}" ]; then  # where the time and the wake-ups went
  threads >"$work/threads.after"
  join "$work/threads.before" "$work/threads.after" |
    awk -v s="$seconds" '$6 - $3 > 0 || $7 - $4 > s {printf "thread %s: %d ticks, %.1f wake-ups a second\n", $2, $6 - $3, ($7 - $4) / s}'
fi
if [ -n "${VINDLE_BENCH_SHOT:-}" ]; then  # a picture of the screen as measured
  ip netns exec "$ns" env DISPLAY="$display" import -window root "$VINDLE_BENCH_SHOT" 2>/dev/null || true
fi
if [ -n "${VINDLE_BENCH_PROFILE:-}" ]; then
  perf record -g -o "$VINDLE_BENCH_PROFILE" -p "$pid" -- sleep 5 >/dev/null 2>&1 || true
fi
samples=$(grep -c "^dashboard: connected=1" "$work/app.out" || true)
echo "idle CPU while connected: $(echo "scale=2; ($after - $before) * 100 / $hz / ($end - $start)" | bc) % of one core" \
  "over ${seconds} s ($(basename "$build"))"
grep -q "status: Connected" "$work/app.out" && echo "still connected; dashboard lines while connected: $samples"
