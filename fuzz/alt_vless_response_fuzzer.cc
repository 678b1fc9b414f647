// The alternative engine's VLESS response-header stripper on arbitrary server
// bytes in two slices: it never returns more than it was given.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>

#include "egress_codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t split = data[0] % size;
  vc::alt::VlessResponseStripper stripper;
  size_t out = stripper.strip({data + 1, split > 0 ? split - 1 : 0}).size();
  size_t first = split > 0 ? split : 1;
  out += stripper.strip({data + first, size - first}).size();
  if (out + 1 > size) std::abort();
  return 0;
}
