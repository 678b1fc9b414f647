#!/usr/bin/env bash
# The profile import flow in the real program under Xvfb with openbox, with
# its real defaults in a throw-away HOME (as root in mount and network
# namespaces of the test's own, like app_e2e.sh). A new user goes through the
# onboarding, takes "Try it" on the sheet of new features and imports a
# profile from a link nginx serves on loopback (two proxy providers served
# slowly, so the stages can be followed; one proxy of a kind the program does
# not read); the report names the counts and the skipped proxy with its
# reason. Then, from the profile list, one profile each from the clipboard
# (set with xclip), pasted text, a QR picture and a file. The list shows the
# cards with the quota nginx announced; the first one's detail shows its
# refresh interval and usage. Then two curated rules files, each stored as a
# configuration entry that `config list` shows: each picked row puts its
# maintainer's address into the link field, changed there to nginx's copy of
# the file. Each stage is a screenshot in OUT.
# Usage: profile_import_e2e.sh APP_BINARY CLI_BINARY [OUT]
set -u
app=${1:?app binary}
cli=${2:?cli binary}
shots=${3:-}

for tool in Xvfb openbox xdotool xclip qrencode nginx import xprop; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

here=$(dirname "$(readlink -f "$0")")
. "$here/app_namespace.sh"
app_namespace_enter VINDLE_PROFILE_IMPORT_E2E_INNER "$0" "$@"
. "$here/desktop_walk.sh"

app_open_run profile-import-e2e
cleanup() {
  [ -f "$run/nginx.pid" ] && kill "$(cat "$run/nginx.pid")" 2>/dev/null
  app_cleanup "$run"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  walk_failure_report "$shots" "$run/out" 60 "$run/err"
  exit 1
}
walk_fresh_folder "$shots"
shot() { walk_shot "$shots" "$1"; }

mkdir -p "$run/home" "$run/runtime" "$run/www" "$run/tmp"
chmod 700 "$run/runtime"
export HOME=$run/home XDG_RUNTIME_DIR=$run/runtime XDG_CONFIG_HOME=$run/home/.config
export XDG_DATA_HOME=$run/home/.local/share
walk_plain_session

# 1. nginx on loopback: the profile, its two providers (slowly), and the
#    documents the other sources lead to.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
base=http://127.0.0.1:$port
echo "ss://YWVzLTI1Ni1nY206cGFzcw@127.0.0.1:8388#HK-01" >"$run/www/a.txt"
echo "ss://YWVzLTI1Ni1nY206cGFzcw@127.0.0.2:8388#JP-01" >"$run/www/b.txt"
cat >"$run/www/profile.yaml" <<YAML
proxies:
  - {name: own, type: ss, server: 127.0.0.1, port: 1, cipher: aes-128-gcm, password: pw}
  - {name: odd-one, type: foo, server: 127.0.0.1, port: 2}
proxy-providers:
  a: {type: http, url: "$base/slow/a.txt", path: ./a.txt}
  b: {type: http, url: "$base/slow/b.txt", path: ./b.txt}
proxy-groups:
  - {name: Picked, type: select, proxies: [own], use: [a, b]}
rules:
  - MATCH,Picked
YAML
mkdir -p "$run/www/slow"
cp "$run/www/a.txt" "$run/www/b.txt" "$run/www/slow/"
# Small documents of one proxy each, named for where they come from.
doc() {
  cat <<YAML
proxies:
  - {name: $1-proxy, type: ss, server: 127.0.0.1, port: $2, cipher: aes-128-gcm, password: pw}
proxy-groups:
  - {name: $1-group, type: select, proxies: [$1-proxy]}
rules:
  - MATCH,$1-group
YAML
}
doc clip 11 >"$run/www/clipboard.yaml"
doc qr 12 >"$run/www/scanned.yaml"
doc file 13 >"$run/home/local-file.yaml"
doc pasted 14 >"$run/pasted.yaml"
# Curated rules files as their maintainers publish them (trimmed copies).
mkdir -p "$run/www/curated"
cp "$here/../../tests/fixtures/curated/ad_block_top500.conf" "$here/../../tests/fixtures/curated/proxy_ad_block.conf" \
  "$run/www/curated/" || fail "no curated fixture"
qrencode -o "$run/home/code.png" -s 8 "$base/scanned.yaml" || fail "qrencode"
# The provider's usage and refresh interval, as subscription services send
# them, and a folder served slowly.
provider_lines="    add_header subscription-userinfo \"upload=1073741824; download=3221225472; total=10737418240; expire=$(($(date +%s) + 30 * 86400))\";
    add_header profile-update-interval 8;
    location /slow/ { limit_rate 32; }"
app_start_nginx "$run" "$port" "  access_log $run/access.log;
  default_type text/plain;" "$provider_lines" || fail "nginx: $(cat "$run/nginx-start.log")"

# 2. The program on a display with a window manager, fresh as a new user
#    meets it.
walk_display 1440 900 "$run/xvfb.log" || fail "no display with openbox"
walk_out=$run/out
VINDLE_PROXY_PRINT_WIDGETS=1 "$app" --print-status >"$run/out" 2>"$run/err" &
pids+=($!)
app_wait_for 240 grep -q "^status: " "$run/out" || fail "the program did not start"

# Without an installed helper the start-up connection check ends in an alert,
# shown once the onboarding is over (walk_dismiss_alert closes it).

# 3. Onboarding: through its pages without a server (local mode).
walk_click onboardingMain
shot 01-onboarding-first-server
walk_click skipLocalMode
for _ in 1 2 3 4 5 6; do
  walk_shown onboarding || break
  walk_click onboardingMain
  sleep 0.5
done
# The start-up alert may come up over the main window before it took a click.
app_wait_for 60 walk_sidebar_or_alert
walk_dismiss_alert
app_wait_for 60 walk_shown sidebar || fail "the main window did not come after the onboarding"
walk_settle
walk_dismiss_alert

# 4. The profile list from the Servers tab, empty, and its import sheet:
#    a link.
walk_click_item sidebar Servers
walk_click profilesRow
walk_expect_text "No configurations yet"
shot 02-profile-list-empty
walk_click addSubscription
walk_click subscriptionLink
walk_type "$base/profile.yaml"
shot 03-link-typed
walk_click importLink
walk_expect_text "Resolving providers 1 of 2"
shot 04-stage-resolving-providers
walk_expect_text "Resolving providers 2 of 2"
# The report of an import: nothing failed, then "Done" below it.
finish_report() {
  local what=$1
  app_wait_for 120 walk_shown importReport || fail "no import report after $what"
  app_wait_for 30 walk_said "Contents" || fail "the report of $what has no contents"
  shot "$2"
  walk_said "The request timed out|Failed|Couldn" && fail "the report of $what tells of a failure"
  # Below the report: "Done", or a primary action with "Done" beside it.
  walk_scroll_to reportPrimary importReport
  shot "$2-end"
  if walk_shown reportDone; then walk_click reportDone; else walk_click reportPrimary; fi
  app_wait_for 60 walk_shown addSubscription || fail "the list did not come back after $what"
}
# What was imported and what was skipped, and why.
walk_expect_text "Unsupported proxy type \"foo\" for \"odd-one\"" 30
walk_said "These proxies use protocols Vindle doesn.t support yet" || fail "the report does not say why proxies were skipped"
finish_report "the link" 05-report-link
walk_expect_text "4(\.0)? GiB / 10(\.0)? GiB" 30
shot 06-list-one-profile

# 5. The clipboard, set as another program would: the sheet offers it.
printf '%s' "$base/clipboard.yaml" | xclip -selection clipboard -loops 0 2>/dev/null &
walk_click addSubscription
walk_click fromClipboard
finish_report "the clipboard" 07-report-clipboard

# 6. Pasted text: the document pasted with Ctrl+V into the text field.
xclip -selection clipboard -loops 0 <"$run/pasted.yaml" 2>/dev/null &
walk_click addSubscription
walk_click pasteConfig
walk_click pastedText
walk_keys ctrl+v
app_wait_for 30 walk_shown importPasted || fail "no import button for pasted text"
shot 08-pasted-text
walk_click importPasted
finish_report "pasted text" 09-report-pasted

# 7. A QR picture chosen in the file dialog.
printf 'no picture' | xclip -selection clipboard -loops 0 2>/dev/null &
walk_click addSubscription
walk_click scanQR
walk_click qrChooseFile
walk_choose_file "Choose an image containing a QR code" "$run/home/code.png"
finish_report "the QR picture" 10-report-qr

# 8. A file chosen in the file dialog.
walk_click addSubscription
walk_click importFile
walk_choose_file "Import File" "$run/home/local-file.yaml"
finish_report "the file" 11-report-file

# 9. Curated rules files: a row fills the link field with its maintainer's
#    address, changed here to the copy nginx serves. Each is a configuration
#    entry, told as one, and the command line lists both.
walk_click addSubscription
walk_click openCuratedRules
app_wait_for 60 walk_shown curated.2 || fail "the curated rules list did not open"
walk_said "by h2yy" || fail "the general rules file is not offered with its maintainer"
shot 12-curated-rules
walk_click curated.0
app_wait_for 30 walk_field_reads subscriptionLink "https://ag-jin.github.io/AD/sr_top500_whitelist_ad.conf" ||
  fail "the pick did not fill the link field: $(walk_field_text subscriptionLink)"
walk_click subscriptionLink
walk_keys ctrl+a
walk_type "$base/curated/ad_block_top500.conf"
app_wait_for 30 walk_field_reads subscriptionLink "$base/curated/ad_block_top500.conf" || fail "the link was not changed"
shot 13-curated-link
walk_click importLink
# A rules file's report: what was stored, and "Done" alone below it.
finish_config_report() {
  app_wait_for 120 walk_shown importReport || fail "no import report after $1"
  walk_expect_text "stored as a configuration file" 30
  shot "$2"
  walk_scroll_to reportPrimary importReport
  walk_click reportPrimary
  app_wait_for 60 walk_shown addSubscription || fail "the list did not come back after $1"
}
finish_config_report "the curated download" 14-report-curated-download
grep -q "GET /curated/ad_block_top500.conf" "$run/access.log" || fail "the curated file was not fetched from nginx"
walk_click addSubscription
walk_click openCuratedRules
app_wait_for 60 walk_shown curated.1 || fail "the curated rules list did not open again"
walk_click curated.1
app_wait_for 30 walk_field_reads subscriptionLink "https://raw.githubusercontent.com/h2yy/s/gh-pages/sr_proxy_banad.conf" ||
  fail "the second pick did not fill the link field: $(walk_field_text subscriptionLink)"
walk_click subscriptionLink
walk_keys ctrl+a
walk_type "$base/curated/proxy_ad_block.conf"
app_wait_for 30 walk_field_reads subscriptionLink "$base/curated/proxy_ad_block.conf" || fail "the link was not changed"
walk_click importLink
finish_config_report "the general rules file" 15-report-curated-general
grep -q "GET /curated/proxy_ad_block.conf" "$run/access.log" || fail "the general file was not fetched from nginx"
entries=$("$cli" config list 2>&1)
echo "$entries"
grep -q "ad_block_top500" <<<"$entries" || fail "config list has no entry of the first curated download: $entries"
grep -q "proxy_ad_block" <<<"$entries" || fail "config list has no entry of the general file: $entries"

# 10. The list holds all five; the command line reads the same store.
shot 16-list-five-profiles
listed=$("$cli" profile list 2>&1)
echo "$listed"
[ "$(grep -c . <<<"$listed")" -ge 5 ] || fail "profile list: $listed"

# 11. A profile's detail: the usage its provider announced, and automatic
#     updates switched on with their interval.
detail=$(grep -E '^widget: profileDetails\.' "$run/out" | head -1 | awk '{print $2}' | sed 's/^profileDetails\.//')
[ -n "$detail" ] || fail "no details button on the cards"
walk_click "profileDetails.$detail"
app_wait_for 60 walk_shown profileDetail || fail "the detail did not open"
shot 17-profile-detail
walk_scroll_to autoUpdate profileDetail
walk_expect_text "of 10.7 GB" 30
walk_expect_text "Expires .* 30 days" 30
walk_click autoUpdate
# The interval's row comes below the switch, out of view: a short look, then
# the page is scrolled to it (waiting longer only waited for the scroll).
app_wait_for 5 walk_shown updateInterval || walk_scroll_to updateInterval profileDetail
shot 18-profile-detail-auto-update
echo "PASS"
