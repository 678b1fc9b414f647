// The Hysteria 2 CONNECT answer reader (QPACK field section and HTTP/3
// frames) on arbitrary server bytes, fed in slices whose size the first
// byte picks. It never holds more than one HEADERS frame's bounded size,
// and an accepted answer hands back only bytes that came in.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>

#include "h3_connect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t step = 1 + data[0];
  vc::alt::h3::ConnectAnswerReader reader;
  using State = vc::alt::h3::ConnectAnswerReader::State;
  State state = State::need_more;
  size_t fed = 0;
  for (size_t at = 1; at < size && state == State::need_more; at += step) {
    size_t n = size - at < step ? size - at : step;
    state = reader.feed({data + at, n});
    fed += n;
  }
  if (state == State::accepted && reader.take_surplus().size() > fed) std::abort();
  if (state == State::refused && !reader.error()) std::abort();
  vc::alt::h3::parse_status({data, size});
  return 0;
}
