#!/usr/bin/env bash
# Command links and the QR panel in the real program under Xvfb with openbox,
# with its real defaults in a throw-away HOME (as root in mount and network
# namespaces of the test's own, like app_e2e.sh). A
# vindleproxy://set?smartdns_resolver= link handed to the running program
# asks first; after "Allow" the terminal's `settings get` reads the new
# resolver, and a second link whose prompt is refused changes nothing. On the
# server list, a QR picture of a share link chosen in the QR panel shows the
# panel's verdict and nothing is stored until "Use This"; then the server is
# in the list. Each stage is a screenshot in OUT.
# Usage: link_commands_walk.sh APP_BINARY CLI_BINARY [OUT]
set -u
app=${1:?app binary}
cli=${2:?cli binary}
shots=${3:-}

for tool in Xvfb openbox xdotool qrencode import xprop xwininfo; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

here=$(dirname "$(readlink -f "$0")")
. "$here/app_namespace.sh"
app_namespace_enter VINDLE_LINK_COMMANDS_WALK_INNER "$0" "$@"
. "$here/desktop_walk.sh"
shared=${VINDLE_PROXY_INSTALL_DIRECTORY:-/var/lib/vindleproxy}

app_open_run link-commands-walk
cleanup() { app_cleanup "$run"; }
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  walk_failure_report "$shots" "$run/out" 60 "$run/err"
  [ -n "$shots" ] && cp "$run/err" "$shots/program-errors.txt" 2>/dev/null
  echo "--- vpn.log"; tail -20 "$shared/vpn.log" 2>/dev/null
  exit 1
}
walk_fresh_folder "$shots"
shot() { walk_shot "$shots" "$1"; }

mkdir -p "$run/home" "$run/runtime"
chmod 700 "$run/runtime"
export HOME=$run/home XDG_RUNTIME_DIR=$run/runtime XDG_CONFIG_HOME=$run/home/.config
export XDG_DATA_HOME=$run/home/.local/share
walk_plain_session

# 1. The program on a display with a window manager.
walk_display 1440 900 "$run/xvfb.log" || fail "no display with openbox"
walk_out=$run/out
VINDLE_PROXY_PRINT_WIDGETS=1 "$app" --print-status -uitest-skip-onboarding >"$run/out" 2>"$run/err" &
pids+=($!)
app_wait_for 240 grep -q "^status: " "$run/out" || fail "the program did not start"
# Without an installed helper the start-up check ends in "Can't Connect";
# the sheet of new features comes up once. Both are closed as a person would.
alert_focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }
alert_closed() { ! xdotool search --onlyvisible --name 'Can.*t Connect' >/dev/null 2>&1; }
dismiss_alert() {
  local id _try
  id=$(walk_window "Can.*t Connect") || return 0
  for _try in 1 2 3 4 5 6; do
    # A click inside gives it the focus (openbox keeps it from a mere
    # request); Escape once it has it.
    xdotool mousemove --window "$id" 20 20 click 1
    app_wait_for 5 alert_focused "$id"
    walk_keys Escape
    app_wait_for 5 alert_closed && return 0
  done
  fail "the alert stayed"
}
app_wait_for 120 grep -Eqs "VPNController: (created new|using existing) manager" "$shared/vpn.log"
app_wait_for 20 walk_has_window "Can.*t Connect" && dismiss_alert
app_wait_for 20 walk_shown notNow && walk_click notNow
app_wait_for 10 walk_has_window "Can.*t Connect" && dismiss_alert
app_wait_for 60 walk_shown sidebar || fail "no main window"
walk_settle
dismiss_alert

count() { grep -c "^$1" "$run/out"; }
at_least() { [ "$(count "$1")" -ge "$2" ]; }
# The prompt opened after $1 prompts: its window id.
prompt_window() {
  app_wait_for 240 at_least prompt: $(($1 + 1)) || fail "no prompt came up"
  grep "^prompt:" "$run/out" | tail -1 | sed -E 's/.* in window ([0-9]+)$/\1/'
}
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q "IsViewable"; }
gone() { ! viewable "$1"; }
expect_toast() {
  app_wait_for 120 at_least toast: "$1" || fail "no toast \"$2\""
  local got
  got=$(grep "^toast:" "$run/out" | sed -n "$1p")
  [[ "$got" == "toast: $2"* ]] || fail "toast $1 is \"$got\", not \"$2\""
}
setting() { "$cli" settings get "$1" 2>&1; }
gone_search() { ! walk_shown providerSearch; }

# 2. A Smart DNS resolver link: the prompt first, nothing stored before it
#    is answered; "Allow" stores the resolver.
before_id=$(setting smartdns_selected_resolver_id)
p=$(count prompt:)
t=$(count toast:)
"$app" 'vindleproxy://set?smartdns_resolver=tls://dns.example' || fail "handing the link over exited $?"
window=$(prompt_window "$p")
grep "^prompt:" "$run/out" | tail -1 | grep -q "Allow Link Command?" || fail "the prompt has another title"
app_wait_for 30 viewable "$window" || fail "the prompt never showed"
shot 01-resolver-link-prompt
[ "$(setting smartdns_selected_resolver_id)" = "$before_id" ] || fail "the resolver changed before the answer"
walk_click approveButton "$window"
app_wait_for 20 gone "$window" || fail "the prompt stayed"
expect_toast $((t + 1)) "Smart DNS resolver set | tls://dns.example"
shot 02-resolver-set
[ "$(setting smartdns_selected_resolver_id)" = '"tls://dns.example"' ] ||
  fail "settings get reads $(setting smartdns_selected_resolver_id)"
setting smartdns_servers | grep -q 'tls://dns.example' || fail "the servers read $(setting smartdns_servers)"
echo "after Allow: smartdns_selected_resolver_id=$(setting smartdns_selected_resolver_id) smartdns_servers=$(setting smartdns_servers | tr -d '\n ')"

# 3. Another resolver link, refused: every setting stays as it was.
stored=$(for key in smartdns_selected_resolver_id smartdns_servers smartdns_provider smartdns_custom_resolvers; do
  setting "$key"
done)
p=$(count prompt:)
"$app" 'vindleproxy://set?smartdns_resolver=quic://other.example' || fail "handing the link over exited $?"
window=$(prompt_window "$p")
app_wait_for 30 viewable "$window" || fail "the second prompt never showed"
app_wait_for 20 app_dismiss "Allow Link Command" || fail "the prompt stayed after Escape"
now=$(for key in smartdns_selected_resolver_id smartdns_servers smartdns_provider smartdns_custom_resolvers; do
  setting "$key"
done)
[ "$now" = "$stored" ] || fail "a refused link changed the settings: $now"
echo "after refusing: unchanged"

# 4. A QR picture of a share link read on the server list: the verdict, and
#    the server stored only after "Use This".
qrencode -o "$run/home/code.png" -s 8 'ss://YWVzLTI1Ni1nY206cGFzcw@127.0.0.1:8388#Scanned-01' || fail "qrencode"
walk_click_item sidebar Servers
walk_click scanButton
app_wait_for 60 walk_has_window "Scan QR Code" || fail "no QR panel"
shot 03-qr-panel
walk_click qrChooseFile
walk_choose_file "Choose an image containing a QR code" "$run/home/code.png"
app_wait_for 60 walk_shown qrUseThis || fail "no verdict in the QR panel"
walk_expect_text "Detected Shadowsocks" 30
walk_expect_text "127.0.0.1:8388" 30
shot 04-qr-verdict
"$cli" servers list 2>&1 | grep -q "Scanned-01" && fail "the server was stored before Use This"
walk_click qrUseThis
# The import tests the server; one that does not answer waits for the
# person's "Add Anyway".
stored_server() { "$cli" servers list 2>&1 | grep -q "Scanned-01"; }
for _ in $(seq 120); do
  stored_server && break
  walk_shown addAnyway && walk_click addAnyway
  sleep 0.5
done
stored_server || fail "the server was not stored after Use This: $("$cli" servers list 2>&1)"
walk_settle
shot 05-server-stored

# 5. The add sheet lists the supported providers; its row opens their
#    directory, and so does a vindleproxy://open/provider link.
walk_click addButton
app_wait_for 60 walk_shown supportedProviders || fail "no Supported Providers row in the add sheet"
shot 06-add-sheet
walk_click supportedProviders
app_wait_for 60 walk_shown providerSearch || fail "the row did not open the provider directory"
shot 07-provider-directory
walk_click_item sidebar Connect
app_wait_for 60 gone_search || true
"$app" 'vindleproxy://open/provider' || fail "handing the link over exited $?"
app_wait_for 60 walk_shown providerSearch || fail "open/provider did not open the provider directory"
shot 08-open-provider-link
echo "PASS"
