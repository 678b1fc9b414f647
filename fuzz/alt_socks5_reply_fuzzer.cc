// The alternative engine's SOCKS5 reply readers on arbitrary server bytes:
// the first byte picks the reader. What a reader says it consumed must lie
// within what it was given.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>

#include "socks5_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::span<const uint8_t> in(data + 1, size - 1);
  vc::alt::ReplyRead r;
  switch (data[0] % 3) {
    case 0: r = vc::alt::read_socks5_method(in); break;
    case 1: r = vc::alt::read_socks5_auth_status(in); break;
    default: r = vc::alt::read_socks5_connect_reply(in); break;
  }
  if (r.status == vc::alt::ReplyRead::ok && r.consumed > in.size()) std::abort();
  return 0;
}
