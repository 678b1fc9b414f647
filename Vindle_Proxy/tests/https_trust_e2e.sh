#!/usr/bin/env bash
# Trusting the interception root on Linux, as a person does it: `ca trust`
# copies it into /usr/local/share/ca-certificates and runs
# update-ca-certificates; `ca untrust` takes it out again. Everything runs in
# a mount and network namespace of this run's own with copies of the system
# store bound over /usr/local/share/ca-certificates, /etc/ssl/certs and
# /etc/ca-certificates.conf, so the machine's own store is never written.
# In between, `vindleproxy serve` with its real defaults decrypts a test host
# (nginx with a test CA on loopback, that CA trusted through `ca trust --from`)
# and curl, trusting only the system store, gets the body; the HTTP inspector's
# reader lists the exchange with its secrets masked.
#   https_trust_e2e.sh VINDLEPROXY [INSPECTOR_PROBE]   (root; exit 77 = skipped)
set -uo pipefail
. "$(dirname "$(realpath "$0")")/tls_origin_lab.sh"
BIN=$(realpath "${1:?usage: https_trust_e2e.sh VINDLEPROXY [INSPECTOR_PROBE]}")
PROBE=${2:+$(realpath "$2")}
skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root"
for t in unshare ip nginx curl openssl timeout mount update-ca-certificates; do
  command -v "$t" >/dev/null 2>&1 || skip "missing $t"
done
if [ "${VINDLE_TRUST_LAB_INSIDE:-}" != 1 ]; then
  export VINDLE_TRUST_LAB_INSIDE=1
  exec timeout 560 unshare -m -n --propagation private "$0" "$@"
fi

WORK=$(mktemp -d /tmp/vindle-trust-lab.$$.XXXXXX)
PIDS=()
cleanup() { for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT
FAILED=0
check() { if [ "$2" -eq 0 ]; then echo "ok   $1"; else echo "FAIL $1"; FAILED=1; fi; }

# ---- the namespace: private copies of the system store ----------------------
ip link set lo up
mount -t tmpfs tmpfs /var/lib
mkdir -p "$WORK/home" "$WORK/store"
mount -t tmpfs tmpfs "${HOME:-/root}" 2>/dev/null || export HOME="$WORK/home"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_RUNTIME_DIR XDG_CACHE_HOME VINDLE_PROXY_DIRECTORY VINDLE_PROXY_INSTALL_DIRECTORY \
  SSL_CERT_FILE SSL_CERT_DIR SUDO_UID SUDO_GID
cp -a /etc/ssl/certs "$WORK/store/certs"
cp -a /usr/local/share/ca-certificates "$WORK/store/local"
cp -a /etc/ca-certificates.conf "$WORK/store/conf"
mount --bind "$WORK/store/certs" /etc/ssl/certs
mount --bind "$WORK/store/local" /usr/local/share/ca-certificates
mount --bind "$WORK/store/conf" /etc/ca-certificates.conf
printf '127.0.0.1 localhost\n127.0.0.1 web.test\n' > "$WORK/hosts"
mount --bind "$WORK/hosts" /etc/hosts
cd "$WORK" || exit 1
BUNDLE=/etc/ssl/certs/ca-certificates.crt
in_bundle() {  # PEM file; 0 when the bundle holds that certificate
  local want
  want=$(openssl x509 -in "$1" -outform DER 2>/dev/null | sha256sum | cut -d' ' -f1)
  awk '/BEGIN CERT/{n++} {print > ("split." n ".pem")}' "$BUNDLE"
  for f in split.*.pem; do
    [ "$(openssl x509 -in "$f" -outform DER 2>/dev/null | sha256sum | cut -d' ' -f1)" = "$want" ] && { rm -f split.*.pem; return 0; }
  done
  rm -f split.*.pem
  return 1
}

# ---- the origin: nginx with a test CA ---------------------------------------
start_tls_origin "Trust Lab Origin CA"

# ---- trusting ---------------------------------------------------------------
"$BIN" ca export --pem root.pem >/dev/null 2>&1
"$BIN" ca trust > trust.out 2>&1
rc=$?
cmp -s root.pem /usr/local/share/ca-certificates/vindleproxy-root.crt && [ $rc -eq 0 ] \
  && [ "$(stat -c %a /usr/local/share/ca-certificates/vindleproxy-root.crt)" = 644 ]
check "ca trust copies the root to /usr/local/share/ca-certificates (0644)" $?
in_bundle root.pem
check "update-ca-certificates put the root into $BUNDLE" $?
"$BIN" ca status > status.out 2>&1
grep -q "trusted: yes" status.out
check "ca status says the root is trusted" $?
"$BIN" ca trust --from ca.pem --name trust-lab-origin > origin-trust.out 2>&1 && in_bundle ca.pem
check "ca trust --from adds the origin's test CA" $?
"$BIN" ca trust --from origin.pem --name leaf > leaf.out 2>&1
rc=$?
[ $rc -ne 0 ] && [ ! -e /usr/local/share/ca-certificates/leaf.crt ] && grep -q "not an authority" leaf.out
check "ca trust --from refuses a certificate that is no authority" $?
"$BIN" ca trust --name ../../etc/evil > name.out 2>&1
[ $? -eq 2 ] && [ ! -e /etc/evil.crt ]
check "ca trust refuses a name that leaves the folder" $?

# ---- decrypting with the real defaults ---------------------------------------
{
  echo "[General]"; echo "bypass-system = true"; echo "[Rule]"; echo "FINAL,DIRECT"
  echo "[MITM]"; echo "hostname = web.test:8443"
} > decrypt.conf
"$BIN" config import "$WORK/decrypt.conf" --name decrypt --activate > import.out 2>&1
check "the profile naming web.test is the active configuration" $?
"$BIN" serve --verbose --port 7890 > serve.log 2>&1 &
PIDS+=($!)
for _ in $(seq 1 100); do curl -s -o /dev/null http://127.0.0.1:7890 2>/dev/null; [ $? -ne 7 ] && break; sleep 0.2; done
body=$(curl -s --max-time 15 -x http://127.0.0.1:7890 -H 'Authorization: Bearer sekrit' -H 'Cookie: session=c00kie' \
  https://web.test:8443/hello)
check "curl trusting only the system store gets the decrypted body (got '$body')" $([ "$body" = hello ] && echo 0 || echo 1)
timeout 10 openssl s_client -proxy 127.0.0.1:7890 -connect web.test:8443 -servername web.test </dev/null > sc.out 2>&1
grep -q "issuer=.*Vindle Proxy" sc.out
check "the leaf web.test shows is issued by the root" $?
if [ -n "$PROBE" ]; then
  DB=""
  for _ in $(seq 1 50); do
    DB=$(find /var/lib "$HOME" -name 'vindleproxy.sqlite' 2>/dev/null | head -1)
    [ -n "$DB" ] && "$PROBE" "$(dirname "$DB")" > probe.out 2>&1 && grep -q "web.test:8443/hello" probe.out && break
    sleep 0.2
  done
  grep -q "^GET 200 https://web.test:8443/hello" probe.out && grep -q "^Authorization: ••••" probe.out \
    && grep -q "^Cookie: ••••" probe.out && ! grep -q "sekrit\|c00kie" probe.out
  check "the inspector lists the exchange with Authorization and Cookie masked" $?
fi

# ---- untrusting ---------------------------------------------------------------
"$BIN" ca untrust > untrust.out 2>&1
rc=$?
[ $rc -eq 0 ] && [ ! -e /usr/local/share/ca-certificates/vindleproxy-root.crt ]
check "ca untrust removes the root's file" $?
! in_bundle root.pem && in_bundle ca.pem
check "after ca untrust the bundle no longer holds the root (the other local CA stays)" $?
! ls -l /etc/ssl/certs | grep >/dev/null "vindleproxy-root"
check "no link to the removed root stays in /etc/ssl/certs" $?
"$BIN" ca untrust > untrust2.out 2>&1
check "ca untrust of a root not trusted is no error" $?

if [ $FAILED -ne 0 ]; then
  for f in trust.out origin-trust.out untrust.out import.out; do echo "---- $f"; cat "$f"; done
  echo "---- serve.log"; tail -30 serve.log; [ -f probe.out ] && { echo "---- probe"; cat probe.out; }
fi
exit $FAILED
