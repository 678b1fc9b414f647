#!/usr/bin/env bash
# Large data in the stores: `profile import` of share-link files of 10k, 100k
# and 400k links (all distinct, and the same count with every link four
# times), a 40 MiB base64 subscription of 822k links (each link sixteen
# times) fetched from nginx, then verbs run while three large Clash profiles
# (100k, 300k and 600k rules) are stored but inactive. Wall time and peak
# resident memory of each, for every program given, the programs taking
# turns in each round (the current build beside an older one in the same
# run): the median of the rounds with their least and most. Every import
# gets a fresh store: a tmpfs in a mount and network namespace of the
# script's own, so nothing of this machine's state is read or written.
# Goals: import time grows linearly with the links and its memory stays that
# of what it stores; a verb's time does not depend on the inactive profiles.
# Each import also gives its processor time (user and system) per link.
# Usage: large_stores.sh VINDLEPROXY [OLD_VINDLEPROXY]   (as root)
#   LINKS="10000 100000 400000" RULES="100000 300000 600000" SUBSCRIPTION=822000
#   ROUNDS=3 to change sizes and rounds (SUBSCRIPTION=0 leaves it out, VERBS=0
#   the verbs with large profiles stored).
set -eu
programs=()
for p in "$@"; do programs+=("$(readlink -f "$p")"); done
[ ${#programs[@]} -gt 0 ] || { echo "usage: $0 VINDLEPROXY [OLD_VINDLEPROXY]" >&2; exit 2; }
. "$(dirname "$(readlink -f "$0")")/lib.sh"
bench_enter_private "$0" "$@"
links=${LINKS:-10000 100000 400000}
rules=${RULES:-100000 300000 600000}
subscription=${SUBSCRIPTION:-822000}
verbs=${VERBS:-1}
rounds=${ROUNDS:-3}
ip link set lo up
work=$(mktemp -d /tmp/vindle-large-stores.XXXXXX)
chmod 755 "$work"
trap '[ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null; umount /var/lib 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/www"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/home
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$work" "$links" "$rules" "$subscription" <<'PY'
import base64, sys
work, links, rules = sys.argv[1], [int(n) for n in sys.argv[2].split()], [int(n) for n in sys.argv[3].split()]
subscription = int(sys.argv[4])
user = base64.urlsafe_b64encode(b"aes-256-gcm:benchmark-password").decode().rstrip("=")
def link(i):
    return f"ss://{user}@10.{i >> 16 & 255}.{i >> 8 & 255}.{i & 255}:{8000 + i % 1000}#HK%20{i:06d}"
for n in links:
    with open(f"{work}/links-{n}.txt", "w") as f:
        f.write("\n".join(link(i) for i in range(n)) + "\n")
    with open(f"{work}/dups-{n}.txt", "w") as f:
        f.write("\n".join(link(i // 4) for i in range(n)) + "\n")
if subscription:
    short = base64.urlsafe_b64encode(b"aes-128-gcm:p").decode().rstrip("=")
    text = "\n".join(f"ss://{short}@10.{j >> 16 & 255}.{j >> 8 & 255}.{j & 255}:8388#HK"
                     for j in (i // 16 for i in range(subscription))) + "\n"
    with open(f"{work}/www/sub.b64", "w") as f:
        f.write(base64.b64encode(text.encode()).decode())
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

# One verb of program $1 timed into $work/times/$2 as "<seconds> <peak KiB>
# <user seconds> <system seconds>", or "failed" when it did not succeed
# within 900 s.
timed() {
  local program=$1 name=$2
  shift 2
  mkdir -p "$work/times"
  if timeout 900 /usr/bin/time -o "$work/time" -f '%e %M %U %S' "$program" "$@" >/dev/null 2>"$work/err"; then
    tail -1 "$work/time" >> "$work/times/$name"
  else
    echo "failed" >> "$work/times/$name"
    echo "  $name: failed ($(tail -1 "$work/err" 2>/dev/null))" >&2
  fi
}

# "median s [min-max], median KiB [min-max]" of the rounds of $1; with a
# count of links $2, also the processor time per link, "median µs/link
# [min-max]".
summary() {
  python3 - "$work/times/$1" "${2:-0}" <<'PY'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
links = int(sys.argv[2])
ok = [(float(r[0]), int(r[1]), float(r[2]) + float(r[3])) for r in rows if len(r) == 4]
failed = len(rows) - len(ok)
if not ok:
    print("failed")
    sys.exit()
s = sorted(r[0] for r in ok); m = sorted(r[1] for r in ok)
line = f"{statistics.median(s):.2f} s [{s[0]:.2f}-{s[-1]:.2f}], {int(statistics.median(m))} KiB [{m[0]}-{m[-1]}]"
if links:
    c = sorted(r[2] / links * 1e6 for r in ok)
    line += f", CPU {statistics.median(c):.1f} µs/link [{c[0]:.1f}-{c[-1]:.1f}]"
print(line + (f", {failed} failed" if failed else ""))
PY
}

fresh_store() {
  umount /var/lib 2>/dev/null || true
  mount -t tmpfs tmpfs /var/lib
  rm -rf "$work/home" && mkdir -p "$work/home"
}

report() {  # label, name[, links]
  local i
  for i in "${!programs[@]}"; do echo "$1 [${programs[$i]}]: $(summary "$2-$i" "${3:-0}")"; done
}

for n in $links; do
  for kind in links dups; do
    for _ in $(seq "$rounds"); do
      for i in "${!programs[@]}"; do
        fresh_store
        timed "${programs[$i]}" "import-$kind-$n-$i" profile import "$work/$kind-$n.txt" --name bench
      done
    done
    report "profile import $n $kind" "import-$kind-$n" "$n"
  done
done

if [ "$subscription" -gt 0 ]; then
  port=$(free_port)
  start_nginx "$work" "$port"
  wait_port "$port"
  echo "subscription: $(stat -c %s "$work/www/sub.b64") bytes, $subscription links"
  for _ in $(seq "$rounds"); do
    for i in "${!programs[@]}"; do
      fresh_store
      timed "${programs[$i]}" "subscription-$i" profile import "http://127.0.0.1:$port/sub.b64" --name sub
      echo "  servers stored [${programs[$i]}]: $("${programs[$i]}" profile list --json 2>/dev/null |
        python3 -c 'import json,sys; print(json.load(sys.stdin)["profiles"][0]["proxyCount"])' 2>/dev/null || echo none)"
    done
  done
  report "profile import of the subscription" "subscription" "$subscription"
fi
[ "$verbs" = 0 ] && { echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"; exit 0; }

# Each program's store of three large inactive profiles, kept apart and put
# in place for its verbs.
for i in "${!programs[@]}"; do
  fresh_store
  for n in $rules; do timed "${programs[$i]}" "store-$n-$i" profile import "$work/rules-$n.yaml" --name "rules-$n"; done
  mkdir -p "$work/store-$i"
  cp -a /var/lib/. "$work/store-$i/"
done
for n in $rules; do report "store profile of $n rules" "store-$n"; done
use_store() {  # index
  umount /var/lib 2>/dev/null || true
  mount -t tmpfs tmpfs /var/lib
  cp -a "$work/store-$1/." /var/lib/
}
for _ in $(seq "$rounds"); do
  for i in "${!programs[@]}"; do
    # The small profile's import activates it while a large one is active.
    use_store "$i"
    timed "${programs[$i]}" "small-$i" profile import "$work/small.yaml" --name small
    for verb in "engine-config" "groups list" "config list" "profile list" "servers list"; do
      # shellcheck disable=SC2086
      timed "${programs[$i]}" "${verb// /-}-$i" $verb
    done
  done
done
report "store and activate a small profile with three large ones stored" "small"
for verb in "engine-config" "groups list" "config list" "profile list" "servers list"; do
  report "$verb with three large inactive profiles" "${verb// /-}"
done
for i in "${!programs[@]}"; do echo "store size [${programs[$i]}]: $(du -sh "$work/store-$i/vindleproxy" | cut -f1)"; done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
