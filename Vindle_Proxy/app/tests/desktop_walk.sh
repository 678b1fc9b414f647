# Sourced by the scripts that walk the real program under Xvfb with openbox,
# after app_namespace.sh. The program runs with VINDLE_PROXY_PRINT_WIDGETS
# set and its output in $walk_out; it then prints where each named widget can
# be clicked ("widget: NAME X Y in window ID", "gone: widget NAME in window
# ID"), which of them take no input ("disabled: widget NAME in window ID"),
# what its plain text fields read ("field: NAME in window ID TEXT"), the rows
# of named lists ("item: LIST ROW X Y in window ID TEXT"), its windows
# ("window: ID TITLE") and the texts it shows ("text: ID TEXT").
# A loaded machine runs the program late: every step waits for the state it
# acts on (a button enabled, a field reading what was typed) instead of
# trusting that the previous input has been taken.
# The caller has a `pids` array and a `fail` function.

# What a failed walk leaves to read: the screen in SHOTS/failure.png (SHOTS
# given) and the last LINES lines of the program's output OUT, then the last
# 20 of its errors (ERR, by default OUT.err).
walk_failure_report() {
  local shots=$1 out=$2 lines=$3 err=${4:-$2.err}
  [ -n "$shots" ] && import -window root "$shots/failure.png" 2>/dev/null
  echo "--- program output (last $lines lines)"; tail -"$lines" "$out" 2>/dev/null
  echo "--- program errors"; tail -20 "$err" 2>/dev/null
}

# An empty folder DIR for the screenshots; nothing when DIR is empty.
walk_fresh_folder() {
  [ -n "$1" ] || return 0
  rm -rf "$1"
  mkdir -p "$1" || fail "cannot make $1"
}

# The program sees a bare X session: no desktop, Qt theme, platform, scale or
# Wayland display of the session that started the test.
walk_plain_session() {
  unset XDG_CURRENT_DESKTOP DESKTOP_SESSION GNOME_DESKTOP_SESSION_ID KDE_FULL_SESSION QT_QPA_PLATFORMTHEME
  unset QT_QPA_PLATFORM QT_SCALE_FACTOR WAYLAND_DISPLAY
}

# The alert of a start-up connection check that found no helper: none shown;
# the sidebar or that alert shown; the alert closed as a person would (Escape
# once it has the focus), when it is there.
walk_no_alert() { ! walk_has_window "Can.t Connect"; }
walk_sidebar_or_alert() { walk_shown sidebar || ! walk_no_alert; }
walk_dismiss_alert() {
  local id
  id=$(walk_window "Can.t Connect") || return 0
  xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus --sync "$id"
  walk_keys Escape
  app_wait_for 30 walk_no_alert || fail "the alert stayed"
}

# walk_display WIDTH HEIGHT LOG: Xvfb of that size on a display of its own
# choosing (see app_start_xvfb) and openbox on it; exports DISPLAY. Every
# query of the new server is bounded in time: on a loaded machine a server
# was seen taking a client's connection and never answering it. A display
# that has no window manager after 30 s is given up and another started,
# three times at most.
walk_display() {
  local width=$1 height=$2 log=$3 attempt xvfb wm
  for attempt in 1 2 3; do
    app_start_xvfb "$log" "${width}x${height}x24" || { echo "Xvfb did not start: $(tail -5 "$log")"; return 1; }
    xvfb=${pids[-1]}
    openbox --sm-disable >"$log.openbox" 2>&1 &
    wm=$!
    pids+=("$wm")
    app_wait_for 30 sh -c 'timeout 5 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' && return 0
    echo "openbox did not manage $DISPLAY (attempt $attempt): $(tail -5 "$log.openbox"); Xvfb: $(tail -5 "$log")"
    kill "$wm" "$xvfb" 2>/dev/null
    wait "$wm" "$xvfb" 2>/dev/null
  done
  return 1
}

# The last line the program printed about widget $1 (in a window whose id is
# $2 when given): its place, or nothing once it went away.
walk_place() {
  local pattern="^(widget: $1 [0-9]+ [0-9]+|gone: widget $1) in window ${2:-[0-9]+}\$"
  grep -E "$pattern" "$walk_out" | tail -1 | grep '^widget: '
}
walk_shown() { [ -n "$(walk_place "$@")" ]; }
# Whether the widget $1 (in window $2 when given) takes input.
walk_enabled() {
  local pattern="^(disabled: widget $1|gone: disabled widget $1) in window ${2:-[0-9]+}\$"
  ! grep -E "$pattern" "$walk_out" | tail -1 | grep -q '^disabled: '
}
walk_clickable() { walk_shown "$@" && walk_enabled "$@"; }

# walk_click NAME [WINDOW]: waits until a click reaches the widget NAME and
# it is enabled, then clicks its centre.
walk_click() {
  if ! app_wait_for 120 walk_clickable "$@"; then
    walk_shown "$@" && fail "the widget $1 stays disabled"
    fail "the widget $1 cannot be clicked"
  fi
  local x y window
  read -r x y window <<<"$(walk_place "$@" | sed -E 's/^widget: [^ ]+ ([0-9]+) ([0-9]+) in window ([0-9]+)$/\1 \2 \3/')"
  xdotool mousemove --window "$window" "$x" "$y" click 1 || fail "cannot click $1"
}

# walk_click_item LIST TEXT: clicks the first row of the list LIST that reads TEXT.
walk_click_item() {
  local pattern="^item: $1 [0-9]+ [0-9]+ [0-9]+ in window [0-9]+ $2\$"
  app_wait_for 120 grep -Eq "$pattern" "$walk_out" || fail "no row \"$2\" in $1"
  local x y window
  read -r x y window <<<"$(grep -E "$pattern" "$walk_out" | tail -1 |
    sed -E 's/^item: [^ ]+ [0-9]+ ([0-9]+) ([0-9]+) in window ([0-9]+) .*$/\1 \2 \3/')"
  xdotool mousemove --window "$window" "$x" "$y" click 1 || fail "cannot click the row $2"
}

# walk_item_reads LIST PATTERN: whether a row of the list LIST shown now
# says what the extended regular expression PATTERN matches whole, as
# "<accessible text> | <description>" (e.g. "live, selected \| 42 milliseconds").
walk_item_reads() {
  awk -v list="$1" '
    $1 == "state:" && $2 == list { line[$3 " " $6] = $0; next }
    $1 == "gone:" && $2 == "row" && $3 == "state" && $4 == list { delete line[$5 " " $8] }
    END { for (key in line) print line[key] }' "$walk_out" |
    sed -E 's/^state: [^ ]+ [0-9]+ in window [0-9]+ //' | grep -Eq "^$2\$"
}

# walk_scroll_to NAME AREA: turns the wheel over the widget AREA until a click
# reaches NAME (below the fold of a scrolled page).
walk_scroll_to() {
  local _tries
  for _tries in $(seq 40); do
    walk_shown "$1" && return 0
    local x y window
    read -r x y window <<<"$(walk_place "$2" | sed -E 's/^widget: [^ ]+ ([0-9]+) ([0-9]+) in window ([0-9]+)$/\1 \2 \3/')"
    [ -n "$window" ] && xdotool mousemove --window "$window" "$x" "$y" click 5
    sleep 0.4
  done
  fail "$1 never came into view over $2"
}

# The id of the shown window titled like $1 (a regular expression).
walk_window() {
  local id
  id=$(grep -E "^window: [0-9]+ $1\$" "$walk_out" | tail -1 | awk '{print $2}')
  [ -n "$id" ] || return 1
  grep -q "^gone: window $id\$" "$walk_out" && [ "$(grep -n "^gone: window $id\$" "$walk_out" | tail -1 | cut -d: -f1)" -gt \
    "$(grep -n "^window: $id " "$walk_out" | tail -1 | cut -d: -f1)" ] && return 1
  echo "$id"
}
walk_has_window() { walk_window "$1" >/dev/null; }

# Whether the program showed text matching $1 (an extended regular expression).
walk_said() { grep -Eq "^text: [0-9]+ .*$1" "$walk_out"; }
walk_expect_text() { app_wait_for "${2:-120}" walk_said "$1" || fail "the program never showed \"$1\""; }

# walk_keys KEY...: keys to the focused window.
walk_keys() { xdotool key --clearmodifiers --delay 40 "$@"; }
walk_type() { xdotool type --clearmodifiers --delay 15 "$1"; }

# What the plain text field $1 reads (in window $2 when given); false once it
# went away or before it was printed.
walk_field_text() {
  local line
  line=$(grep -E "^(field: $1 in window ${2:-[0-9]+} |gone: field $1 in window ${2:-[0-9]+}\$)" "$walk_out" | tail -1)
  [[ $line == field:* ]] || return 1
  printf '%s' "${line#field: $1 in window * }"
}
walk_field_reads() {
  local now
  now=$(walk_field_text "$1" "${3:-}") || return 1
  [ "$now" = "$2" ]
}

# walk_fill NAME TEXT [WINDOW]: clicks the empty plain text field NAME, types
# TEXT and waits until the field reads it: a key that never reached it fails
# here, not several steps later.
walk_fill() {
  app_wait_for 120 walk_field_reads "$1" "" "${3:-}" || fail "the field $1 is not there or not empty"
  walk_click "$1" ${3:+"$3"}
  walk_type "$2"
  app_wait_for 120 walk_field_reads "$1" "$2" "${3:-}" ||
    fail "the field $1 reads \"$(walk_field_text "$1" "${3:-}")\", not what was typed"
}

# Focuses the window titled like $1 and types the path $2 into its file
# dialog's name field (the dialog opens with it focused), then Return.
walk_choose_file() {
  app_wait_for 120 walk_has_window "$1" || fail "no \"$1\" file dialog"
  local id
  id=$(walk_window "$1")
  xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus --sync "$id"
  walk_keys ctrl+a
  walk_type "$2"
  walk_keys Return
}

# walk_begin OUT: a fresh screenshot folder OUT (none when empty), a plain
# X session, the program's output file $walk_out in the run's folder, and
# `shot NAME`, which takes the next numbered screenshot.
walk_begin() {
  walk_fresh_folder "$1"
  walk_plain_session
  walk_out=$run/out
  step=0
}
shot() {
  step=$((step + 1))
  walk_shot "$out" "$(printf %02d "$step")-$1"
}

# walk_start_program: $app on a new display with openbox, its widgets and
# status printed to $walk_out, up to its main window: past the sheet of new
# features, which comes up once over the window, and any alert at start.
walk_start_program() {
  walk_display 1280 900 "$run/xvfb.log" || fail "no display with openbox"
  VINDLE_PROXY_PRINT_WIDGETS=1 "$app" --print-status -uitest-skip-onboarding >"$walk_out" 2>"$walk_out.err" &
  pids+=($!)
  app_wait_for 240 grep -q "^status: " "$walk_out" || fail "the program did not start"
  walk_sheet_or_sidebar() { walk_shown notNow || walk_shown sidebar; }
  app_wait_for 60 walk_sheet_or_sidebar || fail "no main window"
  walk_settle
  if walk_shown notNow; then
    walk_click notNow
    app_wait_for 60 walk_shown sidebar || fail "the main window did not come after the sheet of new features"
  fi
  walk_dismiss_alert
}

# walk_shot FOLDER NAME: the whole screen once the program's output has been
# quiet for a moment (layouts and repaints settled).
walk_shot() {
  local folder=$1 name=$2
  [ -n "$folder" ] || return 0
  walk_settle
  # import reads each window's own contents (a root-window read leaves some
  # dialogs black under Xvfb).
  import -window root "$folder/$name.png" 2>/dev/null
  return 0
}
walk_settle() {
  local size=-1 now
  for _ in $(seq 40); do
    now=$(stat -c %s "$walk_out")
    [ "$now" = "$size" ] && return 0
    size=$now
    sleep 0.5
  done
}
