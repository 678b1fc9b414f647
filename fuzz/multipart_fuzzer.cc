#include <cstdint>
#include <string_view>

#include "support/multipart.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t boundary_len = data[0] % 16;
  if (boundary_len >= size) return 0;
  std::string_view boundary(reinterpret_cast<const char*>(data) + 1, boundary_len);
  std::string_view body(reinterpret_cast<const char*>(data) + 1 + boundary_len, size - 1 - boundary_len);
  auto parts = vindle::parseMultipart(body, boundary);
  size_t total = 0;
  for (const auto& [name, value] : parts) total += name.size() + value.size();
  if (total > body.size()) __builtin_trap();  // every part is a piece of the body
  return 0;
}
