#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time on a
# copy of its committed corpus. Usage: scripts/fuzz-smoke.sh [seconds-per-target]
# Cost: the build compiles only the fuzzers and the libraries they link (about
# 640 files in unity batches of four: 603 steps, under 3 minutes on 8 cores
# from nothing) and links one program per fuzzer, with line tables only for
# debug information (a crash's stack still names file and line). Nothing of
# the dev build can be reused (another compiler, and coverage instrumentation
# in every library); what is reused is build-fuzz/ from an earlier run and
# ccache's entries (the same launcher as the dev build). The runs then take
# seconds-per-target times targets / cores.
#   scripts/fuzz-smoke.sh --build-only   builds and stops (CI builds beside
#                                        the test run, then runs the targets)
set -euo pipefail
cd "$(dirname "$0")/.."
build_only=0
if [ "${1:-}" = --build-only ]; then build_only=1; shift; fi
seconds=${1:-15}
started=$SECONDS
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzzers
echo "fuzz build: $((SECONDS - started)) s"
[ "$build_only" = 0 ] || exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One target: its corpus copied, a bounded run, artifacts kept on failure.
run_target() {
  local bin=$1 name=${1##*/fuzz-}
  mkdir -p "$work/$name"
  cp -r "fuzz/corpus/$name/." "$work/$name/" 2>/dev/null || true
  if ! "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$work/$name-" \
       -print_final_stats=0 "$work/$name" 2>"$work/$name.log"; then
    { echo "fuzz $name FAILED:"; tail -40 "$work/$name.log"; } >"$work/$name.failed"
    ls "$work/$name-"* 2>/dev/null && mkdir -p fuzz-artifacts && cp "$work/$name-"* fuzz-artifacts/ || true
    return 1
  fi
  echo "fuzz $name: ${seconds}s"
}
# Targets run side by side, one a core (each fuzzer is single-threaded).
jobs=${VINDLE_FUZZ_JOBS:-$(nproc)}
status=0
running=0
for bin in build-fuzz/bin/fuzz-*; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  run_target "$bin" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
cat "$work"/*.failed 2>/dev/null || true
echo "fuzz smoke: $((SECONDS - started)) s in all"
exit $status
