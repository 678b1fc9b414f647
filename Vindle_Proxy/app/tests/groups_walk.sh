#!/usr/bin/env bash
# The policy-group page walked in the real program under Xvfb with openbox,
# connected through the real helper, with its real defaults in a throw-away
# HOME (as root in mount and network namespaces of the test's own): a
# profile whose fallback group lists a dead address first and a live
# ss-server second. Once connected, the group page (Servers, the group's row)
# shows the dead member "timeout" and the pick on the live one, as the
# engine probes them, and `vindleproxy groups list` says the same; the ⋯
# menu's Benchmark runs and the page shows its results. Every step is a
# screenshot in OUT for people to look at.
# Usage: groups_walk.sh APP_BINARY CLI_BINARY [OUT]
set -u
app=${1:?app binary}
cli=${2:?cli binary}
out=${3:-}

for tool in Xvfb openbox xdotool import xprop ss-server python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root (the helper runs in namespaces of the walk's own)"; exit 77; }
[ -e /dev/net/tun ] || { echo "SKIP: no /dev/net/tun"; exit 77; }

here=$(dirname "$(readlink -f "$0")")
. "$here/app_namespace.sh"
app_namespace_enter VINDLE_GROUPS_WALK_INNER "$0" "$@"
. "$here/desktop_walk.sh"

app_open_run groups-walk
trap 'app_cleanup "$run"' EXIT
fail() {
  echo "FAIL: $*"
  walk_failure_report "$out" "${walk_out:-}" 40
  echo "--- groups list"; "$cli" groups list 2>&1 | head -20
  echo "--- vpn.log"; tail -30 /var/lib/vindleproxy/vpn.log 2>/dev/null
  exit 1
}
walk_begin "$out"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# The peers, on this namespace's loopback: one ss-server, a web page the
# engine's probe asks for through it, and a port nothing listens on.
live=$(free_port)
web=$(free_port)
dead=$(free_port)
mkdir -p "$run/www"
echo "through the live member" >"$run/www/index.html"
ss-server -s 127.0.0.1 -p "$live" -k walk-secret -m aes-256-gcm >"$run/ss.log" 2>&1 &
pids+=($!)
python3 -m http.server "$web" --bind 127.0.0.1 --directory "$run/www" >"$run/web.log" 2>&1 &
pids+=($!)
listening() { (echo >"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
app_wait_for 30 listening "$live" || fail "ss-server did not start"
app_wait_for 30 listening "$web" || fail "the web server did not start"

mkdir -p "$run/home" "$run/runtime"
chmod 700 "$run/runtime"
export HOME=$run/home XDG_RUNTIME_DIR=$run/runtime XDG_CONFIG_HOME=$run/home/.config
export XDG_DATA_HOME=$run/home/.local/share
cat >"$run/walk.yaml" <<YAML
proxies:
  - {name: dead, type: ss, server: 127.0.0.1, port: $dead, cipher: aes-256-gcm, password: walk-secret}
  - {name: live, type: ss, server: 127.0.0.1, port: $live, cipher: aes-256-gcm, password: walk-secret}
proxy-groups:
  - {name: Safe, type: fallback, proxies: [dead, live], url: "http://127.0.0.1:$web/", interval: 300}
rules:
  - MATCH,Safe
YAML
"$cli" profile import "$run/walk.yaml" --name walk --activate >"$run/import.log" 2>&1 ||
  fail "the profile was not imported: $(cat "$run/import.log")"

walk_start_program

"$cli" connect >"$run/connect.log" 2>&1 || fail "vindleproxy connect did not reach the program: $(cat "$run/connect.log")"
app_wait_for 120 grep -q "^status: Connected" "$walk_out" || fail "the program never connected"
shot connected

walk_click_item sidebar "Servers"
walk_settle
shot servers
# The rows are found by what they read (the program prints each list row's
# place and what it says).
walk_click_item groupRows Safe
app_wait_for 60 grep -Eq "^item: groupMembers [0-9]+ [0-9]+ [0-9]+ in window [0-9]+ dead$" "$walk_out" ||
  fail "the group page did not open"
# The engine's first probe cycle, read by the program within its poll.
app_wait_for 60 walk_item_reads groupMembers "dead \\| Probe failed" ||
  fail "the dead member never shows its failed probe"
app_wait_for 60 walk_item_reads groupMembers "live, selected \\| [0-9]+ milliseconds" ||
  fail "the pick did not move to the live member, or it shows no measurement"
walk_item_reads groupMembers "dead, selected.*" && fail "the dead member is still marked as the pick"
shot group-page-dead-member
listed=$("$cli" groups list)
echo "$listed" | sed 's/^/  /'
echo "$listed" | grep -q "^Safe (fallback): live$" || fail "groups list does not name the live member"
echo "$listed" | grep -Eq "^ +dead +timeout$" || fail "groups list does not say the dead member timed out"

# The ⋯ menu's Benchmark: a run of the program's own probes shows its
# progress and results.
walk_click groupActions
walk_settle
shot actions-menu
walk_keys Down Down Return
# The run's own probes measure the live member and fail the dead one again.
walk_settle
app_wait_for 60 walk_item_reads groupMembers "dead \\| Probe failed" ||
  fail "the dead member shows no result after the benchmark"
walk_item_reads groupMembers "live, selected \\| [0-9]+ milliseconds" ||
  fail "the live member shows no result after the benchmark"
shot after-benchmark
echo "PASS"
