#!/usr/bin/env bash
# HTTPS decryption as a user runs it: the root from `vindleproxy ca export`,
# a Surge-style profile naming the hosts to decrypt and its rewrites, and
# `vindleproxy serve` with its real defaults (stored state under /var/lib and
# ~/.config, port 7890), in a mount and network namespace of this run's own.
# The origin is nginx on this loopback with a test CA (given to the engine as
# SSL_CERT_FILE); web.test and plain.test point at it through a hosts file
# bound over /etc/hosts inside the namespace. Clients: curl, openssl s_client;
# the capture is read back with sqlite3.
#
#   mitm_serve.sh VINDLEPROXY_BINARY
# Exit 77 when it cannot run here (not root, tools missing).
set -uo pipefail

BIN=$(realpath "${1:?usage: mitm_serve.sh VINDLEPROXY_BINARY}")
skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root"
for t in unshare ip nginx curl openssl sqlite3 timeout mount; do
  command -v "$t" >/dev/null 2>&1 || skip "missing $t"
done

if [ "${VINDLE_MITM_INSIDE:-}" != 1 ]; then
  export VINDLE_MITM_INSIDE=1
  exec timeout 240 unshare -m -n --propagation private "$0" "$@"
fi

WORK=$(mktemp -d /tmp/vindle-mitm.$$.XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

FAILED=0
check() {  # name, condition result (0 = pass)
  if [ "$2" -eq 0 ]; then echo "ok   $1"; else echo "FAIL $1"; FAILED=1; fi
}

# ---- the namespace -------------------------------------------------------
ip link set lo up
mount -t tmpfs tmpfs /var/lib
mkdir -p "$WORK/home"
mount -t tmpfs tmpfs "${HOME:-/root}" 2>/dev/null || export HOME="$WORK/home"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_RUNTIME_DIR XDG_CACHE_HOME VINDLE_PROXY_DIRECTORY VINDLE_PROXY_INSTALL_DIRECTORY
printf '127.0.0.1 localhost\n127.0.0.1 web.test plain.test bad.test\n' > "$WORK/hosts"
mount --bind "$WORK/hosts" /etc/hosts

# ---- the origin: nginx with a test CA --------------------------------------
cd "$WORK" || exit 1
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Origin Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout origin.key -out origin.csr -subj "/CN=web.test" 2>/dev/null
printf 'subjectAltName=DNS:web.test,DNS:plain.test\n' > san.ext
openssl x509 -req -in origin.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out origin.pem -days 2 \
  -extfile san.ext 2>/dev/null
mkdir -p www logs
printf 'hello' > www/hello
printf '{"user":{"name":"al"},"n":1}' > www/data.json
cat > nginx.conf <<EOF
daemon off;
user root;
pid $WORK/nginx.pid;
error_log $WORK/logs/error.log;
events { worker_connections 64; }
http {
  access_log $WORK/logs/access.log;
  log_format probe '\$request_uri added=\$http_x_added';
  client_body_temp_path $WORK/logs;
  proxy_temp_path $WORK/logs;
  fastcgi_temp_path $WORK/logs;
  uwsgi_temp_path $WORK/logs;
  scgi_temp_path $WORK/logs;
  server {
    listen 127.0.0.1:8443 ssl;
    ssl_certificate $WORK/origin.pem;
    ssl_certificate_key $WORK/origin.key;
    access_log $WORK/logs/probe.log probe;
    location = /hello { default_type text/plain; alias $WORK/www/hello; }
    location = /data { default_type application/json; alias $WORK/www/data.json; }
    location / { return 404; }
  }
}
EOF
nginx -c "$WORK/nginx.conf" -p "$WORK" 2>"$WORK/nginx.err" &
PIDS+=($!)

# ---- the user's side: root, profile, map-local file, serve -----------------
"$BIN" ca export --der "$WORK/r.cer" >/dev/null 2>&1
"$BIN" ca export --pem "$WORK/root.pem" >/dev/null 2>&1
"$BIN" ca export --der "$WORK/r2.cer" >/dev/null 2>&1
openssl x509 -inform DER -in "$WORK/r.cer" -noout -text > root.txt 2>&1
grep -q "CN *= *Vindle Proxy Custom Root CA" root.txt && grep -q "O *= *Vindle Proxy" root.txt \
  && grep -q "CA:TRUE, pathlen:0" root.txt && grep -q "Certificate Sign, CRL Sign" root.txt
check "ca export: the root's names, constraints and usage" $?
"$BIN" ca export --profile "$WORK/root.mobileconfig" >/dev/null 2>&1
cmp -s "$WORK/r.cer" "$WORK/r2.cer" && ! grep -q PRIVATE "$WORK/root.pem" "$WORK/root.mobileconfig" \
  && ! grep -q PRIVATE "$WORK/r.cer"
check "ca export: a rerun gives the same root, never a key" $?
from=$(date -d "$(openssl x509 -inform DER -in r.cer -noout -startdate | cut -d= -f2)" +%s)
to=$(date -d "$(openssl x509 -inform DER -in r.cer -noout -enddate | cut -d= -f2)" +%s)
days=$(( (to - from) / 86400 ))
check "ca export: the root is valid for ten years" $([ "$days" -ge 3650 ] && [ "$days" -le 3653 ] && echo 0 || echo 1)

cat > "$WORK/decrypt.conf" <<'EOF'
[General]
bypass-system = true

[Rule]
FINAL,DIRECT

[URL Rewrite]
^https://web\.test:8443/old(.*) https://web.test:8443/hello$1 302

[Header Rewrite]
http-request ^https://web\.test:8443/hello header-add X-Added yes

[Body Rewrite]
^https://web\.test:8443/data response-json-replace user.name "bob"

[Map Local]
^https://web\.test:8443/local a.JSON
^https://web\.test:8443/climb ../secret.txt

[MITM]
hostname = web.test:8443, bad.test:8443
EOF
"$BIN" config import "$WORK/decrypt.conf" --name decrypt --activate > import.out 2>&1
check "the profile is stored as the active configuration" $?

# The machine's trust store as this run sees it: the origin's test CA, and
# the root the person trusted (decryption stays off while it is untrusted).
cat ca.pem root.pem > bundle.pem
SSL_CERT_FILE="$WORK/bundle.pem" "$BIN" serve --verbose --port 7890 > serve.log 2>&1 &
PIDS+=($!)
for _ in $(seq 1 50); do curl -s -o /dev/null http://127.0.0.1:7890 2>/dev/null; [ $? -ne 7 ] && break; sleep 0.2; done
# Map-local files live in the store's folder.
DATA=/var/lib/vindleproxy
mkdir -p "$DATA/MapLocal"
printf '{"local":true}' > "$DATA/MapLocal/a.JSON"
printf 'outside' > "$DATA/secret.txt"

PROXY=(-x http://127.0.0.1:7890 --max-time 10)

# ---- decrypted exchanges ---------------------------------------------------
code=$(curl -s -o body.out -w '%{http_code}' --cacert root.pem "${PROXY[@]}" -H 'Authorization: Bearer sekrit' \
  https://web.test:8443/hello)
check "curl through serve gets 200 from the decrypted origin" $([ "$code" = 200 ] && [ "$(cat body.out)" = hello ] && echo 0 || echo 1)

timeout 10 openssl s_client -proxy 127.0.0.1:7890 -connect web.test:8443 -servername web.test -showcerts \
  </dev/null > sclient.out 2>&1
openssl x509 -in sclient.out -noout -text > leaf.txt 2>&1
grep -q "ASN1 OID: prime256v1" leaf.txt && grep -q "Subject: CN *= *web.test" leaf.txt \
  && grep -q "DNS:web.test" leaf.txt && grep -q "Issuer: CN *= *Vindle Proxy Custom Root CA" leaf.txt
check "s_client: a P-256 leaf for web.test issued by the root" $?
nb=$(date -d "$(openssl x509 -in sclient.out -noout -startdate | cut -d= -f2)" +%s)
now=$(date +%s)
check "s_client: the leaf's notBefore lies about an hour back" $([ $((now - nb)) -ge 3000 ] && [ $((now - nb)) -le 4000 ] && echo 0 || echo 1)
timeout 10 openssl s_client -proxy 127.0.0.1:7890 -connect web.test:8443 -servername web.test -tls1_1 \
  </dev/null > tls11.out 2>&1
check "s_client -tls1_1 is refused" $(grep -q "BEGIN CERTIFICATE" tls11.out && echo 1 || echo 0)

loc=$(curl -s -o /dev/null -w '%{redirect_url}' --cacert root.pem "${PROXY[@]}" https://web.test:8443/old/x)
check "a 302 rewrite answers with its Location" $([ "$loc" = "https://web.test:8443/hello/x" ] && echo 0 || echo 1)
grep -q "^/hello added=yes" logs/probe.log
check "a header rule shows in nginx's access log" $?
curl -s -D data.head -o data.out --cacert root.pem "${PROXY[@]}" https://web.test:8443/data
len=$(grep -i '^Content-Length:' data.head | tr -dc 0-9)
check "json-replace changes the body with a matching Content-Length" \
  $([ "$(cat data.out)" = '{"user":{"name":"bob"},"n":1}' ] && [ "$len" = "$(wc -c < data.out)" ] && echo 0 || echo 1)
curl -s -D local.head -o local.out --cacert root.pem "${PROXY[@]}" https://web.test:8443/local
grep -qi '^Content-Type: application/json' local.head && [ "$(cat local.out)" = '{"local":true}' ]
check "map-local serves a.JSON as application/json" $?
code=$(curl -s -o /dev/null -w '%{http_code}' --cacert root.pem "${PROXY[@]}" https://web.test:8443/climb)
check "map-local climbing out of its folder goes to the origin" $([ "$code" = 404 ] && echo 0 || echo 1)

timeout 10 openssl s_client -proxy 127.0.0.1:7890 -connect plain.test:8443 -servername plain.test -showcerts \
  </dev/null > plain.out 2>&1
openssl x509 -in plain.out -noout -issuer 2>/dev/null | grep >/dev/null "Origin Test CA"
check "unlisted plain.test shows the origin's own certificate" $?

sleep 1  # the store writes on its own queue
DB=$(find /var/lib "$HOME" -name '*.sqlite' 2>/dev/null | head -1)
row=$(sqlite3 "$DB" "SELECT url, statusCode, requestHeaders FROM http_request_logs WHERE url LIKE '%/hello' LIMIT 1" 2>&1)
echo "$row" | grep >/dev/null "https://web.test:8443/hello|200|" && echo "$row" | grep >/dev/null "Authorization: •••• (13 bytes)" \
  && ! echo "$row" | grep >/dev/null sekrit
check "sqlite3 shows the exchange row with Authorization masked" $?

# The origin's certificate does not name bad.test: the decrypted leg refuses it.
curl -s -o bad.out --cacert root.pem "${PROXY[@]}" https://bad.test:8443/hello
rc=$?
[ $rc -ne 0 ] && [ ! -s bad.out ] && grep -q "\[MITM\] origin handshake error bad.test" serve.log
check "an origin certificate the trust store refuses ends the session" $?

# ---- a client that distrusts the root --------------------------------------
curl -s -o reject.out "${PROXY[@]}" https://web.test:8443/hello
rc=$?
check "without --cacert curl exits 60 and gets no response byte" $([ $rc -eq 60 ] && [ ! -s reject.out ] && echo 0 || echo 1)
timeout 10 openssl s_client -proxy 127.0.0.1:7890 -connect web.test:8443 -servername web.test -showcerts \
  </dev/null > after.out 2>&1
openssl x509 -in after.out -noout -issuer 2>/dev/null | grep >/dev/null "Origin Test CA"
check "the next flow to that host shows the origin's own leaf" $?
grep -q "rejected our certificate" serve.log
check "the refusal is logged" $?

# ---- the person chose to keep credentials in captures ------------------------
kill "${PIDS[-1]}" 2>/dev/null; wait "${PIDS[-1]}" 2>/dev/null
"$BIN" settings set http_capture_credentials true >/dev/null 2>&1
SSL_CERT_FILE="$WORK/bundle.pem" "$BIN" serve --verbose --port 7890 > serve2.log 2>&1 &
PIDS+=($!)
for _ in $(seq 1 50); do curl -s -o /dev/null http://127.0.0.1:7890 2>/dev/null; [ $? -ne 7 ] && break; sleep 0.2; done
curl -s -o /dev/null --cacert root.pem "${PROXY[@]}" -H 'Authorization: Bearer kept' https://web.test:8443/hello?kept
sleep 1
sqlite3 "$DB" "SELECT requestHeaders FROM http_request_logs WHERE url LIKE '%kept'" 2>&1 | grep >/dev/null "Authorization: Bearer kept"
check "with http_capture_credentials set the capture keeps Authorization" $?

# ---- the host list changes while serve runs ----------------------------------
# Another profile lists plain.test instead of web.test; serve sees the stored
# state change and reloads, and the next flows follow the new list.
sed 's/^hostname = .*/hostname = plain.test:8443/' "$WORK/decrypt.conf" > "$WORK/decrypt2.conf"
"$BIN" config import "$WORK/decrypt2.conf" --name decrypt2 --activate >> import.out 2>&1
for _ in $(seq 1 50); do grep -q "configuration reloaded" serve2.log && break; sleep 0.2; done
grep -q "configuration reloaded" serve2.log
check "serve reloads the changed host list" $?
timeout 10 openssl s_client -proxy 127.0.0.1:7890 -connect plain.test:8443 -servername plain.test -showcerts \
  </dev/null > plain2.out 2>&1
openssl x509 -in plain2.out -noout -issuer 2>/dev/null | grep >/dev/null "Vindle Proxy Custom Root CA"
check "after the reload the newly listed plain.test is decrypted" $?
timeout 10 openssl s_client -proxy 127.0.0.1:7890 -connect web.test:8443 -servername web.test -showcerts \
  </dev/null > web2.out 2>&1
openssl x509 -in web2.out -noout -issuer 2>/dev/null | grep >/dev/null "Origin Test CA"
check "after the reload the unlisted web.test is relayed untouched" $?

if [ $FAILED -ne 0 ]; then
  echo "---- import"; cat import.out; grep -i "mitm\|decrypt\|rewrite\|error\|map-local\|warn\|conn" serve.log | grep -v "^\[LOOP" | head -80
  echo "---- db: $DB"; ls -la /var/lib/vindleproxy 2>&1 | head
  echo "---- serve.log"; tail -60 serve.log; echo "---- serve2.log"; tail -30 serve2.log
  echo "---- nginx"; cat nginx.err logs/error.log 2>/dev/null | tail -20
fi
exit $FAILED
