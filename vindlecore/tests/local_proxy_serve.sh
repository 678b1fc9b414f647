#!/usr/bin/env bash
# The local proxy as a user runs it: `vindleproxy serve` with its real
# defaults (stored settings under /var/lib and ~/.config, port 7890), in a
# mount and network namespace of this run's own: tmpfs over those places, a
# loopback and a veth of its own, its own /etc/resolv.conf. Clients are raw
# sockets (socat, bash); targets are socat peers on this loopback.
#
# The resolver answers slowly: the first nameserver sits on the veth where
# nothing answers, so every lookup waits out its timeout before dnsmasq
# answers *.test with 127.0.0.1.
#
#   local_proxy_serve.sh VINDLEPROXY_BINARY
# Exit 77 when it cannot run here (not root, tools missing).
set -uo pipefail

BIN=${1:?usage: local_proxy_serve.sh VINDLEPROXY_BINARY}
. "$(dirname "$0")/serve_lib.sh"
for t in dnsmasq od; do
  command -v "$t" >/dev/null 2>&1 || skip "missing $t"
done
serve_enter_namespace "$0" "$@"
serve_private_defaults

# ---- the namespace -------------------------------------------------------
ip link add vs0 type veth peer name vs1 || skip "no veth"
ip link set vs0 up
ip link set vs1 up
ip addr add 10.99.0.1/24 dev vs0
ip route add default via 10.99.0.2 dev vs0 src 10.99.0.1
printf 'options timeout:1 attempts:1\nnameserver 10.99.0.53\nnameserver 127.0.0.1\n' > "$WORK/resolv.conf"
mount --bind "$WORK/resolv.conf" /etc/resolv.conf

dnsmasq -k --conf-file=/dev/null --no-resolv --no-hosts --listen-address=127.0.0.1 --bind-interfaces \
  --address=/test/127.0.0.1 --pid-file="$WORK/dnsmasq.pid" --user=root 2>"$WORK/dnsmasq.log" &
PIDS+=($!)
# 18080 reads the whole request (until the client's end), then answers;
# 18081 sends back what it received.
printf '#!/bin/sh\ncat >/dev/null\nprintf "HTTP/1.1 200 OK\\r\\nContent-Length: 4\\r\\nConnection: close\\r\\n\\r\\npong"\n' \
  > "$WORK/answer.sh"
chmod +x "$WORK/answer.sh"
socat TCP-LISTEN:18080,bind=127.0.0.1,fork,reuseaddr EXEC:"$WORK/answer.sh" &
PIDS+=($!)
socat -t 120 TCP-LISTEN:18081,bind=127.0.0.1,fork,reuseaddr EXEC:cat &
PIDS+=($!)

# Sends the bytes (printf format), ends the sending side, prints what comes
# back as hexadecimal.
exchange() {  # printf-format, [proxy address]
  local at=${2:-127.0.0.1}
  # shellcheck disable=SC2059
  printf "$1" | timeout 10 socat -t 5 - "TCP:$at:7890${3:+,bind=$3}" 2>/dev/null | od -An -tx1 -v | tr -d ' \n'
}
hex() { printf '%s' "$1" | od -An -tx1 -v | tr -d ' \n'; }

serve_start || { echo "FAIL serve did not start"; exit 1; }

# ---- a client that ends its side before the name is resolved --------------
SOCKS_REQ='\x05\x01\x00\x05\x01\x00\x03\x09slow.test\x46\xa0ping'   # port 18080
got=$(exchange "$SOCKS_REQ")
case $got in 05000500*"$(hex pong)") r=0 ;; *) r=1 ;; esac
check "half-close SOCKS5 slow name" $r
got=$(exchange 'CONNECT slow2.test:18080 HTTP/1.1\r\n\r\nping')
case $got in "$(hex 'HTTP/1.1 200 Connection Established')"*"$(hex pong)") r=0 ;; *) r=1 ;; esac
check "half-close HTTP CONNECT slow name" $r
got=$(exchange 'POST http://slow3.test:18080/x HTTP/1.1\r\nContent-Length: 4\r\n\r\nping')
case $got in "$(hex 'HTTP/1.1 200 OK')"*"$(hex pong)") r=0 ;; *) r=1 ;; esac
check "half-close plain HTTP slow name" $r

# ---- SOCKS5 greetings (no credentials set) ---------------------------------
TO_18080='\x05\x01\x00\x01\x7f\x00\x00\x01\x46\xa0ping'
for g in '\x05\x01\x00' '\x05\x01\x02' '\x05\x02\x00\x02' '\x05\x00'; do
  got=$(exchange "$g$TO_18080")
  case $got in 05000500*"$(hex pong)") r=0 ;; *) r=1 ;; esac
  check "greeting $g answered 05 00 and served" $r
done

# ---- CONNECT to the proxy itself -------------------------------------------
for h in 127.0.0.1 127.0.0.9 0.0.0.0 localhost '[::ffff:127.0.0.1]'; do
  got=$(exchange "CONNECT $h:7890 HTTP/1.1\r\n\r\n")
  case $got in "$(hex 'HTTP/1.1 403')"*) r=0 ;; *) r=1 ;; esac
  check "CONNECT $h:7890 refused" $r
done

# ---- plain HTTP heads --------------------------------------------------------
got=$(exchange 'GET http://127.0.0.1:18081/x HTTP/1.1\r\nAccept: */*\r\n\r\n')
case $got in *"$(hex $'\r\nHost: 127.0.0.1:18081\r\n')"*) r=0 ;; *) r=1 ;; esac
check "plain request without Host gets Host from the URL" $r
for req in 'GET http://127.0.0.1:18081/x HTTP/1.1\r\nX-A: a\x00b\r\n\r\n' \
           'GET http://127.0.0.1:18081/x HTTP/1.1\r\nX-A: a\rb\r\n\r\n' \
           'POST http://127.0.0.1:18081/x HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n'; do
  got=$(exchange "$req")
  case $got in "$(hex 'HTTP/1.1 400')"*) r=0 ;; *) r=1 ;; esac
  check "plain request refused with 400: ${req:0:60}" $r
done

# ---- 200 silent clients do not lock out the next -----------------------------
IDLE=()
for _ in $(seq 200); do
  exec {fd}<>/dev/tcp/127.0.0.1/7890 && IDLE+=($fd)
done
got=$(exchange "\x05\x01\x00$TO_18080")
case $got in 05000500*"$(hex pong)") r=0 ;; *) r=1 ;; esac
check "client 201 served beside 200 silent ones" $r
for fd in "${IDLE[@]}"; do exec {fd}<&-; done

# ---- clients of the local network must give the credentials when set -------
stop_serve
cat > "$WORK/engine.json" <<'EOF'
{"outbound":{"type":"direct"},"localProxy":{"port":7890,"allowLAN":true,"username":"u","password":"p"}}
EOF
serve_start --config "$WORK/engine.json" || { echo "FAIL serve --config did not start"; exit 1; }
for _ in $(seq 50); do grep -q "(LAN)" "$WORK/serve.log" && break; sleep 0.1; done
TO_LOCAL='\x05\x01\x00\x01\x0a\x63\x00\x01\x46\xa1ping'   # 10.99.0.1:18081 is not served: any reply will do
got=$(exchange '\x05\x01\x00' 10.99.0.1 10.99.0.1)
check "LAN client offering no auth gets 05 ff" "$([ "$got" = 05ff ] && echo 0 || echo 1)"
got=$(exchange '\x05\x01\x02\x01\x01u\x01x' 10.99.0.1 10.99.0.1)
check "LAN client with a wrong password gets 01 01" "$([ "$got" = 05020101 ] && echo 0 || echo 1)"
sleep 1.5   # a wrong answer holds the address back for a second
got=$(exchange "\x05\x01\x02\x01\x01u\x01p$TO_LOCAL" 10.99.0.1 10.99.0.1)
case $got in 05020100*) r=0 ;; *) r=1 ;; esac
check "LAN client with the credentials passes" $r
got=$(exchange 'CONNECT 10.99.0.1:18081 HTTP/1.1\r\n\r\n' 10.99.0.1 10.99.0.1)
case $got in "$(hex 'HTTP/1.1 407')"*) r=0 ;; *) r=1 ;; esac
check "LAN HTTP client without credentials gets 407" $r
got=$(exchange "\x05\x01\x00$TO_18080")
case $got in 05000500*"$(hex pong)") r=0 ;; *) r=1 ;; esac
check "loopback client needs no credentials" $r

if [ $FAILED -ne 0 ]; then
  echo "--- serve log"; tail -50 "$WORK/serve.log"
fi
exit $FAILED
