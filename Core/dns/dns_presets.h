#pragma once

// The user's choice of smart-DNS upstreams: one of the built-in presets, or
// custom server strings. The choice lives in the shared settings store; the
// manager reads it afresh on every call.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vindle::storage {
class AppGroupStore;
}

namespace vindle::dns {

struct DNSPreset {
  std::string id;
  std::string name;
  std::vector<std::string> servers;
  bool isAdBlocking = false;
  bool operator==(const DNSPreset&) const = default;

  static const std::vector<DNSPreset>& all();
  static const DNSPreset& cloudflare();
};

enum class DNSScheme { plain, doh, dot, doq };
std::string_view dnsSchemeName(DNSScheme scheme);  // "Plain", "DoH", "DoT", "DoQ"
std::optional<DNSScheme> dnsSchemeNamed(std::string_view text);
// By prefix: https:// or h3://, tls:// or dot://, quic:// or doq://, else plain.
DNSScheme detectDNSScheme(std::string_view server);

class DNSPresetManager {
 public:
  explicit DNSPresetManager(storage::AppGroupStore& store) : store_(store) {}

  std::optional<DNSPreset> selectedPreset() const;
  // The servers in force for the tunnel; empty when smart DNS is off.
  std::vector<std::string> activeServers() const;
  // The same without regard to the on/off setting.
  std::vector<std::string> selectedServers() const;
  // True when the choice reached the settings store. The provider and its
  // servers are written together: a refused choice leaves the earlier one
  // whole (and logs an error).
  [[nodiscard]] bool selectPreset(const std::string& id);
  [[nodiscard]] bool setCustomServers(const std::vector<std::string>& servers);
  static std::optional<std::string> normalizedServer(std::string_view server);
  bool isAdBlockingDNSActive() const;

 private:
  storage::AppGroupStore& store_;
};

}  // namespace vindle::dns
