#pragma once

// The Smart DNS services in memory for the screens' tests: the store's rules
// for presets and custom servers (entries holding "bad" are refused; none
// accepted stores Cloudflare), stamps written "sdns://<transport>/<server>",
// and asynchronous answers held until the test releases them.

#include <deque>
#include <functional>

#include "app_models/dns/smart_dns_services.h"

namespace vindle::app::testing {

class FakeSmartDns final : public SmartDnsServices {
 public:
  bool enabledValue = true;
  QString providerValue = QStringLiteral("cloudflare");
  QStringList servers{QStringLiteral("1.1.1.1"), QStringLiteral("1.0.0.1")};
  std::vector<ResolverEntry> custom;
  QString selectedId;
  bool adblock = false;
  std::vector<ResolverEntry> catalogueList;
  std::vector<QString> tested;
  int applies = 0;
  bool tunnelConnected = false;
  std::deque<std::function<void()>> pending;
  // The settings file refuses every write: nothing changes, each setter says so.
  bool refuseWrites = false;

  static std::vector<DnsPresetEntry> presetTable() {
    return {{"cloudflare", "Cloudflare", {"1.1.1.1", "1.0.0.1"}},
            {"google", "Google", {"8.8.8.8", "8.8.4.4"}},
            {"adguard", "AdGuard", {"94.140.14.14", "94.140.15.15"}}};
  }
  void runPending() {
    while (!pending.empty()) {
      auto next = std::move(pending.front());
      pending.pop_front();
      next();
    }
  }

  bool enabled() const override { return enabledValue; }
  bool setEnabled(bool on) override {
    if (refuseWrites) return false;
    enabledValue = on;
    return true;
  }
  QString provider() const override { return providerValue; }
  std::vector<DnsPresetEntry> presets() const override { return presetTable(); }
  std::optional<QString> selectedPresetName() const override {
    for (const auto& p : presetTable()) {
      if (p.id == providerValue) return p.name;
    }
    return std::nullopt;
  }
  bool selectPreset(const QString& id) override {
    if (refuseWrites) return false;
    for (const auto& p : presetTable()) {
      if (p.id == id) {
        providerValue = id;
        servers.clear();
        for (const auto& s : p.servers) servers << QString::fromStdString(s);
        return true;
      }
    }
    providerValue = QStringLiteral("custom");
    return true;
  }
  bool setCustomServers(const QStringList& list) override {
    if (refuseWrites) return false;
    QStringList kept;
    for (const auto& s : list) {
      if (!s.trimmed().isEmpty() && !s.contains(QLatin1String("bad"))) kept << s.trimmed();
    }
    if (kept.isEmpty()) return selectPreset(QStringLiteral("cloudflare"));
    providerValue = QStringLiteral("custom");
    servers = kept;
    return true;
  }
  QStringList activeServers() const override { return enabledValue ? servers : QStringList(); }
  std::vector<ResolverEntry> customResolvers() const override { return custom; }
  bool setCustomResolvers(const std::vector<ResolverEntry>& list) override {
    if (refuseWrites) return false;
    custom = list;
    return true;
  }
  QString selectedResolverId() const override { return selectedId; }
  bool setSelectedResolverId(const QString& id) override {
    if (refuseWrites) return false;
    selectedId = id;
    return true;
  }
  bool adblockEnabled() const override { return adblock; }

  std::optional<QString> serverString(const QString& address) const override {
    const QString text = address.trimmed();
    if (text.isEmpty()) return std::nullopt;
    if (!text.startsWith(QLatin1String("sdns://"))) return text;
    auto decoded = decode(text);
    if (!decoded) return std::nullopt;
    return decoded->second;
  }
  std::optional<QString> stampTransport(const QString& address) const override {
    auto decoded = decode(address);
    if (!decoded) return std::nullopt;
    return decoded->first;
  }
  QString scheme(const QString& server) const override {
    if (server.startsWith(QLatin1String("https://"))) return QStringLiteral("DoH");
    if (server.startsWith(QLatin1String("tls://"))) return QStringLiteral("DoT");
    if (server.startsWith(QLatin1String("quic://"))) return QStringLiteral("DoQ");
    return QStringLiteral("Plain");
  }
  QString displayName(const QString& name) const override { return name.toUpper(); }
  std::vector<ResolverEntry> catalogue() const override { return catalogueList; }
  void loadCatalogue(std::function<void(std::vector<ResolverEntry>)> done) override {
    pending.push_back([this, done] { done(catalogueList); });
  }
  std::optional<std::vector<ResolverEntry>> refreshAnswer;
  void refreshCatalogue(std::function<void(std::optional<std::vector<ResolverEntry>>, QString)> done) override {
    pending.push_back([this, done] {
      if (refreshAnswer) catalogueList = *refreshAnswer;
      done(refreshAnswer, refreshAnswer ? QString() : QStringLiteral("The resolver list could not be downloaded."));
    });
  }
  void testResolver(const QString& address, std::function<void(DnsTestResult)> done) override {
    tested.push_back(address);
    pending.push_back([address, done] {
      if (address.contains(QLatin1String("slow"))) {
        done({false, QStringLiteral("DoH"), 6000, QStringLiteral("Timed out")});
      } else {
        done({true, QStringLiteral("Plain"), 23, std::nullopt});
      }
    });
  }
  void applyLive(std::function<void(bool)> done) override {
    ++applies;
    pending.push_back([this, done] { done(tunnelConnected); });
  }

 private:
  // "sdns://doh/1.2.3.4" is a DoH stamp for that server; anything else
  // after "sdns://" does not decode.
  static std::optional<std::pair<QString, QString>> decode(const QString& text) {
    if (!text.startsWith(QLatin1String("sdns://"))) return std::nullopt;
    const QStringList parts = text.mid(7).split(QLatin1Char('/'));
    if (parts.size() != 2 || parts[1].isEmpty()) return std::nullopt;
    static const std::pair<const char*, const char*> kinds[] = {
        {"doh", "DoH"}, {"dot", "DoT"}, {"doq", "DoQ"}, {"plain", "Plain"}};
    for (const auto& [word, name] : kinds) {
      if (parts[0] == QLatin1String(word)) return std::make_pair(QString::fromLatin1(name), parts[1]);
    }
    return std::nullopt;
  }
};

}  // namespace vindle::app::testing
