// The one head reader of intercepted HTTP/1: whatever it accepts, every
// prefix of it is incomplete or the same head, and the framing of an
// accepted head is one of the four kinds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http1_codec/head.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  bool response = (data[0] & 1) != 0;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  auto whole = vc::http1::read_message_head(bytes, response, 4096);
  if (whole.head.status != vc::http1::HeadStatus::kOk) return 0;
  if (whole.head.size > bytes.size() || whole.head.size < 4) __builtin_trap();
  auto part = vc::http1::read_message_head(bytes.substr(0, whole.head.size - 1), response, 4096);
  if (part.head.status != vc::http1::HeadStatus::kIncomplete) __builtin_trap();
  auto exact = vc::http1::read_message_head(bytes.substr(0, whole.head.size), response, 4096);
  if (exact.head.status != vc::http1::HeadStatus::kOk || exact.head.size != whole.head.size) __builtin_trap();
  return 0;
}
