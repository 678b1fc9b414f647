#!/usr/bin/env bash
# Where build time goes, from a ninja log: the slowest translation units by
# compile time, then totals for compiles, links and everything else.
#   scripts/build-budget.sh [BUILD-DIR | NINJA-LOG] [COUNT]
# BUILD-DIR defaults to build/ (the dev preset), COUNT to 20. Precompiled
# headers count as translation units. Each output's latest entry counts once;
# a step with several outputs (a test and its discovered-tests file) counts
# once. Times are single-step wall times, so
# their sum is the machine time of a build, not how long it took with -jN; a
# step answered by ccache counts at what the hit cost, so read the log of a
# cold build (or of one run with CCACHE_DISABLE=1) to see compile costs. A
# unity batch is shown with the files it compiles when BUILD-DIR is given.
set -euo pipefail
cd "$(dirname "$0")/.."
source=${1:-build}
count=${2:-20}
log=$source
[ -d "$source" ] && log=$source/.ninja_log
[ -r "$log" ] || { echo "no ninja log at $log" >&2; exit 2; }

builddir=
[ -d "$source" ] && builddir=$source
awk -v count="$count" -v builddir="$builddir" '
  /^#/ { next }
  NF >= 5 {
    # Later entries for the same output replace earlier ones (rebuilds).
    start[$4] = $1; finish[$4] = $2; hash[$4] = $5
  }
  END {
    for (out in start) {
      step = start[out] SUBSEP finish[out] SUBSEP hash[out]
      if (step in seen) continue
      seen[step] = 1
      ms = finish[out] - start[out]
      total += ms; steps++
      if (out ~ /\.(o|gch)$/) {
        compile += ms; units++
        # Core/net/CMakeFiles/vindle_net.dir/http_client.cc.o -> Core/net/http_client.cc [vindle_net]
        name = out; target = ""
        if (match(name, /CMakeFiles\/[^\/]+\.dir\//)) {
          target = substr(name, RSTART + 11, RLENGTH - 16)
          name = substr(name, 1, RSTART - 1) substr(name, RSTART + RLENGTH)
        }
        sub(/\.o$/, "", name)
        sub(/\.hxx\.gch$/, " (precompiled header)", name)
        # A unity batch (Unity/unity_3_cxx.cxx) is named by the files it holds.
        if (builddir != "" && name ~ /\/Unity\/unity_[0-9]+_cxx\.cxx$/) {
          batch = builddir "/" out
          sub(/\.o$/, "", batch)
          files = ""
          while ((getline line < batch) > 0)
            if (match(line, /[^\/]+\.(cc|cpp)"$/)) files = files " " substr(line, RSTART, RLENGTH - 1)
          close(batch)
          sub(/\/Unity\/unity_[0-9]+_cxx\.cxx$/, "/", name)
          name = name "{" substr(files, 2) "}"
        }
        unit[units] = sprintf("%9.1f s  %s [%s]", ms / 1000, name, target)
        unit_ms[units] = ms
      } else if (out ~ /^(bin|tests|lib)\// || out ~ /\.(so|a)$/) {
        link += ms; links++
      }
      if (first == "" || start[out] < first) first = start[out]
      if (finish[out] > last) last = finish[out]
    }
    # Selection of the slowest units (the list is short; no sort(1) needed).
    shown = units < count ? units : count
    printf "Slowest %d of %d translation units (compile time):\n", shown, units
    for (i = 1; i <= shown; i++) {
      best = 0
      for (j = 1; j <= units; j++) if (!(j in taken) && (best == 0 || unit_ms[j] > unit_ms[best])) best = j
      taken[best] = 1
      top += unit_ms[best]
      print unit[best]
    }
    printf "\n%6d steps           %8.1f min (sum of single-step times)\n", steps, total / 60000
    printf "%6d compiles        %8.1f min (top %d: %.1f min)\n", units, compile / 60000, shown, top / 60000
    printf "%6d links/archives  %8.1f min\n", links, link / 60000
    printf "%6s other           %8.1f min\n", "", (total - compile - link) / 60000
    printf "first start to last end: %.1f min\n", (last - first) / 60000
  }' "$log"
