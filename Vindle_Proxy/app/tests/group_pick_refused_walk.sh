#!/usr/bin/env bash
# A pick on the policy-group page that the shared folder cannot take, walked
# in the real program under Xvfb with openbox, with its real defaults in a
# throw-away HOME (as root in mount and network namespaces of the walk's
# own). The shared folder is a small tmpfs of the walk's own: a profile with
# a select group is imported, the program opens the group's page, then the
# tmpfs is filled and a click on the other member must show the error toast,
# keep the stored member marked, and leave `vindleproxy groups list` on the
# stored member. With room again the same click is stored. Every step is a
# screenshot in OUT for people to look at.
# Usage: group_pick_refused_walk.sh APP_BINARY CLI_BINARY [OUT]
set -u
app=${1:?app binary}
cli=${2:?cli binary}
out=${3:-}

for tool in Xvfb openbox xdotool import xprop; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root (the shared folder is a tmpfs in a mount namespace of the walk's own)"; exit 77; }

here=$(dirname "$(readlink -f "$0")")
. "$here/app_namespace.sh"
app_namespace_enter VINDLE_GROUP_PICK_REFUSED_WALK_INNER "$0" "$@"
. "$here/desktop_walk.sh"

shared=/var/lib/vindleproxy
app_open_run group-pick-refused-walk
trap 'app_cleanup "$run"' EXIT
fail() {
  echo "FAIL: $*"
  walk_failure_report "$out" "${walk_out:-}" 40
  echo "--- groups list"; "$cli" groups list 2>&1 | head -20
  echo "--- shared folder"; df -k "$shared" 2>&1 | tail -1
  exit 1
}
walk_begin "$out"

# The shared folder: a tmpfs this namespace alone sees, small enough to fill.
mkdir -p "$shared"
mount -t tmpfs -o size=16m,mode=0755 tmpfs "$shared" || fail "cannot mount the shared folder's tmpfs"
fill_shared() {
  dd if=/dev/zero of="$shared/.walk-filler" bs=64k 2>/dev/null
  # What the first fill leaves: a last small file takes it.
  dd if=/dev/zero of="$shared/.walk-filler-tail" bs=512 2>/dev/null
  return 0
}

mkdir -p "$run/home" "$run/runtime"
chmod 700 "$run/runtime"
export HOME=$run/home XDG_RUNTIME_DIR=$run/runtime XDG_CONFIG_HOME=$run/home/.config
export XDG_DATA_HOME=$run/home/.local/share
cat >"$run/walk.yaml" <<YAML
proxies:
  - {name: first, type: ss, server: 127.0.0.1, port: 1, cipher: aes-256-gcm, password: walk-secret}
  - {name: second, type: ss, server: 127.0.0.1, port: 2, cipher: aes-256-gcm, password: walk-secret}
proxy-groups:
  - {name: Pick, type: select, proxies: [first, second]}
rules:
  - MATCH,Pick
YAML
"$cli" profile import "$run/walk.yaml" --name walk --activate >"$run/import.log" 2>&1 ||
  fail "the profile was not imported: $(cat "$run/import.log")"
"$cli" groups list | grep -q "^Pick (select): first$" || fail "the group does not start on its first member"

walk_start_program

walk_click_item sidebar "Servers"
walk_settle
walk_click_item groupRows Pick
app_wait_for 60 grep -Eq "^item: groupMembers [0-9]+ [0-9]+ [0-9]+ in window [0-9]+ second$" "$walk_out" ||
  fail "the group page did not open"
app_wait_for 60 walk_item_reads groupMembers "first, selected.*" || fail "the page does not mark the stored member"
shot group-page

# No room left: the click on the other member is refused and told.
fill_shared
echo "shared folder: $(df -k "$shared" | tail -1)"
walk_click_item groupMembers second
walk_expect_text "Couldn.t switch Pick to second" 60
walk_expect_text "the group stays on first" 10
shot pick-refused
walk_item_reads groupMembers "second, selected.*" && fail "the page marks the member that was not stored"
walk_item_reads groupMembers "first, selected.*" || fail "the page no longer marks the stored member"
listed=$("$cli" groups list)
echo "$listed" | sed 's/^/  /'
echo "$listed" | grep -q "^Pick (select): first$" || fail "groups list does not name the stored member"

# Room again: the same click is stored, and its toast names the pick.
rm -f "$shared/.walk-filler" "$shared/.walk-filler-tail"
walk_click_item groupMembers second
app_wait_for 60 walk_item_reads groupMembers "second, selected.*" || fail "the pick was not taken with room"
walk_expect_text "Pick . second" 60
shot pick-stored
"$cli" groups list | grep -q "^Pick (select): second$" || fail "groups list does not name the new pick"
echo "PASS"
