#include "providers/provider_directory.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>

#include "providers/provider_support.h"
#include "support/named_value.h"
#include "support/text.h"
#include "support/url.h"

namespace vindle::providers {

std::string_view providerKindValue(ProviderKind kind) {
  static constexpr std::array<std::string_view, 3> kNames = {"panel", "wireguard_vendor", "manual"};
  return nameAt(kNames, kind, "manual");
}

std::optional<ProviderKind> providerKindFromValue(std::string_view value) {
  return valueNamed(allProviderKinds(), providerKindValue, value);
}

const std::vector<ProviderKind>& allProviderKinds() {
  static const std::vector<ProviderKind> kinds{ProviderKind::panel, ProviderKind::wireguardVendor,
                                               ProviderKind::manual};
  return kinds;
}

namespace {

// A required member of one JSON type; `ok` turns false when it is missing or
// of another type.
bool readString(const Json& object, std::string_view key, std::string& out) {
  const Json* v = member(object, key);
  if (!v || !v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

// An optional member: absent or null is fine, another type fails.
template <class T>
bool readOptional(const Json& object, std::string_view key, std::optional<T>& out) {
  const Json* v = member(object, key);
  if (!v || v->is_null()) return true;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!v->is_string()) return false;
    out = v->get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v->is_boolean()) return false;
    out = v->get<bool>();
  } else {
    if (!v->is_number_integer()) return false;
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = v->get<std::int64_t>();
  }
  return true;
}

}  // namespace

bool Provider::wordedByProgram() const { return summary.empty() && instructions.empty(); }

bool Provider::isUsable() const {
  if (id.empty() || name.empty()) return false;
  if (!website) return true;
  auto url = parseURL(*website);
  return url && ascii::toLower(url->scheme) == "https" && url->hasAuthority && !url->percentEncodedHost.empty();
}

std::optional<Provider> Provider::fromJSON(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  Provider p;
  std::string kind;
  if (!readString(object, "id", p.id) || !readString(object, "name", p.name) || !readString(object, "kind", kind) ||
      !readString(object, "summary", p.summary)) {
    return std::nullopt;
  }
  auto parsedKind = providerKindFromValue(kind);
  if (!parsedKind) return std::nullopt;
  p.kind = *parsedKind;
  const Json* steps = member(object, "instructions");
  if (!steps || !steps->is_array()) return std::nullopt;
  for (const Json& step : *steps) {
    if (!step.is_string()) return std::nullopt;
    p.instructions.push_back(step.get<std::string>());
  }
  if (!readOptional(object, "website", p.website) || !readOptional(object, "urlHint", p.urlHint) ||
      !readOptional(object, "symbol", p.symbol) || !readOptional(object, "accentHex", p.accentHex) ||
      !readOptional(object, "connectURL", p.connectURL) || !readOptional(object, "referral", p.referral) ||
      !readOptional(object, "required", p.required) || !readOptional(object, "rank", p.rank)) {
    return std::nullopt;
  }
  return p;
}

Json Provider::toJSON() const {
  Json j = Json::object();
  j["id"] = id;
  j["name"] = name;
  j["kind"] = std::string(providerKindValue(kind));
  j["summary"] = summary;
  j["instructions"] = instructions;
  if (website) j["website"] = *website;
  if (urlHint) j["urlHint"] = *urlHint;
  if (symbol) j["symbol"] = *symbol;
  if (accentHex) j["accentHex"] = *accentHex;
  if (connectURL) j["connectURL"] = *connectURL;
  if (referral) j["referral"] = *referral;
  if (required) j["required"] = *required;
  if (rank) j["rank"] = *rank;
  return j;
}

std::optional<ProviderDirectory> ProviderDirectory::fromJSON(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  ProviderDirectory d;
  const Json* version = member(object, "version");
  if (!version || !version->is_number_integer()) return std::nullopt;
  if (version->is_number_unsigned() && version->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  d.version = version->get<std::int64_t>();
  if (!readOptional(object, "issuedAt", d.issuedAt)) return std::nullopt;
  const Json* list = member(object, "providers");
  if (!list || !list->is_array()) return std::nullopt;
  d.providers.reserve(list->size());
  for (const Json& entry : *list) {
    auto p = Provider::fromJSON(entry);
    if (!p) return std::nullopt;
    d.providers.push_back(std::move(*p));
  }
  return d;
}

Json ProviderDirectory::toJSON() const {
  Json j = Json::object();
  j["version"] = version;
  if (issuedAt) j["issuedAt"] = *issuedAt;
  j["providers"] = jsonArrayOf(providers);
  return j;
}

namespace {

// The built-in entries carry their data only: the program words their
// summaries, steps and prompts itself, by id (an entry without a summary or
// steps of its own). The example links of the panels are data.
Provider entry(std::string id, std::string name, ProviderKind kind, std::optional<std::string> website,
               std::optional<std::string> exampleLink, std::string symbol, bool required, std::int64_t rank) {
  Provider p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.kind = kind;
  p.website = std::move(website);
  p.urlHint = std::move(exampleLink);
  p.symbol = std::move(symbol);
  if (required) p.required = true;
  p.rank = rank;
  return p;
}

ProviderDirectory makeBuiltIn() {
  using K = ProviderKind;
  ProviderDirectory d;
  d.version = 3;
  d.providers = {
      entry("marzban", "Marzban", K::panel, std::nullopt, "https://panel.example.com/sub/\u2026", "server.rack", false,
            10),
      entry("v2board", "V2Board / Xboard", K::panel, std::nullopt,
            "https://example.com/api/v1/client/subscribe?token=\u2026", "rectangle.stack", false, 20),
      entry("sspanel", "SSPanel-UIM", K::panel, std::nullopt, "https://example.com/link/\u2026", "rectangle.stack",
            false, 30),
      entry("airvpn", "AirVPN", K::wireguardVendor, "https://airvpn.org/", std::nullopt, "lock.shield", true, 40),
      entry("mullvad", "Mullvad", K::wireguardVendor, "https://mullvad.net/", std::nullopt, "lock.shield", false, 50),
      entry("ivpn", "IVPN", K::wireguardVendor, "https://www.ivpn.net/", std::nullopt, "lock.shield", false, 60),
      entry("proton", "Proton VPN", K::wireguardVendor, "https://account.protonvpn.com/", std::nullopt, "lock.shield",
            false, 70),
      entry("windscribe", "Windscribe", K::wireguardVendor, "https://windscribe.com/myaccount#configgenerator-wireguard",
            std::nullopt, "lock.shield", true, 80),
      entry("ovpn", "OVPN", K::wireguardVendor, "https://www.ovpn.com/en/account/login", std::nullopt, "lock.shield",
            true, 90),
      entry("astrill", "Astrill VPN", K::wireguardVendor, "https://www.astrill.com/", std::nullopt, "lock.shield", true,
            35),
      entry("other", "Other provider", K::manual, std::nullopt, std::nullopt, "ellipsis.rectangle", true, 1000),
  };
  return d;
}

// Case-insensitive comparison of names: ASCII letters folded; other bytes
// compared as they are (a locale-neutral stand-in for the user's collation).
bool nameLess(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

const ProviderDirectory& ProviderDirectory::builtIn() {
  static const ProviderDirectory directory = makeBuiltIn();
  return directory;
}

std::vector<Provider> ProviderDirectory::mergedProviders(const std::vector<Provider>& builtInEntries) const {
  std::map<std::string, Provider> byID;
  std::vector<std::string> order;
  for (const auto& p : providers) {
    if (!p.isUsable()) continue;
    auto [it, inserted] = byID.insert_or_assign(p.id, p);
    if (inserted) order.push_back(p.id);
  }
  for (const auto& p : builtInEntries) {
    if (!p.required.value_or(false) || !p.isUsable() || byID.count(p.id)) continue;
    byID.emplace(p.id, p);
    order.push_back(p.id);
  }
  std::vector<Provider> out;
  out.reserve(order.size());
  for (const auto& id : order) out.push_back(std::move(byID[id]));
  std::stable_sort(out.begin(), out.end(), [](const Provider& a, const Provider& b) {
    std::int64_t ra = a.rank.value_or(std::numeric_limits<std::int64_t>::max());
    std::int64_t rb = b.rank.value_or(std::numeric_limits<std::int64_t>::max());
    if (ra != rb) return ra < rb;
    return nameLess(a.name, b.name);
  });
  return out;
}

}  // namespace vindle::providers
