#pragma once

#include <optional>
#include <string>

#include "support/json.h"

namespace vindle::storage {

// One entry of the resolver catalogue as the settings store keeps it. The DNS
// services own the catalogue; this is the record they hand over.
struct DNSResolverEndpoint {
  std::string providerName;
  std::string providerDesc;
  std::string providerUrl;

  bool operator==(const DNSResolverEndpoint&) const = default;

  Json toJSON() const {
    return Json{{"providerName", providerName}, {"providerDesc", providerDesc}, {"providerUrl", providerUrl}};
  }
  static std::optional<DNSResolverEndpoint> fromJSON(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    auto name = stringMember(j, "providerName");
    auto desc = stringMember(j, "providerDesc");
    auto url = stringMember(j, "providerUrl");
    if (!name || !desc || !url) return std::nullopt;
    return DNSResolverEndpoint{std::move(*name), std::move(*desc), std::move(*url)};
  }
};

}  // namespace vindle::storage
