#!/usr/bin/env bash
# The real program walked as a new user meets it, under Xvfb with openbox and
# a status-notifier host on a private session bus, with its real defaults in
# a throw-away HOME (as root in mount and network namespaces of the test's
# own): the onboarding (a bad and a good pasted link, then its pages), each
# entry of the sidebar, Cancel on the nearby receive page, the settings window (Ctrl+,) where the theme is
# switched to dark, each sidebar entry again in dark, and the tray menu's
# Quit. Once on a 1440x900 screen and once on a 980x640 one; every step is a
# screenshot in OUT/<size>/ for people to look at. Then, where trayer is
# installed, the program once more on a desktop whose tray is an XEmbed one
# (no status-notifier host): its icon must show in that tray (OUT/xembed/).
# Usage: program_walk.sh APP_BINARY [OUT]
set -u
app=${1:?app binary}
out=${2:-}

for tool in Xvfb openbox xdotool import xprop dbus-daemon gdbus; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
/usr/bin/python3 -c 'import dbus, gi' 2>/dev/null || { echo "SKIP: python3-dbus and python3-gi are needed"; exit 77; }

here=$(dirname "$(readlink -f "$0")")
. "$here/app_namespace.sh"
app_namespace_enter VINDLE_PROGRAM_WALK_INNER "$0" "$@"
. "$here/desktop_walk.sh"

app_open_run program-walk
trap 'app_cleanup "$run"' EXIT
folder=
fail() {
  echo "FAIL: $*"
  walk_failure_report "$folder" "${walk_out:-}" 40
  exit 1
}
walk_fresh_folder "$out"
walk_plain_session

step=0
shot() {
  step=$((step + 1))
  walk_shot "$folder" "$(printf %02d "$step")-$1"
}
# Each entry of the sidebar (its section headings too), a screenshot each.
sidebar_tour() {
  local theme=$1 row text
  while read -r row text; do
    walk_click_item sidebar "$text"
    shot "$theme-sidebar-$(tr -c 'A-Za-z0-9\n' '-' <<<"$text")"
  done < <(grep -E '^item: sidebar ' "$walk_out" | sed -E 's/^item: sidebar ([0-9]+) [0-9]+ [0-9]+ in window [0-9]+ (.*)$/\1 \2/' |
    sort -n -u -k1,1)
}
# The window id of the main window.
main_window() { walk_window "Vindle Proxy"; }

walk() {
  local width=$1 height=$2
  local at=$run/${width}x$height
  folder=${out:+$out/${width}x$height}
  [ -n "$folder" ] && mkdir -p "$folder"
  step=0
  mkdir -p "$at/home" "$at/runtime"
  chmod 700 "$at/runtime"
  export HOME=$at/home XDG_RUNTIME_DIR=$at/runtime XDG_CONFIG_HOME=$at/home/.config
  export XDG_DATA_HOME=$at/home/.local/share
  walk_display "$width" "$height" "$at/xvfb.log" || fail "no display with openbox"
  dbus-daemon --session --fork --nopidfile --print-address=4 --print-pid=5 4>"$at/bus" 5>"$at/bus.pid" ||
    fail "no session bus"
  pids+=($(cat "$at/bus.pid"))
  export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$at/bus")
  /usr/bin/python3 "$here/tray_host.py" serve "$at/tray-items" >"$at/tray.log" 2>&1 &
  pids+=($!)
  host_up() {
    gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
      -m org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher 2>/dev/null | grep -q true
  }
  app_wait_for 60 host_up || fail "the tray host did not start"

  walk_out=$at/out
  VINDLE_PROXY_PRINT_WIDGETS=1 "$app" --print-status >"$walk_out" 2>"$walk_out.err" &
  local program=$!
  pids+=($program)
  app_wait_for 240 grep -q "^status: " "$walk_out" || fail "the program did not start"
  # A first start greets with the onboarding: a failed start-up check (no
  # helper installed) is alerted once the onboarding is over.
  walk_no_alert || fail "an alert covers the onboarding"

  # Onboarding: its first page, a bad then a good pasted link, its pages.
  walk_click onboardingMain
  app_wait_for 60 walk_shown pasteServerLink || fail "no second onboarding page"
  shot onboarding-add-first-server
  walk_click pasteServerLink
  walk_click onboardingLink
  walk_type "vmess://not-a-link"
  walk_keys Return
  # Refused: a toast says why, the link stays in the field for correcting.
  app_wait_for 60 walk_shown toastTitle || fail "a bad link shows no message"
  shot onboarding-bad-link
  walk_said "missing its user ID" || fail "the message does not say what is wrong with the link"
  walk_click onboardingLink
  walk_keys ctrl+a
  walk_type "ss://YWVzLTI1Ni1nY206cGFzcw@127.0.0.1:8388#Walk-01"
  walk_keys Return
  # Nothing answers on loopback: the reachability check asks; "Add Anyway"
  # (the default button) stores it and the onboarding moves on.
  app_wait_for 120 walk_has_window "Couldn.t Connect" || fail "a good link was not tested"
  shot onboarding-good-link-unreachable
  local ask
  ask=$(walk_window "Couldn.t Connect")
  xdotool windowactivate --sync "$ask" 2>/dev/null || xdotool windowfocus --sync "$ask"
  walk_keys Return
  app_wait_for 60 sh -c "! xdotool search --onlyvisible --name 'Couldn.t Connect' >/dev/null 2>&1" || fail "the question stayed"
  walk_settle
  shot onboarding-after-good-link
  local page
  for page in 3 4 5 6; do
    walk_shown onboarding || break
    walk_click onboardingMain
    walk_settle
    walk_shown onboarding && shot "onboarding-page-$page"
  done
  # The start-up alert may come up over the main window before it took a click.
  app_wait_for 60 walk_sidebar_or_alert
  walk_dismiss_alert
  app_wait_for 60 walk_shown sidebar || fail "the main window did not come after the onboarding"
  walk_settle
  walk_has_window "Can.t Connect" && shot start-up-alert
  walk_dismiss_alert
  shot main-window

  # Each sidebar entry in light.
  sidebar_tour light

  # Receiving from a nearby device, from the server list's add sheet:
  # Cancel goes back to the list and the window stays.
  walk_click_item sidebar "Servers"
  walk_click addButton
  walk_click receiveNearby
  app_wait_for 60 walk_shown nearbyBottom || fail "the nearby receive page did not open"
  shot nearby-receive
  walk_click nearbyBottom
  nearby_left() { ! walk_shown nearbyBottom && walk_shown addButton; }
  app_wait_for 60 nearby_left || fail "Cancel on the nearby receive page did not go back to the server list"
  main_window >/dev/null || fail "Cancel on the nearby receive page closed the window"
  shot nearby-cancelled

  # The settings window: Ctrl+, from the main window, theme switched to dark.
  local id
  id=$(main_window) || fail "no main window"
  xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus --sync "$id"
  walk_keys ctrl+comma
  app_wait_for 60 walk_has_window "Settings" || fail "Ctrl+, opened no settings window"
  shot settings-window
  walk_click appearanceMode
  walk_settle
  walk_keys End Return
  walk_settle
  shot settings-window-dark
  id=$(walk_window "Settings")
  xdotool windowactivate --sync "$id" 2>/dev/null
  walk_keys Escape
  walk_settle

  # Each sidebar entry in dark.
  sidebar_tour dark

  # The tray item names its icon in the icon theme (a host draws it in its
  # own theme), a picture beside it; then its menu's entries, and Quit ends
  # the program.
  if [ -s "$at/tray-items" ]; then
    /usr/bin/python3 "$here/tray_host.py" icon "$at/tray-items" >"$at/tray-icon" 2>&1 ||
      fail "the tray item names no icon: $(cat "$at/tray-icon")"
    grep -qx "icon name: vindleproxy-disconnected" "$at/tray-icon" ||
      fail "the tray item's icon is not the theme's: $(cat "$at/tray-icon")"
    sed 's/^/  /' "$at/tray-icon"
    /usr/bin/python3 "$here/tray_host.py" click "$at/tray-items" Quit >"$at/tray-menu" 2>&1 ||
      fail "the tray menu has no Quit: $(cat "$at/tray-menu")"
    sed 's/^/  /' "$at/tray-menu"
    app_wait_for 60 sh -c "! kill -0 $program 2>/dev/null" || fail "Quit in the tray menu did not end the program"
  else
    echo "no tray item registered; the program is ended"
    kill -TERM "$program"
  fi
  wait "$program" 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  pids=()
}

# The icon docked in trayer, top right on a white panel: the picture of the
# panel holds the icon's grey disc.
xembed_tray() {
  local at=$run/xembed
  folder=${out:+$out/xembed}
  [ -n "$folder" ] && mkdir -p "$folder"
  mkdir -p "$at/home" "$at/runtime"
  chmod 700 "$at/runtime"
  export HOME=$at/home XDG_RUNTIME_DIR=$at/runtime XDG_CONFIG_HOME=$at/home/.config
  export XDG_DATA_HOME=$at/home/.local/share
  walk_display 980 640 "$at/xvfb.log" || fail "no display with openbox"
  dbus-daemon --session --fork --nopidfile --print-address=4 --print-pid=5 4>"$at/bus" 5>"$at/bus.pid" ||
    fail "no session bus"
  pids+=($(cat "$at/bus.pid"))
  export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$at/bus")
  trayer --edge top --align right --widthtype pixel --width 160 --heighttype pixel --height 32 \
    --SetDockType true --SetPartialStrut true --transparent true --alpha 0 --tint 0xffffff >"$at/trayer.log" 2>&1 &
  pids+=($!)
  app_wait_for 30 sh -c "timeout 5 xdotool search --name '^panel\$' >/dev/null 2>&1" || fail "trayer did not start"
  walk_out=$at/out
  VINDLE_PROXY_PRINT_WIDGETS=1 "$app" --print-status >"$walk_out" 2>"$walk_out.err" &
  local program=$!
  pids+=($program)
  app_wait_for 240 grep -q "^status: " "$walk_out" || fail "the program did not start"
  icon_shown() {
    import -window root -crop 160x32+820+0 "$at/tray.png" 2>/dev/null || return 1
    local grey
    grey=$(convert "$at/tray.png" -fuzz 8% -fill red -opaque "#6b7280" -fill black +opaque red \
      -format '%[fx:int(mean.r*w*h+0.5)]' info: 2>/dev/null)
    [ "${grey:-0}" -ge 30 ]
  }
  app_wait_for 60 icon_shown || { cp "$at/tray.png" "${folder:-$at}/tray-missing.png" 2>/dev/null
    fail "the tray icon does not show in trayer"; }
  [ -n "$folder" ] && cp "$at/tray.png" "$folder/tray-icon.png"
  echo "the tray icon shows in trayer"
  kill -TERM "$program"
  wait "$program" 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  pids=()
}

for size in ${VINDLE_WALK_SIZES:-1440x900 980x640}; do
  walk "${size%x*}" "${size#*x}"
done
command -v trayer >/dev/null && xembed_tray
[ -n "$out" ] && echo "screenshots in $out"
echo "PASS"
