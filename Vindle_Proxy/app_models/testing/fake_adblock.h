#pragma once

// The ad-block settings in memory for the screen's tests and the gallery:
// the store's values when nothing is stored, the allow list joined with
// commas and split at commas (pieces trimmed) as the real store keeps it, and refreshes held
// until the test answers them.

#include <deque>
#include <functional>
#include <utility>

#include "app_models/shield/adblock_settings_model.h"

namespace vindle::app::testing {

class FakeAdBlockStore final : public AdBlockSettingsStore {
 public:
  static constexpr const char* kStandard = "https://lists.example/standard.hosts";

  bool enabledValue = true;
  QString presetValue = QStringLiteral("standard");
  QString endpointValue;
  bool autoUpdateValue = true;
  qint64 frequencyValue = 24;
  QString allowlistJoined;
  qint64 rules = 0;
  std::optional<QDateTime> updated;
  QStringList refreshed;  // the addresses asked for, in order
  std::deque<std::function<void(Refresh)>> pending;
  // The settings file refuses every write: nothing changes, each setter says so.
  bool refuseWrites = false;

  bool enabled() const override { return enabledValue; }
  bool setEnabled(bool on) override { return store(enabledValue, on); }
  QString preset() const override { return presetValue; }
  bool setPreset(const QString& key) override { return store(presetValue, key); }
  QString endpoint() const override { return endpointValue; }
  bool setEndpoint(const QString& url) override { return store(endpointValue, url); }
  QString standardEndpoint() const override { return QString::fromLatin1(kStandard); }
  bool autoUpdate() const override { return autoUpdateValue; }
  bool setAutoUpdate(bool on) override { return store(autoUpdateValue, on); }
  qint64 updateFrequency() const override { return frequencyValue; }
  bool setUpdateFrequency(qint64 hours) override { return store(frequencyValue, hours); }
  QStringList allowlist() const override {
    QStringList out;
    if (allowlistJoined.isEmpty()) return out;
    for (const QString& piece : allowlistJoined.split(QLatin1Char(','))) out << piece.trimmed();
    return out;
  }
  bool setAllowlist(const QStringList& entries) override { return store(allowlistJoined, entries.join(QLatin1Char(','))); }
  qint64 ruleCount() const override { return rules; }
  std::optional<QDateTime> lastUpdated() const override { return updated; }
  void refresh(const QString& url, std::function<void(Refresh)> done) override {
    refreshed << url;
    pending.push_back(std::move(done));
  }

  // Answers the oldest refresh still waiting.
  void answer(Refresh outcome) {
    auto done = std::move(pending.front());
    pending.pop_front();
    if (outcome.domains) rules = *outcome.domains;
    done(std::move(outcome));
  }

 private:
  template <typename T>
  bool store(T& field, const T& value) {
    if (refuseWrites) return false;
    field = value;
    return true;
  }
};

}  // namespace vindle::app::testing
