#pragma once

// The free-node settings' store and import, in memory: writes recorded, the
// import held until the test answers it.

#include "app_models/servers/free_nodes_settings_model.h"

namespace vindle::app::testing {

class FakeFreeNodes final : public FreeNodeSettingsServices {
 public:
  bool enabled() const override { return enabled_; }
  bool setEnabled(bool on) override {
    if (refuseWrites) return false;
    enabled_ = on;
    writes << QStringLiteral("enabled=%1").arg(on);
    return true;
  }
  bool acknowledged() const override { return acknowledged_; }
  bool setAcknowledged(bool accepted) override {
    if (refuseWrites) return false;
    acknowledged_ = accepted;
    writes << QStringLiteral("ack=%1").arg(accepted);
    return true;
  }
  std::vector<FreeNodeFeedEntry> feeds() const override {
    std::vector<FreeNodeFeedEntry> out;
    const QStringList urls = feedUrls();
    for (int i = 0; i < urls.size(); ++i) {
      if (urls[i] == QLatin1String("https://builtin.example/list"))
        out.push_back({QStringLiteral("builtin"), QStringLiteral("Built-in"), urls[i]});
      else
        out.push_back({QStringLiteral("custom-%1").arg(i), QStringLiteral("Custom Feed"), urls[i]});
    }
    return out;
  }
  QStringList feedUrls() const override {
    return stored ? *stored : QStringList{QStringLiteral("https://builtin.example/list")};
  }
  bool setFeedUrls(const QStringList& urls) override {
    if (refuseWrites) return false;
    stored = urls;
    return true;
  }
  std::vector<FreeNodeFeedEntry> curatedFeeds() const override {
    return {{QStringLiteral("c1"), QStringLiteral("Curated"), QStringLiteral("https://curated.example/v2")}};
  }
  qint64 nodeCount() const override { return count; }
  std::optional<QDateTime> lastUpdated() const override { return updated; }
  qint64 maxCount() const override { return 200; }
  void runImport(std::function<void(const FreeNodeImportStep&)> progress,
                 std::function<void(std::optional<int>, bool)> done) override {
    ++imports;
    progress_ = std::move(progress);
    done_ = std::move(done);
  }

  bool enabled_ = false;
  bool acknowledged_ = false;
  std::optional<QStringList> stored;
  QStringList writes;
  int imports = 0;
  qint64 count = 0;
  std::optional<QDateTime> updated;
  std::function<void(const FreeNodeImportStep&)> progress_;
  std::function<void(std::optional<int>, bool)> done_;
  // The settings file refuses every write: nothing changes, each setter says so.
  bool refuseWrites = false;
};

}  // namespace vindle::app::testing
