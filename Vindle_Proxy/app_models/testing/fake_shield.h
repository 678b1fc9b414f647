#pragma once

// The Shield screens' services in memory: installed packs and presets as
// sets, the regional settings as plain fields, fetches and checks answered
// when the test says so.

#include <utility>

#include "app_models/shield/shield_models.h"

namespace vindle::app::testing {

class FakeShieldServices final : public ShieldServices {
 public:
  bool adBlockEnabled() const override { return adBlock.value_or(true); }
  bool adBlockChoiceStored() const override { return adBlock.has_value(); }
  qint64 adBlockRuleCount() const override { return adBlockRules; }
  bool regionalEnabled() const override { return regional; }
  qint64 regionalRuleCount() const override { return regionalRules; }
  std::optional<QDateTime> regionalLastUpdated() const override { return regionalUpdated; }
  int rewriteSubscriptionCount() const override { return rewriteRecords; }
  std::set<QString> installedPackIDs() const override { return packs; }
  void installPack(const QString& id) override { packs.insert(id); }
  void removePack(const QString& id) override { packs.erase(id); }
  std::set<QString> appliedPresetIDs() const override { return presets; }
  void applyPreset(const QString& id) override { presets.insert(id); }
  void removePreset(const QString& id) override { presets.erase(id); }
  void setRegionalEnabled(bool on) override { regional = on; }
  std::vector<RegionalServiceRow> regionalServices() const override {
    std::vector<RegionalServiceRow> out = catalogue;
    for (auto& row : out) {
      row.enabled = enabledServices.contains(row.id);
      if (auto it = policies.find(row.id); it != policies.end()) row.policy = it->second;
    }
    return out;
  }
  QStringList storedRegionalServices() const override { return enabledServices; }
  void setRegionalServices(const QStringList& ids) override { enabledServices = ids; }
  void setRegionalPolicies(const std::map<QString, QString>& p) override { policies = p; }
  std::map<QString, QString> regionalURLs() const override { return urls; }
  void setRegionalURLs(const std::map<QString, QString>& u) override { urls = u; }
  void refreshRegional(std::function<void(RegionalFetch)> done) override { pendingFetch = std::move(done); }
  bool encryptedDNSInUse() const override { return encryptedDNS; }
  void setAdBlockEnabled(bool on) override { adBlock = on; }
  void turnOnEncryptedDNS() override { encryptedDNS = true; }

  void answerFetch(RegionalFetch fetch) {
    auto done = std::exchange(pendingFetch, nullptr);
    if (done) done(std::move(fetch));
  }

  std::optional<bool> adBlock;
  qint64 adBlockRules = 0;
  bool regional = true;
  qint64 regionalRules = 0;
  std::optional<QDateTime> regionalUpdated;
  int rewriteRecords = 0;
  std::set<QString> packs;
  std::set<QString> presets;
  std::vector<RegionalServiceRow> catalogue = {
      {"openai", "OpenAI", "brain", false, "Proxy"},
      {"telegram", "Telegram", "paperplane", false, "Proxy"},
      {"copilot", "Copilot", "chevron.left.forwardslash.chevron.right", false, "Proxy"},
  };
  QStringList enabledServices = {"openai", "telegram"};
  std::map<QString, QString> policies;
  std::map<QString, QString> urls;
  std::function<void(RegionalFetch)> pendingFetch;
  bool encryptedDNS = false;
};

class FakeStreamingChecker final : public StreamingChecker {
 public:
  void run(std::function<void(std::vector<StreamingResult>)> done) override {
    ++runs;
    pending = std::move(done);
  }
  void answer(std::vector<StreamingResult> results) {
    auto done = std::exchange(pending, nullptr);
    if (done) done(std::move(results));
  }
  int runs = 0;
  std::function<void(std::vector<StreamingResult>)> pending;
};

}  // namespace vindle::app::testing
