#!/usr/bin/env bash
# Fails when a binary of the build links BoringSSL and OpenSSL's libssl.so.3 or
# libcrypto.so.3 together, or a library the engine opens at run time brings
# OpenSSL with it. Usage: openssl_guard.sh BUILD_DIR
# Each binary's libraries come from ldd (the loader resolves them, so a library
# pulled in by another one counts too). Most of ldd's time is the loader
# mapping a large sanitizer binary, so the binaries are looked at side by side.
set -u
build=${1:?build directory}
# One line per binary that links BoringSSL: "ok FILE", or "bad FILE" followed
# by its OpenSSL lines (written at once, so lines of parallel checks never mix).
check() {
  local f=$1 deps
  head -c 4 "$f" 2>/dev/null | grep -q $'\x7fELF' || return 0
  deps=$(ldd "$f" 2>/dev/null) || return 0
  grep -qE 'android/lib(ssl|crypto)\.so' <<<"$deps" || return 0
  if grep -qE 'lib(ssl|crypto)\.so\.3' <<<"$deps"; then
    printf 'bad %s\n%s\n' "$f" "$(grep -E 'lib(ssl|crypto)\.so' <<<"$deps")"
  else
    printf 'ok %s\n' "$f"
  fi
}
export -f check
report=$(find "$build/bin" "$build/tests" "$build/lib" -type f \( -perm -u+x -o -name '*.so*' \) -print0 2>/dev/null |
  xargs -0 -r -n 1 -P "$(nproc)" bash -c 'check "$1"' check)
# Libraries the engine opens on first need (dlopen) enter the same processes:
# each soname a loader of the engine names ("k...LibraryName = "...""), checked
# with what it loads in turn.
source_dir=$(cd "$(dirname "$0")/.." && pwd)
for soname in $(grep -rhoE 'k[A-Za-z]+LibraryName = "[^"]+"' "$source_dir/vindlecore" --include='*.cc' | sed -E 's/.*"(.*)"/\1/' | sort -u); do
  file=$(ldconfig -p | awk -v n="$soname" '$1 == n {print $NF; exit}')
  if [ -z "$file" ]; then
    report+=$'\n'"bad $soname (opened at run time) is not installed"
  elif grep -qE 'lib(ssl|crypto)\.so\.3' <<<"$(ldd "$file" 2>/dev/null)"; then
    report+=$'\n'"bad $file (opened at run time)"
  else
    report+=$'\n'"ok $file (opened at run time)"
  fi
done
checked=$(grep -cE '^(ok|bad) ' <<<"$report")
bad=$(grep -c '^bad ' <<<"$report")
grep -v '^ok ' <<<"$report" | sed -E 's/^bad (.*)$/OpenSSL loaded beside BoringSSL: \1/' | grep -v '^$'
echo "checked $checked binaries linking BoringSSL or opened by one, $bad with OpenSSL"
[ "$bad" -eq 0 ]
