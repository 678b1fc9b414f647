#!/usr/bin/env bash
# Links and files from the desktop reach the program: the packaged desktop
# entry validates and is registered in a throw-away HOME for the program's
# schemes and file types; with the program running, xdg-open of a
# vindleproxy:// link switches its tab, a sub:// link to a list served by
# nginx on loopback asks first and imports after "Add", again, and a 404
# stores nothing; a declined link leaves every stored file byte-identical;
# xdg-open of a .conf file imports a configuration entry; an ASN database
# made with the MaxMind writer is installed and read back by mmdblookup,
# random bytes leave it in place. As root everything runs in mount and
# network namespaces of the test's own (like app_e2e.sh).
# Usage: desktop_links_e2e.sh APP_BINARY CLI_BINARY SOURCE_DIR
set -u
app=${1:?app binary}
cli=${2:?cli binary}
src=${3:?source directory}

for tool in desktop-file-validate xdg-mime xdg-open update-mime-database Xvfb xdotool nginx mmdblookup perl; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
perl -MMaxMind::DB::Writer::Tree -e1 2>/dev/null || { echo "SKIP: no MaxMind writer"; exit 77; }

. "$(dirname "$0")/app_namespace.sh"
. "$(dirname "$0")/desktop_walk.sh"
app_namespace_enter VINDLE_LINKS_E2E_INNER "$0" "$@"
shared=${VINDLE_PROXY_INSTALL_DIRECTORY:-/var/lib/vindleproxy}

app_open_run links-e2e
cleanup() {
  [ -f "$run/nginx.pid" ] && kill -QUIT "$(cat "$run/nginx.pid")" 2>/dev/null
  app_cleanup "$run"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- program output (without its widget places and texts)"
  grep -Ev '^(text:|widget:|disabled:|field:|item:|gone: (widget|disabled|field|item) )' "$run/out" 2>/dev/null | tail -40
  echo "--- program errors"; tail -20 "$run/err" 2>/dev/null
  echo "--- vpn.log"; tail -20 "$shared/vpn.log" 2>/dev/null
  exit 1
}
# How long a start of the program may take, a second process handing over to
# the first included: on a loaded two-core machine it can be a minute or more.
start_limit=240
wait_for() { app_wait_for "$@"; }

# 1. The packaged entry is valid.
desktop-file-validate "$src/packaging/vindleproxy.desktop" || fail "desktop-file-validate"

# 2. A throw-away HOME where the entry (pointing at this build) and the file
#    types are registered.
mkdir -p "$run/home" "$run/runtime" "$run/www" "$run/files"
chmod 700 "$run/runtime"
export HOME=$run/home XDG_RUNTIME_DIR=$run/runtime XDG_CONFIG_HOME=$run/home/.config
export XDG_DATA_HOME=$run/home/.local/share XDG_DATA_DIRS=$run/home/.local/share:/usr/share
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION GNOME_DESKTOP_SESSION_ID KDE_FULL_SESSION BROWSER
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_DATA_HOME/mime/packages" "$XDG_CONFIG_HOME"
sed -e "s|^Exec=vindleproxy-app|Exec=$app|" -e "s|^TryExec=vindleproxy-app|TryExec=$app|" \
  "$src/packaging/vindleproxy.desktop" >"$XDG_DATA_HOME/applications/vindleproxy.desktop"
cp "$src/packaging/vindleproxy-mime.xml" "$XDG_DATA_HOME/mime/packages/vindleproxy.xml"
update-mime-database "$XDG_DATA_HOME/mime" || fail "update-mime-database"
for type in x-scheme-handler/vindleproxy x-scheme-handler/sub text/plain; do
  xdg-mime default vindleproxy.desktop "$type" || fail "xdg-mime default $type"
done
[ "$(xdg-mime query default x-scheme-handler/vindleproxy)" = vindleproxy.desktop ] ||
  fail "xdg-mime query default names $(xdg-mime query default x-scheme-handler/vindleproxy)"

# 3. A display, nginx on loopback serving a list of three servers, and the
#    program.
app_start_display "$run/xvfb.log" || fail "no display"

link() { echo "ss://YWVzLTEyOC1nY206cHc@127.0.0.1:$1#server-$1"; }
{ link 20001; link 20002; link 20003; } >"$run/www/list.txt"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
app_start_nginx "$run" "$port" "  access_log off;" "" || fail "nginx: $(cat "$run/nginx-start.log")"

# Where the program's widgets can be clicked, printed as they change.
export VINDLE_PROXY_PRINT_WIDGETS=1
walk_out=$run/out
"$app" --print-status -uitest-skip-onboarding >"$run/out" 2>"$run/err" &
app_pid=$!
pids+=($app_pid)
wait_for "$start_limit" grep -q "^status: " "$run/out" || fail "the program did not start"
app_settle_start "$shared" || fail "the start-up connection check did not end, or its alert stayed"
dismiss() { app_dismiss "$@"; }

# The number of lines of a kind in the program's output so far.
count() { grep -c "^$1" "$run/out"; }
# Whether at least $2 lines of kind $1 came (counted afresh on each try).
at_least() { [ "$(count "$1")" -ge "$2" ]; }
# Approves the prompt that the last action opened (the one after $1 prompts).
approve() {
  local before=$1
  wait_for "$start_limit" at_least prompt: $((before + 1)) || fail "no prompt came up"
  local line window
  line=$(grep "^prompt:" "$run/out" | tail -1)
  window=$(sed -E 's/.* in window ([0-9]+)$/\1/' <<<"$line")
  # The program names the prompt's window as it opens it, before the window
  # is mapped and laid out; the widget printer then says where its button
  # takes a click. Click there once a click can reach it (no other modal
  # window in the way), and again at its latest place
  # while the prompt stays (a busy machine may place the window after a click
  # aimed at it, and the click is lost). The display has no window manager
  # to keep a dialog above the program's other windows, so the prompt is
  # raised before each click.
  wait_for 30 viewable "$window" || fail "the prompt window never showed"
  local try x y
  for try in 1 2 3 4 5; do
    wait_for 30 walk_shown approveButton "$window" || prompt_fail "a click cannot reach the prompt's button"
    read -r x y <<<"$(walk_place approveButton "$window" | sed -E 's/^widget: [^ ]+ ([0-9]+) ([0-9]+) in window.*$/\1 \2/')"
    xdotool windowraise "$window" 2>/dev/null || true
    xdotool mousemove --window "$window" "$x" "$y" click 1 || fail "cannot click the prompt"
    wait_for 5 gone "$window" && return 0
  done
  prompt_fail "the prompt stayed after five clicks"
}
# A prompt that took no click: what the display showed.
prompt_fail() {
  echo "windows shown, top first:"
  xwininfo -root -children 2>/dev/null | grep -E '^ +0x' | while read -r id rest; do
    xwininfo -id "$id" 2>/dev/null | grep -q IsViewable && echo "  $((id)) $rest"
  done
  echo "the prompt: $(xwininfo -id "$window" 2>/dev/null | grep -E 'Absolute|Width|Height' | tr -s ' \n' ' ')"
  echo "the button's last places: $(grep -E "^(widget|gone: widget) approveButton" "$run/out" | tail -3 | tr '\n' ';')"
  fail "$1"
}
viewable() { xwininfo -id "$1" 2>/dev/null | grep "IsViewable" >/dev/null; }
gone() { ! viewable "$1"; }
# Waits for toast number $1 and checks it.
expect_toast() {
  local number=$1 text=$2
  wait_for 120 at_least toast: "$number" || fail "no toast \"$text\""
  local got
  got=$(grep "^toast:" "$run/out" | sed -n "${number}p")
  [[ "$got" == "toast: $text"* ]] || fail "toast $number is \"$got\", not \"$text\""
}
toasts() { count toast:; }
prompts() { count prompt:; }
store_hash() { find "$shared" -type f ! -name 'vpn.log*' ! -name '*.lock' -print0 | sort -z | xargs -0 sha256sum; }

# 4. A navigation link opened with xdg-open switches the running program's
#    tab; the second process hands it over and exits 0.
started=$(date +%s%N)
timeout "$start_limit" xdg-open 'vindleproxy://open/servers' || fail "xdg-open exited $?"
handed=$(date +%s%N)
wait_for "$start_limit" grep -q "^tab: 1$" "$run/out" || fail "the tab did not switch"
echo "xdg-open returned after $(((handed - started) / 1000000)) ms, the tab switched after $((($(date +%s%N) - started) / 1000000)) ms"

# 5. A sub:// link to the list: the prompt, then "Imported 3 servers".
payload=$(printf 'http://127.0.0.1:%s/list.txt' "$port" | base64 -w0)
p=$(prompts); t=$(toasts)
xdg-open "sub://$payload" || fail "xdg-open sub://"
approve "$p"
expect_toast $((t + 1)) "Imported 3 servers | From subscription 127.0.0.1"
servers=$("$cli" servers list 2>&1)
[ "$(grep -c "127.0.0.1" <<<"$servers")" -eq 3 ] || fail "three servers stored: $servers"
# The list others may read keeps scheme and host; the path lives with the
# secrets.
grep -qs "http://127.0.0.1:$port" "$shared/proxy-subscriptions.json" || fail "no subscription saved"

# 6. The same link again: the same three servers, nothing doubled.
p=$(prompts); t=$(toasts)
xdg-open "sub://$payload" || fail "xdg-open sub:// again"
approve "$p"
expect_toast $((t + 1)) "Imported 3 servers | From subscription 127.0.0.1"
[ "$("$cli" servers list 2>&1 | grep -c "127.0.0.1")" -eq 3 ] || fail "servers doubled"

# 7. A list file with one more server: "1 new, 0 updated".
{ link 20001; link 20002; link 20003; link 20004; } >"$run/files/more.list"
p=$(prompts); t=$(toasts)
xdg-open "$run/files/more.list" || fail "xdg-open more.list"
approve "$p"
expect_toast $((t + 1)) "Imported 4 servers | 1 new, 0 updated"

# 8. A subscription that answers 404 stores nothing.
before=$(store_hash)
missing=$(printf 'http://127.0.0.1:%s/missing.txt' "$port" | base64 -w0)
p=$(prompts); t=$(toasts)
xdg-open "sub://$missing" || fail "xdg-open sub:// 404"
approve "$p"
expect_toast $((t + 1)) "Subscription failed"
[ "$(store_hash)" = "$before" ] || fail "a failed subscription changed the store"

# 9. A declined link leaves every stored file byte-identical.
before=$(store_hash)
p=$(prompts); t=$(toasts)
xdg-open "vindleproxy://import?url=$(printf 'http://127.0.0.1:%s/list.txt' "$port" | sed 's|:|%3A|g; s|/|%2F|g')" ||
  fail "xdg-open import"
wait_for "$start_limit" at_least prompt: $((p + 1)) || fail "no prompt for the import link"
grep "^prompt:" "$run/out" | tail -1 | grep -q "Add from Link?" || fail "the import prompt has another title"
wait_for 20 dismiss "Add from Link" || fail "the prompt stayed after Escape"
expect_toast $((t + 1)) "Didn’t import | Nothing was added."
[ "$(store_hash)" = "$before" ] || fail "a declined link changed the store"

# 10. xdg-open of a configuration file imports it as an entry.
printf '[Rule]\nDOMAIN,ads.example,REJECT\nDOMAIN-SUFFIX,intranet.example,DIRECT\n' >"$run/files/Office.conf"
p=$(prompts); t=$(toasts)
xdg-open "$run/files/Office.conf" || fail "xdg-open Office.conf"
approve "$p"
expect_toast $((t + 1)) "Config imported | Office: 2 items"
"$cli" config list 2>&1 | grep -q "Office" || fail "no configuration entry named Office: $("$cli" config list 2>&1)"

# 11. An ASN database made with the MaxMind writer, opened from the command
#     line with a relative path, is installed and read back.
mkdir -p "$run/mmdb"
perl "$src/Core/geoip/tests/make_fixtures.pl" "$run/mmdb" >/dev/null || fail "make_fixtures.pl"
cp "$run/mmdb/ASN.mmdb" "$run/files/GeoLite2-ASN.mmdb"
p=$(prompts); t=$(toasts)
(cd "$run/files" && "$app" GeoLite2-ASN.mmdb) || fail "second start with a file exited $?"
approve "$p"
expect_toast $((t + 1)) "GeoIP database installed | ASN"
installed="$shared/GeoIP/ASN.mmdb"
mmdblookup --file "$installed" --ip 203.0.113.7 autonomous_system_number | grep -q 64500 ||
  fail "mmdblookup does not read the installed database"
head -c 4096 /dev/urandom >"$run/files/junk-ASN.mmdb"
saved=$(sha256sum <"$installed")
p=$(prompts); t=$(toasts)
(cd "$run/files" && "$app" junk-ASN.mmdb) || fail "second start with junk exited $?"
approve "$p"
expect_toast $((t + 1)) "GeoIP import failed"
[ "$(sha256sum <"$installed")" = "$saved" ] || fail "random bytes replaced the database"

# 12. Raw links never reach the log: only their redacted form.
grep -q "$payload" "$shared/vpn.log" && fail "a raw sub:// link is in the log"
grep -q "list.txt" "$shared/vpn.log" && fail "a subscription path is in the log"

kill -TERM "$app_pid"
wait "$app_pid" 2>/dev/null

# 13. A cold start with a link carries it out once the window exists.
"$app" --print-status -uitest-skip-onboarding 'vindleproxy://open/about' >"$run/out" 2>"$run/err" &
app_pid=$!
pids+=($app_pid)
wait_for "$start_limit" grep -q "^tab: 9$" "$run/out" || fail "a cold start did not open the link"
kill -TERM "$app_pid"
wait "$app_pid" 2>/dev/null
echo "PASS"
