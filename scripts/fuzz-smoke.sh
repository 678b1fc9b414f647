#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time on a
# copy of its committed corpus. Usage: scripts/fuzz-smoke.sh [seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzzers
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for bin in build-fuzz/bin/fuzz-*; do
  name=${bin##*/fuzz-}
  mkdir -p "$work/$name"
  cp -r "fuzz/corpus/$name/." "$work/$name/" 2>/dev/null || true
  echo "fuzz $name: ${seconds}s"
  if ! "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$work/$name-" \
       -print_final_stats=0 "$work/$name" 2>"$work/$name.log"; then
    echo "fuzz $name FAILED:"; tail -40 "$work/$name.log"; status=1
    ls "$work/$name-"* 2>/dev/null && mkdir -p fuzz-artifacts && cp "$work/$name-"* fuzz-artifacts/ || true
  fi
done
exit $status
