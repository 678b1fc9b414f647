// The TUIC reply reader on arbitrary server bytes, in slices whose size the
// first byte picks: it never takes more than the two reply bytes, and it
// ends passed only on 05 00.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>

#include "quic_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t step = 1 + data[0] % 3;
  vc::alt::TuicReplyReader reader(data[0] & 0x80 ? vc::alt::TuicReplyReader::Command::auth
                                                 : vc::alt::TuicReplyReader::Command::connect);
  size_t taken = 0;
  for (size_t at = 1; at < size; at += step) {
    size_t n = size - at < step ? size - at : step;
    taken += reader.feed({data + at, n});
  }
  if (taken > 2) std::abort();
  if (reader.state() == vc::alt::TuicReplyReader::State::passed && (size < 3 || data[1] != 5 || data[2] != 0))
    std::abort();
  reader.end();
  if (reader.state() == vc::alt::TuicReplyReader::State::need_more) std::abort();
  return 0;
}
