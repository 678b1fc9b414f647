#!/usr/bin/env bash
# Large data in the stores: `profile import` of share-link files of 10k, 100k
# and 400k links (all distinct, and the same count with every link four
# times), then verbs run while three large Clash profiles (100k, 300k and
# 600k rules) are stored but inactive. Wall time and peak resident memory of
# each verb, for every program given (the current build beside an older one
# in the same run). Each program gets a fresh store: a tmpfs in a mount and
# network namespace of the script's own, so nothing of this machine's state
# is read or written.
# Goals: import time grows linearly with the links; a verb's time does not
# depend on the inactive profiles.
# Usage: large_stores.sh VINDLEPROXY [OLD_VINDLEPROXY]   (as root)
#   LINKS="10000 100000 400000" RULES="100000 300000 600000" to change sizes.
set -eu
programs=()
for p in "$@"; do programs+=("$(readlink -f "$p")"); done
[ ${#programs[@]} -gt 0 ] || { echo "usage: $0 VINDLEPROXY [OLD_VINDLEPROXY]" >&2; exit 2; }
. "$(dirname "$(readlink -f "$0")")/lib.sh"
bench_enter_private "$0" "$@"
links=${LINKS:-10000 100000 400000}
rules=${RULES:-100000 300000 600000}
ip link set lo up
work=$(mktemp -d /tmp/vindle-large-stores.XXXXXX)
trap 'umount /var/lib 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/home"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/home

python3 - "$work" "$links" "$rules" <<'PY'
import base64, sys
work, links, rules = sys.argv[1], [int(n) for n in sys.argv[2].split()], [int(n) for n in sys.argv[3].split()]
user = base64.urlsafe_b64encode(b"aes-256-gcm:benchmark-password").decode().rstrip("=")
def link(i):
    return f"ss://{user}@10.{i >> 16 & 255}.{i >> 8 & 255}.{i & 255}:{8000 + i % 1000}#HK%20{i:06d}"
for n in links:
    with open(f"{work}/links-{n}.txt", "w") as f:
        f.write("\n".join(link(i) for i in range(n)) + "\n")
    with open(f"{work}/dups-{n}.txt", "w") as f:
        f.write("\n".join(link(i // 4) for i in range(n)) + "\n")
for n in rules:
    out = ["proxies:", "  - {name: p1, type: ss, server: 10.0.0.1, port: 8388, cipher: aes-256-gcm, password: pw}",
           "proxy-groups:", "  - {name: Proxy, type: select, proxies: [p1, DIRECT]}", "rules:"]
    for i in range(n - 1):
        kind = i % 3
        if kind == 2:
            out.append(f"  - IP-CIDR,10.{i >> 16 & 255}.{i >> 8 & 255}.{i & 255}/32,Proxy,no-resolve")
        else:
            out.append(f"  - {['DOMAIN-SUFFIX', 'DOMAIN'][kind]},site{i}.example,Proxy")
    out.append("  - MATCH,Proxy")
    with open(f"{work}/rules-{n}.yaml", "w") as f:
        f.write("\n".join(out) + "\n")
with open(f"{work}/small.yaml", "w") as f:
    f.write("proxies:\n  - {name: s1, type: ss, server: 10.0.0.2, port: 8388, cipher: aes-256-gcm, password: pw}\n"
            "proxy-groups:\n  - {name: Pick, type: select, proxies: [s1]}\nrules:\n  - MATCH,Pick\n")
PY

# One verb timed: "<seconds> s <peak KiB> KiB", or "failed" / "timeout".
timed() {
  local out
  if timeout 900 /usr/bin/time -o "$work/time" -f '%e %M' "$program" "$@" >/dev/null 2>"$work/err"; then
    out=$(tail -1 "$work/time")
    echo "${out% *} s ${out#* } KiB"
  else
    echo "failed ($(tail -1 "$work/err" 2>/dev/null))"
  fi
}

fresh_store() {
  umount /var/lib 2>/dev/null || true
  mount -t tmpfs tmpfs /var/lib
  rm -rf "$work/home" && mkdir -p "$work/home"
}

for program in "${programs[@]}"; do
  echo "== $program"
  for n in $links; do
    for kind in links dups; do
      fresh_store
      echo "profile import $n $kind: $(timed profile import "$work/$kind-$n.txt" --name bench)"
    done
  done
  fresh_store
  for n in $rules; do echo "store profile of $n rules: $(timed profile import "$work/rules-$n.yaml" --name "rules-$n")"; done
  echo "store and activate a small profile: $(timed profile import "$work/small.yaml" --name small)"
  for verb in "engine-config" "groups list" "config list" "profile list" "servers list"; do
    # shellcheck disable=SC2086
    echo "$verb with three large inactive profiles: $(timed $verb)"
  done
  echo "store size: $(du -sh /var/lib/vindleproxy | cut -f1)"
done
