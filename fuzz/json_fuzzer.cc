#include <cstdint>
#include <string_view>

#include "support/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = vindle::parseJSON(text);
  if (!value) return 0;
  try {
    std::string once = vindle::writeJSON(*value, vindle::kStoredJSON);
    auto again = vindle::parseJSON(once);
    if (!again) __builtin_trap();
    if (vindle::writeJSON(*again, vindle::kStoredJSON) != once) __builtin_trap();
  } catch (const vindle::JSONEncodingError&) {
    // Numbers beyond double range parse as infinity; refusing them is the contract.
  }
  return 0;
}
