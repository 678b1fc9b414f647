#!/usr/bin/env bash
# What `cmake --install` lays out under a prefix, checked file by file:
# every program, the helper and script worker in libexec, the unit whose
# commands name the installed helper (systemd-analyze verify, and its
# exposure at most 3.0), the desktop entry (desktop-file-validate), the file
# types, polkit, sysusers and tmpfiles files, the man pages (man -l, no roff
# warnings), the completions (parsed by bash) and the metainfo (appstreamcli).
#
#   install_tree.sh BUILD_DIR   (exit 77 = skipped: a tool is missing)
set -euo pipefail
build=${1:?usage: install_tree.sh BUILD_DIR}
for tool in desktop-file-validate appstreamcli man systemd-analyze; do
  command -v "$tool" >/dev/null || { echo "needs $tool"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

DESTDIR="$work/root" cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install"; }
root=$work/root
for file in \
  usr/bin/vindleproxy usr/bin/vindleproxy-app \
  usr/libexec/vindleproxy/vindleproxy-tunnel usr/libexec/vindleproxy/vindleproxy-scriptd \
  usr/lib/systemd/system/vindleproxy-tunnel.service usr/lib/sysusers.d/vindleproxy.conf \
  usr/lib/tmpfiles.d/vindleproxy.conf usr/share/polkit-1/rules.d/50-vindleproxy-tunnel.rules \
  usr/share/applications/vindleproxy.desktop usr/share/mime/packages/vindleproxy.xml \
  usr/share/metainfo/com.tassowe.vindleproxy.metainfo.xml \
  usr/share/icons/hicolor/scalable/apps/vindleproxy.svg usr/share/icons/hicolor/48x48/apps/vindleproxy.png \
  usr/share/man/man1/vindleproxy.1 usr/share/man/man1/vindleproxy-app.1 usr/share/man/man8/vindleproxy-tunnel.8 \
  usr/share/bash-completion/completions/vindleproxy usr/share/zsh/vendor-completions/_vindleproxy; do
  [ -e "$root/$file" ] || fail "$file is not installed"
done
[ -x "$root/usr/bin/vindleproxy" ] && [ -x "$root/usr/libexec/vindleproxy/vindleproxy-tunnel" ] ||
  fail "the programs are not executable"
if [ -n "$(find "$root" -path '*/local/*')" ]; then fail "something went under /usr/local: $(find "$root" -path '*/local/*')"; fi

unit=$root/usr/lib/systemd/system/vindleproxy-tunnel.service
for key in ExecStartPre ExecStart ExecStopPost; do
  grep -q "^$key=/usr/libexec/vindleproxy/vindleproxy-tunnel " "$unit" || fail "$key does not name the installed helper"
done
grep -q '^Type=notify$' "$unit" || fail "the unit is not Type=notify"
grep -q '^ExecStopPost=.* --cleanup$' "$unit" || fail "no cleanup after a stop"
# systemd-analyze reads the unit with the helper where it is installed; the
# man pages it names are looked up in the tree too.
sed "s|/usr/libexec/|$root/usr/libexec/|g" "$unit" >"$work/vindleproxy-tunnel.service"
(cd "$work" && MANPATH="$root/usr/share/man" systemd-analyze verify ./vindleproxy-tunnel.service) \
  >"$work/verify.log" 2>&1 || { cat "$work/verify.log"; fail "systemd-analyze verify"; }
exposure=$(cd "$work" && systemd-analyze security --offline=yes ./vindleproxy-tunnel.service 2>/dev/null |
  sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
[ -n "$exposure" ] || fail "no exposure level"
awk -v e="$exposure" 'BEGIN { exit !(e <= 3.0) }' || fail "the unit's exposure is $exposure, above 3.0"

desktop=$root/usr/share/applications/vindleproxy.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
grep -q '^Exec=/usr/bin/vindleproxy-app %U$' "$desktop" || fail "the entry does not start the installed program"
# Only the program's own file types and link schemes: never text or YAML,
# which belong to editors.
mime=$(sed -n 's/^MimeType=//p' "$desktop")
for type in text/plain application/x-yaml application/yaml; do
  case ";$mime" in *";$type;"*) fail "the entry claims $type" ;; esac
done
for type in $(echo "$mime" | tr ';' ' '); do
  case "$type" in
    x-scheme-handler/*) ;;
    *) grep -q "type=\"$type\"" "$root/usr/share/mime/packages/vindleproxy.xml" || fail "$type is not in the MIME XML" ;;
  esac
done

appstreamcli validate --no-net "$root/usr/share/metainfo/com.tassowe.vindleproxy.metainfo.xml" >"$work/as.log" 2>&1 ||
  { cat "$work/as.log"; fail "appstreamcli validate"; }

for page in man1/vindleproxy.1 man1/vindleproxy-app.1 man8/vindleproxy-tunnel.8; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/$page" 2>&1 >/dev/null || true)
  [ -z "$warnings" ] || fail "$page: $warnings"
done
# The manual lists every verb --help lists.
"$build/bin/vindleproxy" --help | sed -n 's/^  \([a-z][a-z0-9-]*\( [a-z][a-z0-9-]*\)*\) .*/\1/p' >"$work/verbs"
while read -r verb; do
  first=${verb%% *}
  grep -q "^\.B $(echo "$verb" | sed 's/-/\\\\-/g')\b" "$root/usr/share/man/man1/vindleproxy.1" ||
    grep -q "^\.B $first" "$root/usr/share/man/man1/vindleproxy.1" || fail "the manual lacks '$verb'"
done <"$work/verbs"

# The completion offers the verbs' first words and a group's second words.
completion=$root/usr/share/bash-completion/completions/vindleproxy
bash -n "$completion" || fail "the bash completion does not parse"
offered() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _vindleproxy; printf "%s\n" "${COMPREPLY[@]}"' \
    sh "$completion" "$@"
}
# grep reads to the end: with -q it would stop at the match, and the shell
# still printing would die of SIGPIPE and fail the pipe (pipefail).
offered vindleproxy se | grep -x serve >/dev/null || fail "no 'serve' for 'se'"
offered vindleproxy servers "" | grep -x delete >/dev/null || fail "no 'delete' after 'servers'"
offered vindleproxy serve --p | grep -x -- --port >/dev/null || fail "no '--port' for 'serve --p'"
echo "PASS"
