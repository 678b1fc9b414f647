#!/usr/bin/env bash
# `profile import` of a Clash profile with 5,000 proxies, 5 groups and 20,000
# rules from nginx on loopback: wall time and peak resident memory of the
# verb (resolution, storage and activation included), beside
# `curl -s -o /dev/null` of the same URL. Runs in its own mount and network
# namespaces with a tmpfs over the store, so nothing of this machine's state
# is read or written. Goal: under 2 s and 200 MB.
# Usage: profile_import.sh [VINDLEPROXY] [RUNS]   (as root)
set -eu
program=$(readlink -f "${1:-build-release/bin/vindleproxy}")
runs=${2:-3}
. "$(dirname "$(readlink -f "$0")")/lib.sh"
bench_enter_private "$0" "$program" "$runs"
import_bench_setup profile
python3 - "$work/www/big.yaml" <<'PY'
import sys
out = ["mode: rule", "dns: {enable: true, enhanced-mode: fake-ip, nameserver: [1.1.1.1, 8.8.8.8]}", "proxies:"]
names = [f"HK {i:04d} premium" for i in range(5000)]
for i, name in enumerate(names):
    out.append(f"  - {{name: '{name}', type: ss, server: 10.{i >> 8 & 255}.{i & 255}.1, port: {8000 + i % 1000}, "
               f"cipher: aes-256-gcm, password: bench-{i}}}")
out.append("proxy-groups:")
out.append("  - {name: Proxy, type: select, proxies: [Auto, Fallback, DIRECT]}")
out.append("  - {name: Auto, type: url-test, url: 'http://www.gstatic.com/generate_204', interval: 300, proxies: ["
           + ", ".join(f"'{n}'" for n in names) + "]}")
out.append("  - {name: Fallback, type: fallback, url: 'http://www.gstatic.com/generate_204', interval: 300, proxies: ["
           + ", ".join(f"'{n}'" for n in names[:1000]) + "]}")
out.append("  - {name: Media, type: select, proxies: [Proxy, DIRECT]}")
out.append("  - {name: Ads, type: select, proxies: [REJECT, DIRECT]}")
out.append("rules:")
targets = ["Proxy", "DIRECT", "Media", "Ads"]
for i in range(19999):
    kind = i % 4
    if kind == 3:
        out.append(f"  - IP-CIDR,10.{i >> 8 & 255}.{i & 255}.0/24,{targets[i % 4]},no-resolve")
    else:
        out.append(f"  - {['DOMAIN-SUFFIX', 'DOMAIN', 'DOMAIN-KEYWORD'][kind]},site{i}.example,{targets[i % 4]}")
out.append("  - MATCH,Proxy")
with open(sys.argv[1], "w") as f:
    f.write("\n".join(out) + "\n")
PY
serve_import_file big.yaml
first="" best_refresh="" best_curl="" peak=0
for _ in $(seq "$runs"); do
  # The first run imports; the later ones refresh the stored profile (same URL).
  timed_import
  if [ -z "$first" ]; then
    first=$seconds
  else
    best_refresh=$(faster "$best_refresh" "$seconds")
  fi
  seconds=$(curl -s -o /dev/null -w '%{time_total}' "$url")
  best_curl=$(faster "$best_curl" "$seconds")
done
counts=$("$program" profile list --json | python3 -c \
  'import json,sys; p=json.load(sys.stdin)["profiles"][0]; print(p["proxyCount"], "proxies,", p["ruleCount"], "rules")')
echo "profile: $size bytes, $counts stored"
echo "profile import: first ${first} s, refresh best ${best_refresh:-n/a} s, peak RSS ${peak} KiB"
echo "curl -o /dev/null: best ${best_curl} s"
