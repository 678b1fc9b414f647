#!/usr/bin/env bash
# The storing verbs as a user who is not root, with the real default paths:
# while the shared directory is missing (and /var/lib is root's) or not open
# to the user, a verb that would store something stops with the reason and
# the way out, and stores nothing; reading verbs still run; a directory of
# the user's own (VINDLE_PROXY_INSTALL_DIRECTORY) takes what is stored.
#   shared_directory_user.sh VINDLEPROXY   (root; exit 77 = skipped)
set -euo pipefail
program=${1:?usage: shared_directory_user.sh VINDLEPROXY}
command -v setpriv >/dev/null || { echo "needs setpriv"; exit 77; }
getent passwd nobody >/dev/null || { echo "needs the user nobody"; exit 77; }
. "$(dirname "$0")/private_defaults.sh"
private_defaults shared-user "$0" "$program"
chmod 755 /var/lib  # as on a fresh system: only root makes folders here
uid=$(id -u nobody)
gid=$(id -g nobody)
mkdir -p "$work/home" "$work/mine"
chown "$uid:$gid" "$work/home" "$work/mine"
chmod 755 "$work"
link='ss://YWVzLTEyOC1nY206c2VjcmV0LXB3@127.0.0.1:8388#Mine'
printf '%s\n' "$link" > "$work/links.txt"
chmod 644 "$work/links.txt"

# as_user [VAR=VALUE...] VERB...: the program as nobody; its output in
# $work/out and $work/err, its exit status in $status.
as_user() {
  local env=()
  while [[ "${1:-}" == *=* ]]; do env+=("$1"); shift; done
  status=0
  setpriv --reuid="$uid" --regid="$gid" --clear-groups \
    env -i HOME="$work/home" PATH=/usr/bin:/bin "${env[@]}" "$program" "$@" >"$work/out" 2>"$work/err" || status=$?
}
expect() {  # status, text on the error stream ("" for none), what ran
  if [ "$status" != "$1" ] || { [ -n "$2" ] && ! grep -qF -- "$2" "$work/err"; }; then
    echo "FAIL: $3: exit $status (want $1), stderr:"; cat "$work/err"; exit 1
  fi
}

# Missing, and nobody may not make it.
for verb in "link import $link" "profile import $work/links.txt" "config ensure-default" "ca status"; do
  # shellcheck disable=SC2086
  as_user $verb
  expect 1 "the shared directory /var/lib/vindleproxy does not exist and nobody cannot make it" "$verb"
  grep -qF "helper install --user nobody" "$work/err" || { cat "$work/err"; echo "FAIL: $verb names no way out"; exit 1; }
  if grep -q "proxies\|default.conf" "$work/out"; then cat "$work/out"; echo "FAIL: $verb reported a change"; exit 1; fi
done
[ ! -e /var/lib/vindleproxy ] || { echo "FAIL: the directory appeared"; exit 1; }
as_user link parse "$link"
expect 0 "" "link parse"
as_user servers list
expect 0 "" "servers list"

# There, but root's alone.
mkdir -m 2770 /var/lib/vindleproxy
as_user link import "$link"
expect 1 "the shared directory /var/lib/vindleproxy (owner root, group root, mode 2770) is not open to nobody" \
  "link import into root's directory"

# A directory of the user's own takes the servers and the profile.
mine=VINDLE_PROXY_INSTALL_DIRECTORY=$work/mine
as_user "$mine" link import "$link"
expect 0 "" "link import into a directory of nobody's"
as_user "$mine" servers list
grep -q "Mine" "$work/out" || { cat "$work/out" "$work/err"; echo "FAIL: the imported server is not listed"; exit 1; }
as_user "$mine" profile import "$work/links.txt"
expect 0 "" "profile import into a directory of nobody's"
as_user "$mine" profile list
grep -q "links" "$work/out" || { cat "$work/out" "$work/err"; echo "FAIL: the imported profile is not listed"; exit 1; }
echo "PASS"
