// The alternative engine's TUIC data-frame parser on arbitrary server bytes,
// fed in slices whose size the first byte picks. It keeps at most one partial
// frame between calls.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>

#include "egress_codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t step = 1 + data[0];
  vc::alt::TuicFrameParser parser(1);
  for (size_t at = 1; at < size; at += step) {
    size_t n = size - at < step ? size - at : step;
    for (const auto& payload : parser.feed({data + at, n}))
      if (payload.size() > vc::alt::kTuicMaxPayload) std::abort();
    if (parser.buffered() > vc::alt::kTuicFrameHeader + vc::alt::kTuicMaxPayload + step) std::abort();
  }
  return 0;
}
