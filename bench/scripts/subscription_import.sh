#!/usr/bin/env bash
# `profile import` of a 10 MB base64 subscription (about 40,000 share links)
# from nginx on loopback: wall time and peak resident memory of the verb,
# beside `curl -s -o /dev/null` of the same URL. Runs in its own mount and
# network namespaces with a tmpfs over the store, so nothing of this machine's
# state is read or written. Goal: under 2 s.
# Usage: subscription_import.sh [VINDLEPROXY] [RUNS]   (as root)
set -eu
program=$(readlink -f "${1:-build-release/bin/vindleproxy}")
runs=${2:-3}
. "$(dirname "$(readlink -f "$0")")/lib.sh"
bench_enter_private "$0" "$program" "$runs"
import_bench_setup sub
python3 - "$work/www/sub.b64" <<'PY'
import base64, sys
user = base64.urlsafe_b64encode(b"aes-256-gcm:benchmark-password").decode().rstrip("=")
pad = "-premium-line" * 9
lines = [f"ss://{user}@10.{i >> 16 & 255}.{i >> 8 & 255}.{i & 255}:{8000 + i % 1000}"
         f"#%F0%9F%87%AD%F0%9F%87%B0%20HK%20{i:05d}{pad}" for i in range(40000)]
with open(sys.argv[1], "w") as f:
    f.write(base64.b64encode(("\n".join(lines) + "\n").encode()).decode())
PY
serve_import_file sub.b64
best_import="" best_curl="" peak=0
for _ in $(seq "$runs"); do
  timed_import
  best_import=$(faster "$best_import" "$seconds")
  seconds=$(curl -s -o /dev/null -w '%{time_total}' "$url")
  best_curl=$(faster "$best_curl" "$seconds")
done
count=$("$program" profile list --json | python3 -c 'import json,sys; print(json.load(sys.stdin)["profiles"][0]["proxyCount"])')
echo "subscription: $size bytes, $count servers stored"
echo "profile import: best ${best_import} s, peak RSS ${peak} KiB"
echo "curl -o /dev/null: best ${best_curl} s"
echo "ratio import/curl: $(echo "scale=1; $best_import / $best_curl" | bc)"
