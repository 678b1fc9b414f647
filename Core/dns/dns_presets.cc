#include "dns/dns_presets.h"

#include "dns/dns_text.h"
#include "dns/host_resolver.h"
#include "storage/settings_store.h"
#include "support/system_log.h"
#include "support/text.h"
#include "support/url.h"

namespace vindle::dns {

namespace {

void logLine(SystemLogLevel level, const std::string& line) {
  systemLog("com.tassowe.vindleproxy.core", "DNSPresetManager", level, line);
}

// The text after the first of `prefixes` (compared lower-case), or nothing.
std::optional<std::string> afterPrefix(const std::string& trimmedText, std::initializer_list<std::string_view> prefixes) {
  std::string lower = ascii::toLower(trimmedText);
  for (auto p : prefixes) {
    if (lower.starts_with(p)) return trimmedText.substr(p.size());
  }
  return std::nullopt;
}

// Logs a choice the settings store refused; the earlier choice stays.
bool notStored(const std::string& choice) {
  logLine(SystemLogLevel::error, "Smart DNS: the " + choice + " could not be stored; the earlier choice stays");
  return false;
}

}  // namespace

const std::vector<DNSPreset>& DNSPreset::all() {
  static const std::vector<DNSPreset> presets{
      {"cloudflare", "Cloudflare", {"https://1.1.1.1/dns-query", "1.0.0.1"}, false},
      {"google", "Google", {"https://8.8.8.8/dns-query", "8.8.4.4"}, false},
      {"adguard", "AdGuard", {"https://94.140.14.14/dns-query", "94.140.15.15"}, true},
  };
  return presets;
}

const DNSPreset& DNSPreset::cloudflare() { return all().front(); }

std::string_view dnsSchemeName(DNSScheme scheme) {
  switch (scheme) {
    case DNSScheme::doh: return "DoH";
    case DNSScheme::dot: return "DoT";
    case DNSScheme::doq: return "DoQ";
    case DNSScheme::plain: break;
  }
  return "Plain";
}

std::optional<DNSScheme> dnsSchemeNamed(std::string_view t) {
  for (DNSScheme s : {DNSScheme::plain, DNSScheme::doh, DNSScheme::dot, DNSScheme::doq})
    if (dnsSchemeName(s) == t) return s;
  return std::nullopt;
}

DNSScheme detectDNSScheme(std::string_view server) {
  std::string t = text::trimmed(ascii::toLower(server));
  if (t.starts_with("https://") || t.starts_with("h3://")) return DNSScheme::doh;
  if (t.starts_with("tls://") || t.starts_with("dot://")) return DNSScheme::dot;
  if (t.starts_with("quic://") || t.starts_with("doq://")) return DNSScheme::doq;
  return DNSScheme::plain;
}

std::optional<DNSPreset> DNSPresetManager::selectedPreset() const {
  // A server list stored without a provider was chosen before presets
  // existed (by hand or by `settings set`): it stays the user's choice.
  if (!store_.hasSmartDNSProviderValue() && store_.hasSmartDNSServersValue()) return std::nullopt;
  std::string id = store_.smartDNSProvider();
  for (const auto& p : DNSPreset::all())
    if (p.id == id) return p;
  return std::nullopt;
}

std::vector<std::string> DNSPresetManager::selectedServers() const {
  if (auto preset = selectedPreset()) return preset->servers;
  auto stored = store_.smartDNSServers();
  if (!stored.empty()) return stored;
  return DNSPreset::cloudflare().servers;
}

std::vector<std::string> DNSPresetManager::activeServers() const {
  if (!store_.smartDNSEnabled()) return {};
  return selectedServers();
}

bool DNSPresetManager::selectPreset(const std::string& id) {
  for (const auto& p : DNSPreset::all()) {
    if (p.id == id) {
      if (!store_.setSmartDNSChoice(id, p.servers)) return notStored("preset " + p.name);
      logLine(SystemLogLevel::info, "Smart DNS: selected " + p.name);
      return true;
    }
  }
  // One key: the stored servers stay as they are.
  if (!store_.setSmartDNSProvider("custom")) return notStored("switch to custom servers");
  logLine(SystemLogLevel::info, "Smart DNS: switched to custom");
  return true;
}

bool DNSPresetManager::setCustomServers(const std::vector<std::string>& servers) {
  std::vector<std::string> accepted;
  for (const auto& s : servers)
    if (auto n = normalizedServer(s)) accepted.push_back(*n);
  if (!accepted.empty()) {
    if (!store_.setSmartDNSChoice("custom", accepted)) return notStored("custom servers");
    logLine(SystemLogLevel::info, "Smart DNS: set " + std::to_string(accepted.size()) + " custom servers");
    return true;
  }
  const DNSPreset& fallback = DNSPreset::cloudflare();
  if (!store_.setSmartDNSChoice(fallback.id, fallback.servers)) return notStored("fallback to " + fallback.name);
  logLine(SystemLogLevel::error, "Smart DNS: no valid custom servers, falling back to Cloudflare");
  return true;
}

std::optional<std::string> DNSPresetManager::normalizedServer(std::string_view server) {
  std::string t = text::trimmed(server);
  if (t.empty()) return std::nullopt;
  switch (detectDNSScheme(t)) {
    case DNSScheme::doh: {
      std::string url = t;
      if (ascii::startsWithIgnoringCase(url, "h3://")) url = "https://" + url.substr(5);
      if (!parseURL(url)) return std::nullopt;
      return t;
    }
    case DNSScheme::dot: {
      auto rest = afterPrefix(t, {"tls://", "dot://"});
      return rest && !rest->empty() ? std::optional<std::string>(t) : std::nullopt;
    }
    case DNSScheme::doq: {
      auto rest = afterPrefix(t, {"quic://", "doq://"});
      return rest && !rest->empty() ? std::optional<std::string>(t) : std::nullopt;
    }
    case DNSScheme::plain: break;
  }
  return HostResolver::isIPLiteral(t) ? std::optional<std::string>(t) : std::nullopt;
}

bool DNSPresetManager::isAdBlockingDNSActive() const {
  if (store_.smartDNSProvider() != "adguard") return false;
  return store_.adblockEnabled();
}

}  // namespace vindle::dns
