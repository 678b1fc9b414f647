#include "providers/provider_configuration.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "providers/provider_support.h"

namespace vindle::providers {

ProviderConfiguration ProviderConfiguration::fromText(std::string_view text) {
  ProviderConfiguration c;
  auto json = parseReply(text);
  if (!json || !json->is_object()) return c;
  if (const Json* keys = objectMember(*json, "providerDirectory.trustedKeys")) {
    for (const auto& [id, key] : keys->items()) {
      if (key.is_string()) c.trustedKeys[id] = key.get<std::string>();
    }
  }
  c.directoryURL = stringMember(*json, "providerDirectory.url");
  c.mullvadBaseURL = stringMember(*json, "providers.mullvad.baseURL");
  c.ivpnBaseURL = stringMember(*json, "providers.ivpn.baseURL");
  c.airvpnBaseURL = stringMember(*json, "providers.airvpn.baseURL");
  return c;
}

ProviderConfiguration ProviderConfiguration::fromFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string text;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kDirectoryCap) return {};
  }
  return fromText(text);
}

ProviderConfiguration ProviderConfiguration::installed() {
  if (const char* file = std::getenv(kProvidersConfigEnvironment); file && *file) return fromFile(file);
  return fromFile(kProvidersConfigFile);
}

}  // namespace vindle::providers
