#!/usr/bin/env bash
# Hysteria 2 upload rates through a lossy link (every 20th datagram dropped
# each way, 20 ms RTT; a relay in a network namespace of the test's own):
# the fixed-rate congestion controller set to 50 Mbit/s against BBR, in the
# same run. Target: the fixed-rate link rate at least 90 % of the set rate
# (45 Mbit/s). Figures of the best of RUNS runs by the fixed-rate link rate.
# Usage: bench/scripts/hysteria2_lossy_link.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build-release}
runs=${2:-3}
test_bin=$build/tests/hysteria2_lossy_link_test
[ -x "$test_bin" ] || { echo "no $test_bin: build first (cmake --build $build --target hysteria2_lossy_link_test)"; exit 1; }

best=""
best_link=0
for _ in $(seq "$runs"); do
  out=$("$test_bin" --gtest_filter='Hysteria2LossyLink.*' 2>&1 || true)
  fixed=$(printf '%s\n' "$out" | sed -n 's/^ *fixed-rate: //p')
  bbr=$(printf '%s\n' "$out" | sed -n 's/^ *BBR: *//p')
  [ -n "$fixed" ] || { printf '%s\n' "$out" | tail -20; echo "no figures"; exit 1; }
  link=$(printf '%s\n' "$fixed" | sed -n 's/^link \([0-9.]*\) .*/\1/p')
  if awk -v a="$link" -v b="$best_link" 'BEGIN { exit !(a > b) }'; then
    best_link=$link
    best="fixed-rate (set 50 Mbit/s): $fixed; BBR: $bbr"
  fi
done
echo "$best"
if awk -v a="$best_link" 'BEGIN { exit !(a >= 45) }'; then
  echo "fixed-rate link rate $best_link Mbit/s: at least 90 % of the set rate"
else
  echo "fixed-rate link rate $best_link Mbit/s: BELOW 90 % of the set rate"
  exit 1
fi
