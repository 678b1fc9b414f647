#pragma once

// The server screens' services over the real stores and the engine: the
// server repository as a ServerStore, and probes run on worker threads
// (the engine's connection test, or the user's ping settings) whose answers
// come back on the interface thread.

#include <QObject>
#include <QThreadPool>

#include "app_models/servers/add_server_model.h"
#include "app_models/servers/server_store.h"
#include "app_models/servers/subscription_import_model.h"
#include "app_models/shell/services.h"

namespace vindle::storage {
class ServerRepository;
}

namespace vindle::app {

class RepositoryServerStore final : public ServerStore {
 public:
  explicit RepositoryServerStore(storage::ServerRepository& repository) : repository_(repository) {}
  std::vector<ProxyServer> servers() override;
  std::optional<Uuid> defaultServerId() override;
  ImportResult importServer(const ProxyServer& server) override;
  bool adoptDefaultServerIfUnset(const Uuid& id) override;
  bool saveServer(const ProxyServer& server) override;
  bool deleteServer(const Uuid& id) override;
  bool setDefaultServerId(std::optional<Uuid> id) override;
  bool updateLatency(const Uuid& id, std::optional<std::int64_t> milliseconds) override;

 private:
  storage::ServerRepository& repository_;
};

class EngineServerProber final : public QObject, public ServerProber {
 public:
  // `settings`: the standard user defaults ("ping.mode", "ping.timeoutSeconds").
  explicit EngineServerProber(Preferences& settings, QObject* parent = nullptr);
  ~EngineServerProber() override;
  void probe(const ProxyServer& server, int timeoutMilliseconds, Done done) override;
  void measure(const ProxyServer& server, Done done) override;

 private:
  void run(std::function<std::optional<std::int64_t>()> work, Done done);
  Preferences& settings_;
  QThreadPool pool_;
};

// Documents fetched with the project's HTTP client on worker threads:
// http and https only, at most 16 MiB, 15 s.
class NetDocumentFetcher final : public QObject, public DocumentFetcher {
 public:
  explicit NetDocumentFetcher(QObject* parent = nullptr);
  ~NetDocumentFetcher() override;
  void fetch(const QString& url, Done done) override;

 private:
  QThreadPool pool_;
};

// Subscriptions over the server repository: the document is fetched and
// read by the subscription manager on a thread of its own (a slow server
// must not hold up quitting); servers and the subscription are stored on
// the interface thread.
class StoreSubscriptionFeed final : public SubscriptionFeed {
 public:
  StoreSubscriptionFeed(storage::ServerRepository& servers, AppLog& log) : servers_(servers), log_(log) {}
  void fetch(const QString& url, Done done) override;
  FeedStored store(const QString& url, const QString& name, const std::vector<ProxyServer>& servers) override;

 private:
  storage::ServerRepository& servers_;
  AppLog& log_;
};

}  // namespace vindle::app
