#include <cstdint>
#include <string_view>

#include "support/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool lenient : {false, true}) {
    auto u = vindle::parseURL(text, {.lenientUserInfo = lenient});
    if (!u) continue;
    (void)u->user();
    (void)u->password();
    (void)u->host();
    (void)u->queryItems(true);
    (void)u->fragment();
    // What was parsed must reassemble into text that parses to the same parts.
    auto again = vindle::parseURL(u->string(), {.lenientUserInfo = lenient});
    if (!again || again->percentEncodedHost != u->percentEncodedHost || again->port != u->port) __builtin_trap();
  }
  (void)vindle::percentDecode(text, true);
  (void)vindle::percentDecodeLenient(text);
  return 0;
}
