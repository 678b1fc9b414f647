#!/usr/bin/env bash
# `vindleproxy body-decode` against bodies made by the real brotli and gzip
# programs: a coding with blanks and capitals decodes, a list of codings and a
# 25 MiB brotli bomb fail, each saying why, an absent coding leaves the body as it is.
#   body_decode.sh VINDLEPROXY   (exit 77 = skipped)
set -euo pipefail
program=${1:?usage: body_decode.sh VINDLEPROXY}
command -v brotli >/dev/null || { echo "needs brotli"; exit 77; }
command -v gzip >/dev/null || { echo "needs gzip"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

[ "$(printf hello | brotli | "$program" body-decode --coding ' BR ')" = hello ] || fail "br with blanks"
[ "$(printf hello | gzip | "$program" body-decode --coding 'X-GZIP')" = hello ] || fail "x-gzip"
[ "$(printf hello | "$program" body-decode)" = hello ] || fail "no coding leaves the body"
if printf hello | gzip | "$program" body-decode --coding 'gzip, br' >"$work/out" 2>"$work/err"; then
  fail "a list of codings decoded"
fi
grep -q failed "$work/err" || fail "no failure text for a list"
grep -q "'gzip, br' is not a coding" "$work/err" || fail "the list is not named: $(cat "$work/err")"
# A body that is not what its coding says is told apart from a coding not known.
if printf hello | "$program" body-decode --coding GZIP >/dev/null 2>"$work/err"; then
  fail "plain text decoded as gzip"
fi
grep -q "not valid gzip data" "$work/err" || fail "no reason for a bad gzip body: $(cat "$work/err")"
# Quality 5 throughout: the default (11) spends seconds of a loaded CPU on
# bodies whose compression ratio does not matter here.
head -c 26214400 /dev/zero | brotli -q 5 -c > "$work/bomb.br"
[ "$(stat -c %s "$work/bomb.br")" -lt 65536 ] || fail "the bomb is not small"
if "$program" body-decode --coding br "$work/bomb.br" >/dev/null 2>"$work/err"; then fail "the bomb decoded"; fi
"$program" body-decode --coding br --json "$work/bomb.br" >"$work/out" || true
grep -q '"overLimit":true' "$work/out" || fail "bomb not over the cap"
# A large body decodes whole.
head -c 3000000 /dev/urandom | base64 > "$work/big"
gzip -c "$work/big" | "$program" body-decode --coding gzip | cmp - "$work/big" || fail "gzip round trip"
brotli -q 5 -c "$work/big" | "$program" body-decode --coding br | cmp - "$work/big" || fail "br round trip"
echo ok
