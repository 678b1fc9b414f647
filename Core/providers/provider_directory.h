#pragma once

// The provider directory: the services through which a user gets servers
// (subscription panels, WireGuard vendors, anything else), its strict JSON
// form, the rule that decides whether an entry can be offered, the built-in
// directory and the merge of a downloaded directory with it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace vindle::providers {

enum class ProviderKind { panel, wireguardVendor, manual };

std::string_view providerKindValue(ProviderKind kind);  // "panel", "wireguard_vendor", "manual"
std::optional<ProviderKind> providerKindFromValue(std::string_view value);
const std::vector<ProviderKind>& allProviderKinds();

struct Provider {
  std::string id;
  std::string name;
  ProviderKind kind = ProviderKind::manual;
  std::string summary;
  std::vector<std::string> instructions;
  std::optional<std::string> website;
  std::optional<std::string> urlHint;
  std::optional<std::string> symbol;
  std::optional<std::string> accentHex;
  std::optional<std::string> connectURL;
  std::optional<std::string> referral;
  std::optional<bool> required;
  std::optional<std::int64_t> rank;

  bool operator==(const Provider&) const = default;

  // Non-empty id and name, and no website or an https website with a host.
  bool isUsable() const;

  // No summary and no steps of its own: the program words the entry by its
  // id (the built-in entries, which hold data only), where it knows the id.
  // A downloaded entry brings its own words, shown as they came.
  bool wordedByProgram() const;

  // Strict: a missing required member, a member of the wrong type or an
  // unknown kind gives nullopt. Unknown members are ignored; null optional
  // members read as absent.
  static std::optional<Provider> fromJSON(const Json& object);
  Json toJSON() const;  // absent optional fields left out
};

struct ProviderDirectory {
  std::int64_t version = 0;
  std::optional<std::int64_t> issuedAt;
  std::vector<Provider> providers;

  bool operator==(const ProviderDirectory&) const = default;

  static std::optional<ProviderDirectory> fromJSON(const Json& object);
  Json toJSON() const;

  // The eleven built-in entries, version 3.
  static const ProviderDirectory& builtIn();

  // This directory's usable entries (a later one with the same id replaces an
  // earlier one's content in its place), then the usable required built-in
  // entries whose id is not taken yet, sorted stably by rank (absent last)
  // and then by name without regard to case.
  std::vector<Provider> mergedProviders(const std::vector<Provider>& builtInEntries) const;
};

}  // namespace vindle::providers
