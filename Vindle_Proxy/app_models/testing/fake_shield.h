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
  bool installPack(const QString& id) override { return !refuseWrites && packs.insert(id).first != packs.end(); }
  bool removePack(const QString& id) override { return !refuseWrites && (packs.erase(id), true); }
  std::set<QString> appliedPresetIDs() const override { return presets; }
  bool applyPreset(const QString& id) override { return !refuseWrites && presets.insert(id).first != presets.end(); }
  bool removePreset(const QString& id) override { return !refuseWrites && (presets.erase(id), true); }
  bool setRegionalEnabled(bool on) override { return store(regional, on); }
  std::vector<RegionalServiceRow> regionalServices() const override {
    std::vector<RegionalServiceRow> out = catalogue;
    for (auto& row : out) {
      row.enabled = enabledServices.contains(row.id);
      if (auto it = policies.find(row.id); it != policies.end()) row.policy = it->second;
    }
    return out;
  }
  QStringList storedRegionalServices() const override { return enabledServices; }
  bool setRegionalServices(const QStringList& ids) override { return store(enabledServices, ids); }
  bool setRegionalPolicies(const std::map<QString, QString>& p) override { return store(policies, p); }
  std::map<QString, QString> regionalURLs() const override { return urls; }
  bool setRegionalURLs(const std::map<QString, QString>& u) override { return store(urls, u); }
  void refreshRegional(std::function<void(RegionalFetch)> done) override { pendingFetch = std::move(done); }
  bool encryptedDNSInUse() const override { return encryptedDNS; }
  bool setAdBlockEnabled(bool on) override { return store(adBlock, std::optional<bool>(on)); }
  bool turnOnEncryptedDNS() override { return store(encryptedDNS, true); }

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
  // The store refuses every write: nothing changes, each write says so.
  bool refuseWrites = false;

 private:
  template <typename T>
  bool store(T& field, const T& value) {
    if (refuseWrites) return false;
    field = value;
    return true;
  }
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
