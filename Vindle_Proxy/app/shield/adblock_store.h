#pragma once

// The ad-block settings over the shared settings store's typed keys; a
// refresh downloads and compiles the list off the interface thread.

#include "app_models/shield/adblock_settings_model.h"

namespace vindle::storage {
class AppGroupStore;
}

namespace vindle::app {

class StoreAdBlockSettings final : public AdBlockSettingsStore {
 public:
  explicit StoreAdBlockSettings(storage::AppGroupStore& store) : store_(store) {}
  bool enabled() const override;
  bool setEnabled(bool on) override;
  QString preset() const override;
  bool setPreset(const QString& key) override;
  QString endpoint() const override;
  bool setEndpoint(const QString& url) override;
  QString standardEndpoint() const override;
  bool autoUpdate() const override;
  bool setAutoUpdate(bool on) override;
  qint64 updateFrequency() const override;
  bool setUpdateFrequency(qint64 hours) override;
  QStringList allowlist() const override;
  bool setAllowlist(const QStringList& entries) override;
  qint64 ruleCount() const override;
  std::optional<QDateTime> lastUpdated() const override;
  void refresh(const QString& url, std::function<void(Refresh)> done) override;

 private:
  storage::AppGroupStore& store_;
};

}  // namespace vindle::app
