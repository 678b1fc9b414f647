#!/usr/bin/env bash
# The Mullvad sign-in walked in the real program under Xvfb with openbox, with
# its real defaults in a throw-away HOME (as root in mount and network
# namespaces of the test's own): the Account tab's "Supported Providers", the
# directory searched for Mullvad, its page, its sign-in screen, an account
# number typed and signed in against a loopback vendor mock, a server added
# and then listed among the servers; then a V2Board panel's sign-in on the
# mock's host, whose subscription is imported. The packaged providers file, with
# Mullvad's address pointed at the mock, and the mock's CA in place of the
# system's bundle exist only inside the namespace. No log holds the number
# or the password.
# Every step is a screenshot in OUT for people to look at.
# Usage: provider_walk.sh APP_BINARY MULLVAD_FLOW_MOCK SOURCE_DIR [OUT]
set -u
app=${1:?app binary}
mock=${2:?mullvad-flow-mock binary}
src=${3:?source directory}
out=${4:-}

for tool in Xvfb openbox xdotool import xprop python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root (the mock's CA is mounted over the system bundle)"; exit 77; }

here=$(dirname "$(readlink -f "$0")")
. "$here/app_namespace.sh"
app_namespace_enter VINDLE_PROVIDER_WALK_INNER "$0" "$@"
. "$here/desktop_walk.sh"

app_open_run provider-walk
trap 'exec 3>&-; app_cleanup "$run"' EXIT
fail() {
  echo "FAIL: $*"
  walk_failure_report "$out" "${walk_out:-}" 40
  exit 1
}
walk_begin "$out"

# The vendor: one relay (never dialled here); it serves while fd 3 is open.
mkfifo "$run/mock.in"
"$mock" --serve 192.0.2.1 AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA= 10.64.0.2/32 10.64.0.1 \
  <"$run/mock.in" >"$run/mock.out" 2>"$run/mock.err" &
pids+=($!)
exec 3>"$run/mock.in"
app_wait_for 60 grep -q '"url"' "$run/mock.out" || fail "the vendor mock did not start: $(cat "$run/mock.err")"
field() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$run/mock.out" "$1"; }
mount --bind "$(field ca)" /etc/ssl/certs/ca-certificates.crt || fail "cannot put the mock's CA in place"
python3 - "$src/packaging/providers.json" "$(field url)" >"$run/providers.json" <<'PY' || fail "no providers file"
import json, sys
config = json.load(open(sys.argv[1]))
config["providers.mullvad.baseURL"] = sys.argv[2]
print(json.dumps(config))
PY
export VINDLE_PROXY_PROVIDERS_CONFIG=$run/providers.json

mkdir -p "$run/home" "$run/runtime"
chmod 700 "$run/runtime"
export HOME=$run/home XDG_RUNTIME_DIR=$run/runtime XDG_CONFIG_HOME=$run/home/.config
export XDG_DATA_HOME=$run/home/.local/share
# A display of this walk's own with openbox.
walk_display 1280 900 "$run/xvfb.log" || fail "no display with openbox"

VINDLE_PROXY_PRINT_WIDGETS=1 "$app" --print-status -uitest-skip-onboarding >"$walk_out" 2>"$walk_out.err" &
pids+=($!)
app_wait_for 240 grep -q "^status: " "$walk_out" || fail "the program did not start"
# Without an installed helper the start-up check ends in "Can't Connect";
# the sheet of new features comes up once.
alert_focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }
alert_closed() { ! xdotool search --onlyvisible --name 'Can.*t Connect' >/dev/null 2>&1; }
dismiss_alert() {
  local id _try
  id=$(walk_window "Can.*t Connect") || return 0
  for _try in 1 2 3 4 5 6; do
    # A click inside gives it the focus (openbox keeps it from a mere
    # request), late on a loaded machine: Escape goes once it has it, and
    # again should a key still have gone to the window under it.
    xdotool mousemove --window "$id" 20 20 click 1
    app_wait_for 5 alert_focused "$id"
    walk_keys Escape
    app_wait_for 5 alert_closed && return 0
  done
  fail "the alert stayed"
}
# The check has ended once the controller has its tunnel manager; its alert,
# when there is one, comes right after (a helper the program could start
# answers the check, and then no alert comes at all).
shared=${VINDLE_PROXY_INSTALL_DIRECTORY:-/var/lib/vindleproxy}
app_wait_for 120 grep -Eqs "VPNController: (created new|using existing) manager" "$shared/vpn.log"
app_wait_for 20 walk_has_window "Can.*t Connect" && dismiss_alert
app_wait_for 20 walk_shown notNow && walk_click notNow
# An answer of the check that came while the sheet was up brings the alert
# back once the sheet is closed, on a loaded machine after any fixed wait:
# should it take the first click, it is closed and the row clicked again.
alert() { walk_has_window "Can.*t Connect"; }
account_or_alert() { walk_shown row_providers || alert; }
sidebar_or_alert() { grep -Eq "^item: sidebar [0-9]+ [0-9]+ [0-9]+ in window [0-9]+ Account\$" "$walk_out" || alert; }
for _try in 1 2 3; do
  app_wait_for 120 sidebar_or_alert
  dismiss_alert
  walk_click_item sidebar Account
  app_wait_for 60 account_or_alert
  walk_shown row_providers && break
done
walk_shown row_providers || fail "the Account tab has no Supported Providers row"
shot account
walk_click row_providers
app_wait_for 60 walk_shown providerSearch || fail "no provider directory"
walk_fill providerSearch mullvad
# The list filters as each letter comes: its rows settle before one is clicked.
walk_settle
app_wait_for 60 walk_shown provider.mullvad || fail "the search does not find Mullvad"
shot directory-search
walk_click provider.mullvad
app_wait_for 60 walk_shown action.mullvadSignIn || fail "Mullvad's page has no sign-in row"
shot mullvad-page
walk_click action.mullvadSignIn
app_wait_for 60 walk_shown mullvad.accountNumber || fail "no Mullvad sign-in screen"
walk_said "is not configured" && fail "the packaged providers file did not reach the screen"
shot mullvad-signed-out
walk_click mullvad.accountNumber
walk_type "1234 5678 9012 3456"
shot mullvad-number-typed
walk_click mullvad.signIn
app_wait_for 120 walk_shown relay.se-got-wg-001 || fail "signing in did not list the relay"
walk_said "SERVERS \\(1\\)" || fail "the servers header is not \"Servers (1)\""
# Every key typed arrived: the signed-in number's last four are the typed ones.
walk_said "•••• •••• •••• 3456" || fail "the account number shown is not the one typed"
shot mullvad-signed-in
walk_click relay.se-got-wg-001
walk_expect_text "Added Gothenburg, Sweden \\(se-got-wg-001\\)"
shot mullvad-added
walk_click_item sidebar Servers
walk_expect_text "Gothenburg, Sweden \\(se-got-wg-001\\)"
shot servers

# A V2Board panel on the mock's host: signing in hands its subscription to the
# import, the page goes back by itself and the import's toast tells the count.
walk_click_item sidebar Account
app_wait_for 60 walk_shown row_providers || fail "the Account tab has no Supported Providers row"
walk_click row_providers
app_wait_for 60 walk_shown providerSearch || fail "no provider directory"
walk_fill providerSearch v2board
# The list filters as each letter comes: its rows settle before one is clicked.
walk_settle
app_wait_for 60 walk_shown provider.v2board || fail "the search does not find the panel"
walk_click provider.v2board
app_wait_for 60 walk_shown action.panelSignIn || fail "the panel's page has no sign-in row"
walk_click action.panelSignIn
app_wait_for 60 walk_shown panel.address || fail "no panel sign-in screen"
walk_fill panel.address "$(field url | sed 's|^https://||')/login"
walk_fill panel.email " someone@example.com "
# The password is masked (never printed): the sign-in button, enabled only
# once every field holds something, shows it arrived.
walk_click panel.password
walk_type "not a real password"
shot panel-filled
walk_click panel.signIn
app_wait_for 120 walk_shown action.panelSignIn || fail "the panel page did not go back after signing in"
walk_expect_text "Imported 1 server"
shot panel-imported
walk_click_item sidebar Servers
# The server list is an item view whose top rows are the protocol groups:
# the panel's is the only Shadowsocks server.
app_wait_for 120 grep -Eq "^item: serverTree [0-9]+ [0-9]+ [0-9]+ in window [0-9]+ Shadowsocks$" "$walk_out" ||
  fail "the panel's server is not listed"
shot servers-with-panel

for log in "$walk_out" "$walk_out.err" /var/lib/vindleproxy/*.log; do
  [ -f "$log" ] && grep -q "1234567890123456\|1234 5678 9012 3456\|not a real password" "$log" &&
    fail "a secret is in $log"
done
echo "provider walk: ok"
