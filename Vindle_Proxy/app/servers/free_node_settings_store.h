#pragma once

// The free-node settings page's services over the shared settings store and
// the server repository. An import runs on a thread of its own (a feed may
// take its full minute); its reports and outcome come back on the interface
// thread while this object lives.

#include <cstdint>
#include <functional>
#include <memory>

#include "model/proxy_server.h"

#include "app_models/servers/free_nodes_settings_model.h"

namespace vindle::storage {
class AppGroupStore;
class ServerRepository;
}  // namespace vindle::storage

namespace vindle::app {

class StoreFreeNodeSettings final : public FreeNodeSettingsServices {
 public:
  // `probe`: the connect test each fetched server must pass to be kept.
  using Probe = std::function<std::optional<std::int64_t>(const ProxyServer&)>;
  StoreFreeNodeSettings(storage::AppGroupStore& store, storage::ServerRepository& servers, Probe probe);
  ~StoreFreeNodeSettings() override;

  bool enabled() const override;
  bool setEnabled(bool on) override;
  bool acknowledged() const override;
  bool setAcknowledged(bool accepted) override;
  std::vector<FreeNodeFeedEntry> feeds() const override;
  QStringList feedUrls() const override;
  bool setFeedUrls(const QStringList& urls) override;
  std::vector<FreeNodeFeedEntry> curatedFeeds() const override;
  qint64 nodeCount() const override;
  std::optional<QDateTime> lastUpdated() const override;
  qint64 maxCount() const override;
  void runImport(std::function<void(const FreeNodeImportStep&)> progress,
                 std::function<void(std::optional<int>, bool)> done) override;

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
  storage::AppGroupStore& store_;
  storage::ServerRepository& servers_;
  Probe probe_;
};

}  // namespace vindle::app
