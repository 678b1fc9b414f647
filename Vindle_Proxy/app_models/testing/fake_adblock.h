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

  bool enabled() const override { return enabledValue; }
  void setEnabled(bool on) override { enabledValue = on; }
  QString preset() const override { return presetValue; }
  void setPreset(const QString& key) override { presetValue = key; }
  QString endpoint() const override { return endpointValue; }
  void setEndpoint(const QString& url) override { endpointValue = url; }
  QString standardEndpoint() const override { return QString::fromLatin1(kStandard); }
  bool autoUpdate() const override { return autoUpdateValue; }
  void setAutoUpdate(bool on) override { autoUpdateValue = on; }
  qint64 updateFrequency() const override { return frequencyValue; }
  void setUpdateFrequency(qint64 hours) override { frequencyValue = hours; }
  QStringList allowlist() const override {
    QStringList out;
    if (allowlistJoined.isEmpty()) return out;
    for (const QString& piece : allowlistJoined.split(QLatin1Char(','))) out << piece.trimmed();
    return out;
  }
  void setAllowlist(const QStringList& entries) override { allowlistJoined = entries.join(QLatin1Char(',')); }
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
};

}  // namespace vindle::app::testing
