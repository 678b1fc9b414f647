#!/usr/bin/env bash
# The servers page with 10,000 servers: opening it and 1,000 latency results,
# this build beside another (a build of an earlier commit with the same
# program), each run in turn, with the ratio of their times and memory.
# Usage: server_list_updates.sh [THIS_BINARY] [OTHER_BINARY] [SERVERS] [UPDATES]
#   THIS_BINARY  default build-release/bin/bench-server_list_updates
#   OTHER_BINARY the same program built from the commit to compare with
#                (for instance in a second release tree); left out: this
#                build alone
set -eu
this=${1:-build-release/bin/bench-server_list_updates}
other=${2:-}
servers=${3:-10000}
updates=${4:-1000}
field() { sed -E "s/.* $1 ([0-9.]+).*/\1/" <<<"$2"; }
run() {
  local line
  line=$(QT_QPA_PLATFORM=offscreen "$1" "$servers" "$updates")
  echo "$2: $line" >&2
  echo "$line"
}
new=$(run "$this" this)
[ -n "$other" ] || exit 0
old=$(run "$other" other)
for key in open_ms updates_ms peak_kib_end; do
  awk -v k="$key" -v a="$(field "$key" "$old")" -v b="$(field "$key" "$new")" \
    'BEGIN { printf "%s: other %s, this %s, other/this %.1fx\n", k, a, b, (b > 0 ? a / b : 0) }'
done
