// Decodes arbitrary JSON as each model record and re-encodes what decodes:
// nothing may crash, and a decoded record must survive its own round trip.
// The same bytes also go through the model's text readers (body-rewrite and
// proxy-group lines, server names).
#include <cstdint>
#include <string_view>

#include "model/app_configuration.h"
#include "model/conf_proxy_group.h"
#include "model/http_rewrites.h"
#include "model/policy_group.h"
#include "model/proxy_server.h"
#include "model/server_name_flag.h"
#include "model/subscription.h"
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
    // Whatever was read must also survive the settings store's ISO form.
    auto iso = vindle::DateStrategy::iso8601;
    try {
      vindle::JSONCoder<T>::decode(vindle::JSONCoder<T>::encode(record, iso), {}, iso);
    } catch (const vindle::DecodingError&) {
      __builtin_trap();
    }
  } catch (const vindle::DecodingError&) {
  } catch (const vindle::JSONEncodingError&) {
  }
}

void all(const vindle::Json& value, vindle::DateStrategy dates) {
  roundTrip<vindle::ProxyServer>(value, dates);
  roundTrip<std::vector<vindle::ProxyServer>>(value, dates);
  roundTrip<vindle::AppConfiguration>(value, dates);
  roundTrip<vindle::PolicyGroup>(value, dates);
  roundTrip<vindle::Subscription>(value, dates);
  roundTrip<std::vector<vindle::RoutingRule>>(value, dates);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  vindle::BodyRewrite::parseLine(text);
  if (size_t eq = text.find('='); eq != std::string_view::npos)
    vindle::ConfProxyGroup::parse(text.substr(0, eq), text.substr(eq + 1));
  vindle::ServerNameFlag::split(text);
  auto value = vindle::parseJSON(text);
  if (!value) return 0;
  all(*value, vindle::DateStrategy::iso8601);
  all(*value, vindle::DateStrategy::referenceSeconds);
  return 0;
}
