// Hysteria 2 frames from a server: the TCP response and the UDP message
// readers over the whole input, and the fragment reassembly fed with every
// message found in it (the first byte picks the split points).
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "protocol/hysteria2_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  using namespace vc::hy2;
  TcpResponse response;
  if (parse_tcp_response(data, size, &response) == Parse::kDone && response.length > size) __builtin_trap();
  size_t step = 1 + data[0] % 64;
  Reassembler r;
  std::vector<uint8_t> whole;
  for (size_t at = 1; at < size; at += step) {
    size_t n = size - at < step * 3 ? size - at : step * 3;
    UdpMessage m;
    if (!parse_udp_message(data + at, n, &m)) continue;
    if (m.data + m.length != data + at + n) __builtin_trap();
    if (r.add(m.packet_id, m.fragment_id, m.fragment_count, m.data, m.length, at, &whole) &&
        whole.size() > Reassembler::kMaxPacket)
      __builtin_trap();
  }
  return 0;
}
