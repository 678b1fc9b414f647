#pragma once

// Where the provider directory and the vendor APIs are: deployment values of
// the installation, with nothing compiled in. They are read from one JSON file
// ("/etc/vindleproxy/providers.json", or the file VINDLE_PROXY_PROVIDERS_CONFIG
// names):
//
//   {"providerDirectory.trustedKeys": {"prov-2026-01": "<base64 Ed25519 key>"},
//    "providerDirectory.url": "https://…/providers.json",
//    "providers.mullvad.baseURL": "https://…", "providers.ivpn.baseURL": "https://…",
//    "providers.airvpn.baseURL": "https://…"}
//
// A missing file or key leaves that part unconfigured: an empty trust table
// means the built-in directory and no download; an unset vendor URL makes that
// vendor's calls fail with "not configured" before any request.

#include <filesystem>
#include <optional>
#include <string>

#include "providers/directory_envelope.h"

namespace vindle::providers {

inline constexpr const char* kProvidersConfigFile = "/etc/vindleproxy/providers.json";
inline constexpr const char* kProvidersConfigEnvironment = "VINDLE_PROXY_PROVIDERS_CONFIG";

struct ProviderConfiguration {
  TrustTable trustedKeys;
  std::optional<std::string> directoryURL;
  std::optional<std::string> mullvadBaseURL;
  std::optional<std::string> ivpnBaseURL;
  std::optional<std::string> airvpnBaseURL;

  // A file that is missing or unreadable gives an empty configuration; members
  // of another type are ignored.
  static ProviderConfiguration fromFile(const std::filesystem::path& file);
  static ProviderConfiguration fromText(std::string_view text);
  // The installation's file (the environment's override first).
  static ProviderConfiguration installed();
};

}  // namespace vindle::providers
