#!/usr/bin/env bash
# VLESS with Vision behind REALITY, and Shadowsocks behind ShadowTLS and
# Cloak, as a user runs them: share links imported with `vindleproxy link
# import`, then `vindleproxy serve --server ID` with its real defaults
# (stored settings under /var/lib and the home folder, port 7890), in a
# mount and network namespace of this run's own. The servers are the in-test
# ones as a program; ShadowTLS and Cloak relay to ss-server. The client names
# its destination with a trailing dot (resolved by dnsmasq in the namespace).
#
#   camouflage_serve.sh VINDLEPROXY_BINARY STEALTH_PEER_BINARY
# Exit 77 when it cannot run here (not root, tools missing).
set -uo pipefail

BIN=${1:?usage: camouflage_serve.sh VINDLEPROXY STEALTH_PEER}
PEER=${2:?usage: camouflage_serve.sh VINDLEPROXY STEALTH_PEER}
. "$(dirname "$0")/serve_lib.sh"
command -v ss-server >/dev/null 2>&1 || skip "missing ss-server"
serve_enter_namespace "$0" "$@"
serve_private_defaults
serve_named_echo
SS=$(free_port)
ss-server -s 127.0.0.1 -p "$SS" -k ss-pw -m aes-256-gcm >"$WORK/ss.log" 2>&1 &
PIDS+=($!)

UUID=b831381d-6324-4d53-ad4f-8cda48b30811
SID=4f2a9107c35e18d6
serve_start_peer reality "$PEER" reality "$UUID" "$SID"
REALITY="vless://$UUID@127.0.0.1:$PORT?encryption=none&flow=xtls-rprx-vision&security=reality&sni=www.example.com&fp=firefox&pbk=$KEY&sid=$SID&type=tcp#REALITY"
SS_USER=$(printf %s aes-256-gcm:ss-pw | base64 -w0)
serve_start_peer shadowtls "$PEER" shadowtls stls-pw "$SS"
SHADOWTLS="ss://$SS_USER@127.0.0.1:$PORT?shadow-tls-password=stls-pw&shadow-tls-version=3&shadow-tls-sni=cover.example#ShadowTLS"
UID_B64=CQgHBgUEAwIBAAECAwQFBg==
serve_start_peer cloak "$PEER" cloak "$UID_B64" "$SS"
CLOAK_OPTS=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' \
  "cloak;UID=$UID_B64;PublicKey=$KEY;ServerName=cover.example;EncryptionMethod=plain")
CLOAK="ss://$SS_USER@127.0.0.1:$PORT?plugin=$CLOAK_OPTS#Cloak"

"$BIN" routing proxy >"$WORK/routing.out" 2>&1 || { cat "$WORK/routing.out"; echo "FAIL: routing proxy"; exit 1; }

# None of these three carries a client's early end to the destination yet:
# the VLESS layer has no end of sending to pass on, and ss-server closes both
# ways when its client ends. Each client here keeps its side open until the
# whole echo is back.
serve_imported_case REALITY "$REALITY" "[VLESS] handshake dest=echo.e2e.test.:" keep-open
check "REALITY: the Vision flow" "$(grep -qF "flow=xtls-rprx-vision" "$WORK/serve-REALITY.log" && echo 0 || echo 1)"
serve_imported_case ShadowTLS "$SHADOWTLS" "[STLS] v3 handshake → cover.example" keep-open
# Only a hello the Cloak server opens with its key gets relayed to ss-server.
serve_imported_case Cloak "$CLOAK" "[SS] connecting method=aes-256-gcm dest=echo.e2e.test.:" keep-open
for secret in ss-pw stls-pw "$UUID" "$SID"; do
  check "no secret in the logs" "$(grep -qF -- "$secret" "$WORK"/serve-*.log && echo 1 || echo 0)"
done
exit $FAILED
