#!/usr/bin/env bash
# Hysteria, Hysteria 2, TUIC and VLESS over xHTTP on HTTP/3 as a user runs
# them: share links imported with `vindleproxy link import`, then
# `vindleproxy serve --server ID` with its real defaults (stored settings
# under /var/lib and the home folder, port 7890), in a mount and network
# namespace of this run's own. The servers are the in-test QUIC servers as a
# program, relaying to a socat echo (the xHTTP one echoes itself). The client
# names its destination with a trailing dot (resolved by dnsmasq in the
# namespace) and ends its sending side as soon as it has sent; the
# destination answers only once that end has reached it (xHTTP on HTTP/3
# answers itself, once its upload ended).
#
#   quic_serve.sh VINDLEPROXY_BINARY STEALTH_PEER_BINARY
# Exit 77 when it cannot run here (not root, tools missing).
set -uo pipefail

BIN=${1:?usage: quic_serve.sh VINDLEPROXY STEALTH_PEER}
PEER=${2:?usage: quic_serve.sh VINDLEPROXY STEALTH_PEER}
. "$(dirname "$0")/serve_lib.sh"
command -v openssl >/dev/null 2>&1 || skip "missing openssl"
serve_enter_namespace "$0" "$@"
serve_private_defaults
serve_named_echo

TUIC_ID=0b9e4f5a-7c21-4d3e-9a8b-1c2d3e4f5a6b
VLESS_ID=b831381d-6324-4d53-ad4f-8cda48b30811
serve_start_peer hysteria "$PEER" hysteria hy1-auth xplus-key
HY1="hysteria://127.0.0.1:$PORT?auth=hy1-auth&obfs=xplus-key&insecure=1&upmbps=100&downmbps=100#Hysteria"
serve_start_peer hysteria2 "$PEER" hysteria2 hy2-pass
HY2="hysteria2://hy2-pass@127.0.0.1:$PORT?insecure=1&sni=quic.test#Hysteria2"
serve_start_peer tuic "$PEER" tuic "$TUIC_ID" tuic-pass
TUIC="tuic://$TUIC_ID:tuic-pass@127.0.0.1:$PORT?congestion_control=bbr&alpn=h3&insecure=1&sni=quic.test#TUIC"
serve_start_peer xhttp-h3 "$PEER" xhttp-h3
# Share links carry no HTTP version: this one is a server record for
# `vindleproxy servers import`.
XHTTP=$(printf '[{"id":"6D1E0F3A-2B4C-4D5E-8F70-91A2B3C4D5E6","type":"VLESS","name":"xHTTP3","host":"127.0.0.1","port":%s,"uuid":"%s","transport":"xhttp","tls":"tls","sni":"quic.test","allowInsecure":true,"wsPath":"/xh/","wsHost":"xhttp.test","httpVersion":"h3"}]' \
  "$PORT" "$VLESS_ID")

"$BIN" routing proxy >"$WORK/routing.out" 2>&1 || { cat "$WORK/routing.out"; echo "FAIL: routing proxy"; exit 1; }

serve_imported_case Hysteria "$HY1" "[Hy1] TCP connected to echo.e2e.test.:"
serve_imported_case Hysteria2 "$HY2" "[Hy2] TCP connect → echo.e2e.test.:"
serve_imported_case TUIC "$TUIC" "[TUIC] connecting dest=echo.e2e.test.:"
# The xHTTP server echoes itself and ends its download only once the
# upload has ended.
serve_imported_case xHTTP3 "$XHTTP" "[xHTTP] H3 session xhttp.test/xh (single-mux"
for secret in hy1-auth xplus-key hy2-pass tuic-pass "$TUIC_ID" "$VLESS_ID"; do
  check "no secret in the logs" "$(grep -qF -- "$secret" "$WORK"/serve-*.log && echo 1 || echo 0)"
done
exit $FAILED
