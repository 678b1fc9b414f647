// Hysteria (version 1) messages from a server: the server hello, the
// response and the UDP message readers over the whole input.
#include <stddef.h>
#include <stdint.h>

#include "protocol/hysteria1_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vc::hy1;
  Answer a;
  if (parse_server_hello(data, size, &a) == Parse::kDone && (a.length > size || a.length != 19 + a.message.size()))
    __builtin_trap();
  if (parse_response(data, size, &a) == Parse::kDone && (a.length > size || a.length != 7 + a.message.size()))
    __builtin_trap();
  UdpMessage m;
  if (parse_udp_message(data, size, &m) && (m.data + m.length != data + size || m.fragment_id >= m.fragment_count))
    __builtin_trap();
  return 0;
}
