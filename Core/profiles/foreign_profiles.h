#pragma once

// Readers of the proxy lists of other clients' documents: the outbounds of a
// sing-box JSON configuration and the [Proxy] lines of a Surge profile, each
// turned into Clash-style proxy mappings so that one conversion serves all.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "clash/clash_config.h"
#include "profiles/import_error.h"

namespace vindle::profiles {

struct ForeignReadResult {
  std::optional<ClashConfig> config;  // proxies only
  std::optional<ImportError> error;   // with no config: notJSON, noOutbounds or noProxySection
};

struct SingBoxConfigParser {
  static ForeignReadResult parse(std::string_view text);
  // One outbound object (a JSON value); nothing when it is dropped. A
  // Shadowsocks outbound given the "shadowtls" outbound its "detour" names
  // is read as one server over ShadowTLS.
  static std::optional<ClashProxy> proxy(const nlohmann::ordered_json& outbound, std::size_t index,
                                         std::set<std::string>& names,
                                         const nlohmann::ordered_json* shadowTLS = nullptr);
};

struct SurgeConfigParser {
  static ForeignReadResult parse(std::string_view text);
  static std::optional<ClashProxy> proxy(std::string_view line, std::set<std::string>& names);
};

// `base`, or `base (2)`, `base (3)`, ... whichever is not yet in `names`; the
// result is added.
std::string uniqueName(const std::string& base, std::set<std::string>& names);

}  // namespace vindle::profiles
