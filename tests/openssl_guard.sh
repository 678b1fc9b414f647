#!/usr/bin/env bash
# Fails when a binary of the build links BoringSSL and OpenSSL's libssl.so.3 or
# libcrypto.so.3 together. Usage: openssl_guard.sh BUILD_DIR
set -u
build=${1:?build directory}
checked=0
bad=0
while IFS= read -r -d '' f; do
  head -c 4 "$f" 2>/dev/null | grep -q $'\x7fELF' || continue
  deps=$(ldd "$f" 2>/dev/null) || continue
  grep -qE 'android/lib(ssl|crypto)\.so' <<<"$deps" || continue
  checked=$((checked + 1))
  if grep -qE 'lib(ssl|crypto)\.so\.3' <<<"$deps"; then
    echo "OpenSSL loaded beside BoringSSL: $f"
    grep -E 'lib(ssl|crypto)\.so' <<<"$deps"
    bad=$((bad + 1))
  fi
done < <(find "$build/bin" "$build/tests" "$build/lib" -type f \( -perm -u+x -o -name '*.so*' \) -print0 2>/dev/null)
echo "checked $checked binaries linking BoringSSL, $bad with OpenSSL"
[ "$bad" -eq 0 ]
