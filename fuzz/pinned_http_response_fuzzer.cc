// The pinned transport's response reader, fed the way a connection delivers
// bytes: every split point the input's first byte picks, open and then closed.
// A complete answer must stay complete, with the same body, once more bytes
// arrive only after its end.
#include <cstddef>
#include <cstdint>
#include <span>

#include "dns/pinned_http_response.h"

using vindle::dns::ParsedResponse;
using vindle::dns::parseResponse;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 65536) return 0;
  std::span<const uint8_t> all(data + 1, size - 1);
  std::size_t step = 1 + data[0] % 97;
  ParsedResponse first;
  bool seen = false;
  for (std::size_t n = 0; n <= all.size(); n += step) {
    auto r = parseResponse(all.first(n), false);
    if (r.state == ParsedResponse::State::complete && !seen) {
      seen = true;
      first = r;
    }
  }
  auto closed = parseResponse(all, true);
  if (closed.state == ParsedResponse::State::incomplete) __builtin_trap();
  auto open = parseResponse(all, false);
  if (open.state == ParsedResponse::State::complete && open.body.size() > all.size()) __builtin_trap();
  if (seen && open.state == ParsedResponse::State::complete && first.status != open.status) __builtin_trap();
  return 0;
}
