#!/usr/bin/env bash
# Backup and restore through the settings hub of the real program under Xvfb,
# with its real defaults in a throw-away HOME (as root in mount and network
# namespaces of the test's own, like app_e2e.sh): three servers stored with
# the command line, "Back Up All Data" on the Data & Privacy tab writes a
# file only its owner reads, two servers deleted with the command line,
# "Restore from Backup" brings them back ("2 added, 1 updated") and the
# command line lists all three again. Then on the More tab: the settings
# window's (Ctrl+,) IPv6 switch and the hub's row follow each other both
# ways; a search for "dns" lists the DNS screens and the Smart DNS result
# opens its screen; a result that is a row of the hub out of view scrolls
# the hub to it.
# openbox manages the windows when it is there. Screenshots of each step go to
# $VINDLE_E2E_SHOTS when it names a folder and ImageMagick's import is there.
# Usage: backup_restore_e2e.sh APP_BINARY CLI_BINARY
set -u
app=${1:?app binary}
cli=${2:?cli binary}

for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

. "$(dirname "$0")/app_namespace.sh"
app_namespace_enter VINDLE_BACKUP_E2E_INNER "$0" "$@"
shared=${VINDLE_PROXY_INSTALL_DIRECTORY:-/var/lib/vindleproxy}

app_open_run backup-e2e
trap 'app_cleanup "$run"' EXIT
fail() {
  echo "FAIL: $*"
  echo "--- program output"; tail -40 "$run/out" 2>/dev/null
  echo "--- program errors"; tail -20 "$run/err" 2>/dev/null
  exit 1
}
shots=${VINDLE_E2E_SHOTS:-}
shot() {
  [ -n "$shots" ] && command -v import >/dev/null && import -window root "$shots/backup-e2e-$1.png" 2>/dev/null
  return 0
}

mkdir -p "$run/home" "$run/runtime"
chmod 700 "$run/runtime"
export HOME=$run/home XDG_RUNTIME_DIR=$run/runtime XDG_CONFIG_HOME=$run/home/.config
export XDG_DATA_HOME=$run/home/.local/share
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION GNOME_DESKTOP_SESSION_ID KDE_FULL_SESSION QT_QPA_PLATFORMTHEME

# 1. Three servers stored with the command line.
ids=(0B6E35A0-1C2D-4E5F-8A9B-0C1D2E3F4A51 0B6E35A0-1C2D-4E5F-8A9B-0C1D2E3F4A52 0B6E35A0-1C2D-4E5F-8A9B-0C1D2E3F4A53)
cat >"$run/servers.json" <<JSON
[{"id":"${ids[0]}","type":"Shadowsocks","name":"alpha","host":"127.0.0.1","port":20001,"method":"aes-256-gcm","password":"pw-alpha"},
 {"id":"${ids[1]}","type":"Shadowsocks","name":"beta","host":"127.0.0.1","port":20002,"method":"aes-256-gcm","password":"pw-beta"},
 {"id":"${ids[2]}","type":"Shadowsocks","name":"gamma","host":"127.0.0.1","port":20003,"method":"aes-256-gcm","password":"pw-gamma"}]
JSON
"$cli" servers import "$run/servers.json" >"$run/import.out" 2>&1 || fail "servers import: $(cat "$run/import.out")"
names() { "$cli" servers list 2>&1 | awk '{print $3}' | sort | tr '\n' ' '; }
[ "$(names)" = "alpha beta gamma " ] || fail "stored: $(names)"

# 2. The program on a display, settled, on its Data & Privacy tab.
app_start_display "$run/xvfb.log" || fail "no display"
if command -v openbox >/dev/null; then
  openbox --sm-disable >"$run/openbox.log" 2>&1 &
  pids+=($!)
fi
VINDLE_PROXY_PRINT_HUB=1 "$app" --print-status -uitest-skip-onboarding >"$run/out" 2>"$run/err" &
app_pid=$!
pids+=($app_pid)
app_wait_for 240 grep -q "^status: " "$run/out" || fail "the program did not start"
app_settle_start "$shared" || fail "the start-up connection check did not end, or its alert stayed"
"$app" 'vindleproxy://open/data' || fail "a second start with a link exited $?"
app_wait_for 120 grep -q "^tab: 7$" "$run/out" || fail "the Data & Privacy tab did not open"

# Clicks the hub row $1 where the program last printed it.
click_row() {
  app_wait_for 120 grep -q "^hub: row $1 " "$run/out" || fail "the row $1 is not shown"
  local x y window
  read -r x y window <<<"$(grep "^hub: row $1 " "$run/out" | tail -1 | sed -E 's/^hub: row [^ ]+ ([0-9]+) ([0-9]+) in window ([0-9]+)$/\1 \2 \3/')"
  xdotool windowfocus --sync "$window" 2>/dev/null
  xdotool mousemove --window "$window" "$x" "$y" click 1 || fail "cannot click the row $1"
}
# Types the path $2 into the file dialog titled $1 and accepts it.
choose_file() {
  app_wait_for 120 app_window_visible "^$1\$" || fail "no \"$1\" dialog"
  local id
  id=$(xdotool search --onlyvisible --name "^$1\$" | head -1)
  xdotool windowfocus --sync "$id" 2>/dev/null
  xdotool key ctrl+a
  xdotool type --delay 20 "$2"
  xdotool key Return
}
messages() { grep -c "^hub: message " "$run/out"; }
# Waits for message number $1, checks that it starts with $2, closes the alert.
expect_message() {
  app_wait_for 120 eval '[ "$(messages)" -ge '"$1"' ]' || fail "no message \"$2\""
  local got
  got=$(grep "^hub: message " "$run/out" | sed -n "$1p")
  [[ "$got" == "hub: message $2"* ]] || fail "message $1 is \"$got\", not \"$2\""
  app_wait_for 60 app_window_visible "^Data\$" || fail "no \"Data\" alert"
  shot "message-$1"
  app_wait_for 60 app_dismiss "^Data\$" || fail "the \"Data\" alert stayed"
}
shot hub

# 3. Backed up to a file only its owner reads.
backup=$run/home/servers-backup.json
click_row backUp
choose_file "Back Up All Data" "$backup"
expect_message 1 "Backed up your servers and settings to $backup."
[ "$(stat -c %a "$backup")" = 600 ] || fail "the backup's mode is $(stat -c %a "$backup")"
grep -q "pw-beta" "$backup" || fail "the backup lacks the passwords"

# 4. Two deleted with the command line.
"$cli" servers delete "${ids[0]}" >/dev/null 2>&1 || fail "servers delete"
"$cli" servers delete "${ids[1]}" >/dev/null 2>&1 || fail "servers delete"
[ "$(names)" = "gamma " ] || fail "after deleting: $(names)"

# 5. Restored through the hub: the two come back, the third is updated.
click_row restore
choose_file "Restore from Backup" "$backup"
expect_message 2 "Restored servers (2 added, 1 updated) and "
[ "$(names)" = "alpha beta gamma " ] || fail "after restoring: $(names)"
shot restored

# 6. The hub's Settings (asked for as "more"): its IPv6 row and the
# settings window's switch.
"$app" 'vindleproxy://open/more' || fail "a second start with a link exited $?"
app_wait_for 120 grep -q "^tab: 6$" "$run/out" || fail "the Settings tab did not open"
app_wait_for 120 grep -q "^hub: switch ipv6 " "$run/out" || fail "the hub shows no IPv6 switch"
last() { grep "^$1" "$run/out" | tail -1; }
hub_ipv6() { last "hub: switch ipv6 " | awk '{print $4}'; }
window_ipv6() { last "settings: ipv6 " | awk '{print $3}'; }
flip() { [ "$1" = on ] && echo off || echo on; }
initial=$(hub_ipv6)
main_window=$(last "hub: search " | sed -E 's/.* in window ([0-9]+)$/\1/')
[ -n "$main_window" ] || fail "the hub's search field is not shown"
xdotool windowactivate --sync "$main_window" 2>/dev/null || xdotool windowfocus --sync "$main_window" 2>/dev/null
xdotool key ctrl+comma
app_wait_for 120 grep -q "^settings: ipv6 " "$run/out" || fail "Ctrl+, showed no settings window with its IPv6 switch"
[ "$(window_ipv6)" = "$initial" ] || fail "the window's switch is $(window_ipv6), the hub's $initial"
shot settings-window
read -r x y window <<<"$(last "settings: ipv6 " | sed -E 's/^settings: ipv6 [a-z]+ ([0-9]+) ([0-9]+) in window ([0-9]+)$/\1 \2 \3/')"
xdotool mousemove --window "$window" "$x" "$y" click 1 || fail "cannot click the window's IPv6 switch"
app_wait_for 60 eval '[ "$(window_ipv6)" = "$(flip "$initial")" ]' || fail "the window's switch did not move"
app_wait_for 60 eval '[ "$(hub_ipv6)" = "$(flip "$initial")" ]' || fail "the hub's row did not follow the window"
shot ipv6-from-window
# And back from the hub's row, the main window raised over the settings window.
xdotool windowactivate --sync "$main_window" 2>/dev/null || xdotool windowfocus --sync "$main_window" 2>/dev/null
click_row ipv6
app_wait_for 60 eval '[ "$(hub_ipv6)" = "$initial" ]' || fail "the hub's row did not move"
app_wait_for 60 eval '[ "$(window_ipv6)" = "$initial" ]' || fail "the window's switch did not follow the hub"
shot ipv6-from-hub
# The window manager closes the settings window (Alt+F4); without one it
# stays behind the main window.
if command -v openbox >/dev/null; then
  xdotool windowactivate --sync "$window" 2>/dev/null
  xdotool key alt+F4
  app_wait_for 60 eval '! app_window_visible "^Settings"' || fail "the settings window stayed"
fi

# 7. Search "dns": the DNS screens are listed and the Smart DNS result
# opens its screen over the hub; Back returns to the hub.
# Types $1 into the hub's search field.
search() {
  local x y window
  read -r x y window <<<"$(last "hub: search " | sed -E 's/^hub: search ([0-9]+) ([0-9]+) in window ([0-9]+)$/\1 \2 \3/')"
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window" 2>/dev/null
  xdotool mousemove --window "$window" "$x" "$y" click 1 || fail "cannot click the search field"
  xdotool key ctrl+a BackSpace
  [ -z "$1" ] || xdotool type --delay 40 "$1"
}
# Clicks the search result $1; waits for the hub to be covered by its screen
# and comes back with Alt+Left.
open_result() {
  local x y window hidden shown
  hidden=$(grep -c "^hub: hidden$" "$run/out")
  shown=$(grep -c "^hub: shown$" "$run/out")
  read -r x y window <<<"$(last "hub: result $1 " | sed -E 's/^hub: result [A-Za-z]+ ([0-9]+) ([0-9]+) in window ([0-9]+)$/\1 \2 \3/')"
  xdotool mousemove --window "$window" "$x" "$y" click 1 || fail "cannot click the result $1"
  app_wait_for 60 eval '[ "$(grep -c "^hub: hidden$" "$run/out")" -gt '"$hidden"' ]' || fail "no screen covered the hub for $1"
  shot "opened-$1"
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window" 2>/dev/null
  xdotool key alt+Left
  app_wait_for 60 eval '[ "$(grep -c "^hub: shown$" "$run/out")" -gt '"$shown"' ]' || fail "Back did not return to the hub from $1"
}
# The results the hub listed for the search $1 (the ids in view), once
# it has listed them.
results_for() {
  tail -n +"$((mark + 1))" "$run/out" | awk -v text="$1" '
    /^hub: results listed / { if ($0 ~ (" for " text "$")) { print list; exit } list = ""; next }
    /^hub: result / { list = list $3 " " }'
}
mark=$(wc -l <"$run/out")
search dns
app_wait_for 60 eval 'tail -n +'"$((mark + 1))"' "$run/out" | grep -q "^hub: results listed [0-9]* for dns$"' ||
  fail "the hub listed no results for \"dns\""
results=$(results_for dns)
echo "results for dns: $results"
for id in ${VINDLE_E2E_DNS_ROWS:-smartDNS}; do
  [[ " $results" == *" $id "* ]] || fail "\"dns\" does not list $id: $results"
done
shot search-dns
open_result smartDNS

# 8. A result that is a row of the hub, out of view in a shorter window:
# its screen opens, and back on the hub the row is scrolled into view and
# tinted.
row_result=${VINDLE_E2E_ROW_RESULT:-ping}
search ""  # the list again
xdotool windowsize "$main_window" 980 420
app_wait_for 60 grep -q "^hub: out of view row $row_result$" "$run/out" ||
  fail "the row $row_result stayed in view in a shorter window"
mark=$(wc -l <"$run/out")
search "${VINDLE_E2E_ROW_SEARCH:-ping}"
app_wait_for 60 eval 'tail -n +'"$((mark + 1))"' "$run/out" | grep -q "^hub: results listed [0-9]* for '"${VINDLE_E2E_ROW_SEARCH:-ping}"'$"' ||
  fail "the hub listed no results"
[[ " $(results_for "${VINDLE_E2E_ROW_SEARCH:-ping}")" == *" $row_result "* ]] || fail "the search does not list $row_result"
open_result "$row_result"
app_wait_for 60 grep -q "^hub: tinted $row_result$" "$run/out" || fail "the row $row_result is not tinted"
app_wait_for 60 eval 'tail -n +'"$((mark + 1))"' "$run/out" | grep -q "^hub: row $row_result "' ||
  fail "the hub did not scroll to the row $row_result"
shot row-shown

kill -TERM "$app_pid"
wait "$app_pid" 2>/dev/null
echo "PASS"
