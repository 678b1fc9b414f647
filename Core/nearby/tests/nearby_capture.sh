#!/usr/bin/env bash
# A nearby transfer on loopback, recorded by tcpdump inside a network namespace
# of its own: the recording holds the exchange's packets but neither the PIN
# nor the server's password. Needs root (unshare); skips (77) otherwise.
set -u
TEST_BIN=$1
PIN=271828
PASSWORD=hunter2-secret-password
command -v tcpdump >/dev/null && command -v unshare >/dev/null || { echo "SKIP: no tcpdump/unshare"; exit 77; }
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root"; exit 77; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
chmod 777 "$WORK"

unshare -n bash -c '
  set -u
  ip link set lo up
  tcpdump -i lo -nn -s 0 -U -w "$1/capture.pcap" tcp 2> "$1/tcpdump.err" & dump=$!
  for _ in $(seq 600); do grep -q "listening on" "$1/tcpdump.err" && break; sleep 0.1; done
  VINDLE_NEARBY_CAPTURE=1 "$2" --gtest_filter=NearbyTransfer.CapturedExchange > "$1/test.out" 2>&1; rc=$?
  # tcpdump writes each packet as it comes (-U): wait for the exchange'"'"'s four
  # frames to be on file before stopping it.
  for _ in $(seq 600); do
    n=$(tcpdump -r "$1/capture.pcap" -nn "tcp[tcpflags] & tcp-push != 0" 2>/dev/null | wc -l)
    [ "$n" -ge 4 ] && break
    sleep 0.1
  done
  kill -INT $dump; wait $dump
  exit $rc
' _ "$WORK" "$TEST_BIN" || { cat "$WORK/test.out"; echo "FAIL: the transfer did not complete"; exit 1; }

grep -q "\[  PASSED  \] 1 test" "$WORK/test.out" || { cat "$WORK/test.out"; echo "FAIL: the transfer test did not run"; exit 1; }
packets=$(tcpdump -r "$WORK/capture.pcap" -nn 'tcp[tcpflags] & tcp-push != 0' 2>/dev/null | wc -l)
[ "$packets" -ge 4 ] || { echo "FAIL: the capture holds $packets data packets, expected the exchange's 4 or more"; exit 1; }
fail=0
for secret in "$PIN" "$PASSWORD" "Capture"; do
  if grep -aq "$secret" "$WORK/capture.pcap"; then
    echo "FAIL: \"$secret\" is readable in the capture"
    fail=1
  fi
done
[ $fail = 0 ] && echo "ok: $packets data packets, no PIN, password or server name in clear"
exit $fail
