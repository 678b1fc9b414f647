#pragma once

// The Shield screens over the shared settings store and the configuration
// repository: rule packs and streaming presets through their bundle switches,
// the regional lists through the rule-set resolver (downloads off the
// interface thread), and the streaming check through the probe.

#include "app_models/shield/shield_models.h"

namespace vindle::storage {
class AppGroupStore;
class ConfigRepository;
}  // namespace vindle::storage

namespace vindle::app {

class StoreShieldServices final : public ShieldServices {
 public:
  StoreShieldServices(storage::AppGroupStore& store, storage::ConfigRepository& configs)
      : store_(store), configs_(configs) {}
  bool adBlockEnabled() const override;
  bool adBlockChoiceStored() const override;
  qint64 adBlockRuleCount() const override;
  bool regionalEnabled() const override;
  qint64 regionalRuleCount() const override;
  std::optional<QDateTime> regionalLastUpdated() const override;
  int rewriteSubscriptionCount() const override;
  std::set<QString> installedPackIDs() const override;
  bool installPack(const QString& id) override;
  bool removePack(const QString& id) override;
  std::set<QString> appliedPresetIDs() const override;
  bool applyPreset(const QString& id) override;
  bool removePreset(const QString& id) override;
  bool setRegionalEnabled(bool on) override;
  std::vector<RegionalServiceRow> regionalServices() const override;
  QStringList storedRegionalServices() const override;
  bool setRegionalServices(const QStringList& ids) override;
  bool setRegionalPolicies(const std::map<QString, QString>& policies) override;
  std::map<QString, QString> regionalURLs() const override;
  bool setRegionalURLs(const std::map<QString, QString>& urls) override;
  void refreshRegional(std::function<void(RegionalFetch)> done) override;
  bool encryptedDNSInUse() const override;
  bool setAdBlockEnabled(bool on) override;
  bool turnOnEncryptedDNS() override;

 private:
  storage::AppGroupStore& store_;
  storage::ConfigRepository& configs_;
};

// The probe's check of every catalogue service, on a worker thread.
class ProbeStreamingChecker final : public StreamingChecker {
 public:
  void run(std::function<void(std::vector<StreamingResult>)> done) override;
};

}  // namespace vindle::app
