// Decodes arbitrary JSON as each model record and re-encodes what decodes:
// nothing may crash, and a decoded record must survive its own round trip.
#include <cstdint>
#include <string_view>

#include "model/proxy_server.h"
#include "support/json.h"

namespace {

template <class T>
void roundTrip(const vindle::Json& value, vindle::DateStrategy dates) {
  try {
    T record = vindle::JSONCoder<T>::decode(value, {}, dates);
    vindle::Json encoded = vindle::JSONCoder<T>::encode(record, dates);
    std::string once = vindle::writeJSON(encoded, vindle::kStoredJSON);
    T again = vindle::JSONCoder<T>::decode(encoded, {}, dates);
    if (vindle::writeJSON(vindle::JSONCoder<T>::encode(again, dates), vindle::kStoredJSON) != once) __builtin_trap();
  } catch (const vindle::DecodingError&) {
  } catch (const vindle::JSONEncodingError&) {
  }
}

void all(const vindle::Json& value, vindle::DateStrategy dates) {
  roundTrip<vindle::ProxyServer>(value, dates);
  roundTrip<std::vector<vindle::ProxyServer>>(value, dates);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = vindle::parseJSON(text);
  if (!value) return 0;
  all(*value, vindle::DateStrategy::iso8601);
  all(*value, vindle::DateStrategy::referenceSeconds);
  return 0;
}
