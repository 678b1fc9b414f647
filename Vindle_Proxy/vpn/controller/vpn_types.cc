#include "vpn/controller/vpn_types.h"

#include "support/named_value.h"

namespace vindle::vpn {

namespace {

// Indexed by the enumerators' numbers.
constexpr std::array<std::string_view, 6> kStatusTexts = {"Click to Allow VPN", "Not Connected", "Connecting…",
                                                          "Connected",          "Reasserting…",  "Disconnecting…"};
constexpr std::array<std::string_view, 6> kStatusWords = {"invalid",   "disconnected", "connecting",
                                                          "connected", "reasserting",  "disconnecting"};
constexpr std::array<std::string_view, 3> kRoutingModeRaw = {"Config", "Proxy", "Direct"};
constexpr std::array<std::string_view, 3> kOnDemandRaw = {"Always", "Wi-Fi Only", "Cellular Only"};

}  // namespace

std::string_view statusText(VPNStatus status) { return nameAt(kStatusTexts, status, "Unknown"); }

std::string statusDescription(int rawStatus) {
  std::string_view word = nameAt(kStatusWords, rawStatus);
  return word.empty() ? "unknown(" + std::to_string(rawStatus) + ")" : std::string(word);
}

std::optional<VPNStatus> statusFromName(std::string_view name) { return enumeratorNamed<VPNStatus>(kStatusWords, name); }

std::string_view rawValue(GlobalRoutingMode mode) { return nameAt(kRoutingModeRaw, mode, kRoutingModeRaw[0]); }

std::optional<GlobalRoutingMode> globalRoutingModeFromRawValue(std::string_view text) {
  return enumeratorNamed<GlobalRoutingMode>(kRoutingModeRaw, text);
}

std::string_view rawValue(OnDemandOptions options) { return nameAt(kOnDemandRaw, options, kOnDemandRaw[0]); }

OnDemandOptions onDemandOptionsFromInterface(std::string_view text) {
  if (text == "Wi-Fi Only") return OnDemandOptions::wifiOnly;
  if (text == "Cellular Only") return OnDemandOptions::cellularOnly;
  return OnDemandOptions::all;
}

std::string_view errorDescription(VPNError) { return "VPN manager is not loaded."; }

}  // namespace vindle::vpn
