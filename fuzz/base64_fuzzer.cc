#include <cstdint>
#include <string_view>

#include "links/base64_url.h"
#include "support/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vindle::base64Decode(text);
  (void)vindle::base64Decode(text, {.alphabet = vindle::Base64Alphabet::url, .requirePadding = false});
  (void)vindle::base64Decode(text, {.ignoreUnknown = true});
  // The links' decoder: its bytes, read as UTF-8 text, are what its text form gives.
  auto bytes = vindle::decodeBase64URLData(text);
  auto utf8 = vindle::decodeBase64URLText(text);
  if (utf8 && (!bytes || *bytes != *utf8)) __builtin_trap();
  auto lenient = vindle::base64DecodeLenient(text);
  // Encoding any bytes and decoding them strictly gives the bytes back.
  auto round = vindle::base64Decode(vindle::base64Encode(text));
  if (!round || *round != text) __builtin_trap();
  if (lenient) {
    auto url = vindle::base64Encode(*lenient, vindle::Base64Alphabet::url, false);
    auto back = vindle::base64DecodeLenient(url);
    if (!back || *back != *lenient) __builtin_trap();
  }
  return 0;
}
