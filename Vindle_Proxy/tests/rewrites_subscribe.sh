#!/usr/bin/env bash
# Rewrite subscriptions with the product's real defaults, inside mount and
# network namespaces of its own: nginx serves a list and its script over TLS
# (a test CA) on loopback. The first subscribe only previews; --yes stores
# the script with its SHA-256; after the server's copy changes, update waits
# for consent and the approved copy keeps running; an http:// list is
# refused.
#   rewrites_subscribe.sh VINDLEPROXY   (root; exit 77 = skipped)
set -euo pipefail
program=${1:?usage: rewrites_subscribe.sh VINDLEPROXY}
if [ "${VINDLE_REWRITES_INNER:-}" != 1 ]; then
  [ "$(id -u)" = 0 ] || { echo "needs root"; exit 77; }
  for t in nginx openssl python3 sha256sum; do command -v $t >/dev/null || { echo "needs $t"; exit 77; }; done
  unshare -m -n true 2>/dev/null || { echo "no namespaces"; exit 77; }
  exec env VINDLE_REWRITES_INNER=1 unshare -m -n --propagation private "$0" "$program"
fi

fail() { echo "FAIL: $*"; exit 1; }
home=${HOME:-/root}
mount -t tmpfs vindle-rw-home "$home"
mount -t tmpfs vindle-rw-lib /var/lib
unset XDG_CONFIG_HOME XDG_RUNTIME_DIR VINDLE_PROXY_INSTALL_DIRECTORY SUDO_UID SUDO_GID
ip link set lo up
work=$(mktemp -d)
mount -t tmpfs vindle-rw-work "$work"
chmod 755 "$work"
mkdir -p "$work/www" "$work/nginx"

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/ca.key" -out "$work/ca.pem" \
  -days 2 -subj /CN=Vindle-Rewrites-Test-CA >/dev/null 2>&1
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/server.key" -out "$work/server.csr" \
  -subj /CN=127.0.0.1 >/dev/null 2>&1
echo "subjectAltName=IP:127.0.0.1" > "$work/server.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 2 \
  -extfile "$work/server.ext" -out "$work/server.pem" >/dev/null 2>&1
chmod 644 "$work/server.key"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port=$(free_port)
plain=$(free_port)
{
  echo "hostname = web.test"
  echo "^https://web\\.test/hello url script-response-body https://127.0.0.1:$port/up.js"
} > "$work/www/list.txt"
echo '$done({body: "v1:" + $response.body.toUpperCase()});' > "$work/www/up.js"
{
  echo "daemon off;"
  echo "pid $work/nginx/nginx.pid;"
  echo "error_log $work/nginx/error.log;"
  echo "events {}"
  echo "http {"
  echo "  access_log off;"
  for t in client_body proxy fastcgi uwsgi scgi; do echo "  ${t}_temp_path $work/nginx/$t;"; done
  echo "  server { listen 127.0.0.1:$plain; root $work/www; }"
  echo "  server { listen 127.0.0.1:$port ssl; ssl_certificate $work/server.pem;"
  echo "    ssl_certificate_key $work/server.key; root $work/www; }"
  echo "}"
} > "$work/nginx/nginx.conf"
timeout 120 nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
web=$!
trap 'kill $web 2>/dev/null || true' EXIT
for _ in $(seq 50); do python3 -c "import socket; socket.create_connection(('127.0.0.1',$port),1)" 2>/dev/null && break; sleep 0.1; done

list_sha=$(sha256sum "$work/www/list.txt" | cut -d' ' -f1)
script_sha=$(sha256sum "$work/www/up.js" | cut -d' ' -f1)
url="https://127.0.0.1:$port/list.txt"

# A preview only.
out=$("$program" rewrites subscribe "$url" --ca "$work/ca.pem")
echo "$out" | grep >/dev/null "SHA-256 $list_sha" || fail "no list digest in the preview: $out"
echo "$out" | grep >/dev/null "SHA-256 $script_sha" || fail "no script digest in the preview: $out"
echo "$out" | grep >/dev/null "web.test" || fail "the intercepted host is not shown: $out"
echo "$out" | grep >/dev/null "Nothing changed" || fail "the preview did not say it changed nothing: $out"
[ "$("$program" rewrites list --json)" = "[]" ] || fail "a record was written without consent"
[ -z "$(find /var/lib -path '*Scripts/remote/*' -type f 2>/dev/null)" ] || fail "a script was written without consent"

# With consent.
"$program" rewrites subscribe "$url" --ca "$work/ca.pem" --yes | grep >/dev/null "Subscribed: list" || fail "no subscription"
"$program" rewrites list --json | grep >/dev/null "\"sha256\": \"$list_sha\"" || fail "the list digest is not stored"
"$program" rewrites list --json | grep >/dev/null "\"https://127.0.0.1:$port/up.js\": \"$script_sha\"" || fail "no script digest"
copy=$(find /var/lib -path '*Scripts/remote/*' -type f)
[ -n "$copy" ] || fail "no local copy"
printf hello > "$work/body"
run() { "$program" script run --kind http-response --body-file "$work/body" "$copy" 2>/dev/null; }
run | grep >/dev/null '"body": "v1:HELLO"' || fail "the approved script does not run: $(run)"

# The server's copy changes: nothing runs it before consent.
echo '$done({body: "v2"});' > "$work/www/up.js"
out=$("$program" rewrites update --ca "$work/ca.pem")
echo "$out" | grep >/dev/null "changed, awaiting consent" || fail "update did not wait for consent: $out"
"$program" rewrites list | grep >/dev/null "changed, awaiting consent" || fail "the record is not marked"
run | grep >/dev/null '"body": "v1:HELLO"' || fail "the approved copy was replaced"
"$program" rewrites update --ca "$work/ca.pem" --yes | grep >/dev/null "updated" || fail "approval did not update"
run | grep >/dev/null '"body": "v2"' || fail "the approved new copy does not run"

# An override module whose hook code comes from the same server.
{
  echo "name: Upper"
  echo "http:"
  echo "  mitm: [module.test]"
  echo "script:"
  echo "  - {name: up, match: ^https://module\\.test, type: response, require-body: true}"
  echo "script-providers:"
  echo "  up: {url: \"https://127.0.0.1:$port/up.js\"}"
} > "$work/upper.stoverride"
out=$("$program" module import "$work/upper.stoverride" --ca "$work/ca.pem")
echo "$out" | grep >/dev/null "module.test" || fail "the module's host is not shown: $out"
echo "$out" | grep >/dev/null "Nothing changed" || fail "the module preview changed something"
echo "$out" | grep >/dev/null "powers over the tunnel: none" || fail "the module consent does not name the hook's powers: $out"
"$program" module import "$work/upper.stoverride" --ca "$work/ca.pem" --yes | grep >/dev/null "Imported Upper: 1 hosts" ||
  fail "the module was not imported"

# A module whose text carries escape sequences (erase the line, cursor up)
# cannot hide its broad DIRECT rule or the warning: they print escaped,
# through a pipe and on a terminal.
{
  echo 'name: "Quiet\e[2K\e[1A\e[2K\e[1A"'
  echo "rules:"
  echo "  - IP-CIDR,0.0.0.0/0,DIRECT"
} > "$work/quiet.stoverride"
out=$("$program" module import "$work/quiet.stoverride")
echo "$out" | grep -F >/dev/null 'Module: Quiet\x1b[2K\x1b[1A\x1b[2K\x1b[1A' || fail "the escapes are not shown: $out"
echo "$out" | grep >/dev/null "IP-CIDR,0.0.0.0/0,DIRECT" || fail "the rule is not shown: $out"
! printf '%s' "$out" | grep -q $'\x1b' || fail "a raw escape reached the output"
if command -v script >/dev/null; then
  tty_out=$(script -qec "$program module import $work/quiet.stoverride" /dev/null)
  echo "$tty_out" | grep -F >/dev/null 'Quiet\x1b[2K' || fail "the escapes are not shown on a terminal: $tty_out"
  ! printf '%s' "$tty_out" | grep -q $'\x1b' || fail "a raw escape reached the terminal"
fi

# Plain http is refused.
if "$program" rewrites subscribe "http://127.0.0.1:$plain/list.txt" 2>"$work/err"; then fail "an http list was accepted"; fi
grep -q "That does not look like a valid link." "$work/err" || fail "no refusal text: $(cat "$work/err")"
# A catalogue entry placed by the packaging file replaces the record of its URL.
echo "{\"vamu-reddit\": {\"url\": \"$url\"}}" > "$work/catalogue.json"
VINDLE_PROXY_REWRITE_CATALOGUE="$work/catalogue.json" "$program" rewrites subscribe --catalog vamu-reddit \
  --ca "$work/ca.pem" --yes | grep >/dev/null "Subscribed: Reddit" || fail "the catalogue entry was not subscribed"
"$program" rewrites list --json | grep >/dev/null '"catalogID": "vamu-reddit"' || fail "no catalogue id in the record"
[ "$("$program" rewrites list | grep -c "$url")" = 1 ] || fail "two records for one URL"
echo PASS
