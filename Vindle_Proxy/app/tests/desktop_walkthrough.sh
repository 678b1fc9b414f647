#!/usr/bin/env bash
# The screens walked under Xvfb with openbox as the window manager, grabbed
# at each step into OUT (default: a folder of this run, removed after), once
# at the normal scale and once at twice that (OUT/2x), as on a HiDPI screen.
# Usage: desktop_walkthrough.sh WALKTHROUGH_BINARY [OUT]
set -u
walk=${1:?walkthrough binary}
out=${2:-}
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is needed"; exit 0; }
command -v openbox >/dev/null || { echo "SKIP: openbox is needed"; exit 0; }

run=$(mktemp -d /tmp/vindle-walkthrough.XXXXXX)
[ -n "$out" ] || out=$run/shots
mkdir -p "$out" "$run/runtime" "$run/home"
chmod 700 "$run/runtime"
trap 'kill "${wm:-}" "${xvfb:-}" 2>/dev/null; wait 2>/dev/null; rm -rf "$run"' EXIT
export HOME=$run/home XDG_RUNTIME_DIR=$run/runtime XDG_CONFIG_HOME=$run/home/.config

# A free display number, taken by Xvfb itself (-displayfd).
exec 3>"$run/display"
Xvfb -displayfd 3 -screen 0 3840x2160x24 -nolisten tcp >"$run/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 300); do [ -s "$run/display" ] && break; sleep 0.1; done
[ -s "$run/display" ] || { echo "FAIL: Xvfb did not start"; cat "$run/xvfb.log"; exit 1; }
export DISPLAY=:$(head -1 "$run/display")
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
openbox --sm-disable >"$run/openbox.log" 2>&1 &
wm=$!
# The window manager is up once it names itself on the root window.
for _ in $(seq 300); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

for scale in 1 2; do
  shots=$out
  [ "$scale" = 1 ] || shots=$out/${scale}x
  mkdir -p "$shots"
  QT_SCALE_FACTOR=$scale timeout 600 "$walk" --out "$shots"
  status=$?
  [ "$status" = 0 ] || { echo "FAIL: the walkthrough at scale $scale exited $status"; exit 1; }
  ls "$shots"/*.png >/dev/null 2>&1 || { echo "FAIL: no screenshots at scale $scale"; exit 1; }
  echo "ok at scale $scale ($(ls "$shots"/*.png | wc -l) screenshots in $shots)"
done
