// The alternative engine's HTTP CONNECT answer reader on arbitrary proxy
// bytes. What it says it consumed must lie within what it was given.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>

#include "http_connect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vc::alt::ReplyRead r = vc::alt::read_http_connect_reply(std::span<const uint8_t>(data, size));
  if (r.status == vc::alt::ReplyRead::ok && r.consumed > size) std::abort();
  return 0;
}
