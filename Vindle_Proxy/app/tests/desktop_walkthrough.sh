#!/usr/bin/env bash
# The screens walked under Xvfb with openbox as the window manager and an
# XEmbed tray (trayer, in the top right corner, when installed), grabbed at
# each step into OUT (default: a folder of this run, removed after), once at
# the normal scale and once at twice that (OUT/2x), as on a HiDPI screen.
# Usage: desktop_walkthrough.sh WALKTHROUGH_BINARY [OUT]
set -u
walk=${1:?walkthrough binary}
out=${2:-}
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is needed"; exit 0; }
command -v openbox >/dev/null || { echo "SKIP: openbox is needed"; exit 0; }

here=$(cd "$(dirname "$0")" && pwd)
. "$here/app_namespace.sh"
. "$here/desktop_walk.sh"

run=$(mktemp -d /tmp/vindle-walkthrough.XXXXXX)
[ -n "$out" ] || out=$run/shots
mkdir -p "$out" "$run/runtime" "$run/home"
chmod 700 "$run/runtime"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$run"' EXIT
export HOME=$run/home XDG_RUNTIME_DIR=$run/runtime XDG_CONFIG_HOME=$run/home/.config
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
walk_display 3840 2160 "$run/xvfb.log" || { echo "FAIL: no display with openbox"; exit 1; }
# The tray, on a white panel so the icon's own colours show; the program
# docks in it by XEmbed (no status-notifier host on this session).
unset DBUS_SESSION_BUS_ADDRESS
if command -v trayer >/dev/null; then
  trayer --edge top --align right --widthtype pixel --width 160 --heighttype pixel --height 32 \
    --SetDockType true --SetPartialStrut true --transparent true --alpha 0 --tint 0xffffff \
    >"$run/trayer.log" 2>&1 &
  pids+=($!)
  tray_up() { timeout 5 xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1 &&
    timeout 5 xdotool search --name '^panel$' >/dev/null 2>&1; }
  app_wait_for 30 tray_up || { echo "FAIL: trayer did not start: $(tail -5 "$run/trayer.log")"; exit 1; }
  export VINDLE_WALK_TRAY=1
else
  echo "trayer is not installed: the tray icon is not walked"
fi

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
