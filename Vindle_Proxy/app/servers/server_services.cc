#include "app/servers/server_services.h"

#include "app_models/servers/ping_settings_model.h"
#include "app_models/shell/transport_texts.h"

#include <QMetaObject>
#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <thread>

#include "enginehost/engine_config.h"
#include "enginehost/engine_document.h"
#include "enginehost/native_core_bridge.h"
#include "net/http_client.h"
#include "app_models/inspection/log_categories.h"
#include "app_models/profiles/profile_import_texts.h"
#include "model/subscription.h"
#include "probe/latency_probe.h"
#include "storage/server_repository.h"
#include "subscriptions/subscription_manager.h"
#include "support/date.h"

namespace vindle::app {

std::vector<ProxyServer> RepositoryServerStore::servers() { return repository_.servers(); }

std::optional<Uuid> RepositoryServerStore::defaultServerId() { return repository_.defaultServerID(); }

ImportResult RepositoryServerStore::importServer(const ProxyServer& server) {
  storage::ServerRepository::ImportOutcome outcome;
  try {
    outcome = repository_.importServer(server);
  } catch (const storage::ServerStoreError& error) {
    return {ImportKind::notStored, server.id, serverStoreErrorText(error).toStdString()};
  }
  using K = storage::ServerRepository::ImportKind;
  ImportKind kind = outcome.kind == K::added     ? ImportKind::added
                    : outcome.kind == K::updated ? ImportKind::updated
                                                 : ImportKind::unchanged;
  return {kind, outcome.id};
}

bool RepositoryServerStore::adoptDefaultServerIfUnset(const Uuid& id) {
  return repository_.adoptDefaultServerIfUnset(id) != storage::ServerRepository::Adoption::notWritten;
}

bool RepositoryServerStore::saveServer(const ProxyServer& server) { return repository_.saveServer(server); }

bool RepositoryServerStore::deleteServer(const Uuid& id) { return repository_.deleteServer(id); }

bool RepositoryServerStore::setDefaultServerId(std::optional<Uuid> id) {
  return id ? repository_.setDefaultServerID(id) : repository_.selectLocalOnly();
}

bool RepositoryServerStore::updateLatency(const Uuid& id, std::optional<std::int64_t> milliseconds) {
  // The record as stored now, not as the screen had it.
  for (auto server : repository_.servers()) {
    if (server.id != id) continue;
    server.latency = milliseconds;
    return repository_.saveServer(server);
  }
  return true;
}

EngineServerProber::EngineServerProber(Preferences& settings, QObject* parent) : QObject(parent), settings_(settings) {
  pool_.setMaxThreadCount(8);
}

EngineServerProber::~EngineServerProber() { pool_.waitForDone(); }

void EngineServerProber::run(std::function<std::optional<std::int64_t>()> work, Done done) {
  QPointer<EngineServerProber> self(this);
  pool_.start([self, work = std::move(work), done = std::move(done)]() mutable {
    std::optional<std::int64_t> value = work();
    QObject* home = self.data();
    if (!home) return;
    QMetaObject::invokeMethod(home, [self, done = std::move(done), value] {
      if (self) done(value);
    }, Qt::QueuedConnection);
  });
}

namespace {

std::string probeConfiguration(const ProxyServer& server) {
  return enginehost::toJSON(enginehost::EngineConfig::probe(enginehost::ServerConfig(server)));
}

}  // namespace

void EngineServerProber::probe(const ProxyServer& server, int timeoutMilliseconds, Done done) {
  run([server, timeoutMilliseconds]() -> std::optional<std::int64_t> {
        auto micros = enginehost::NativeCoreBridge::probeTCP(probeConfiguration(server), timeoutMilliseconds);
        if (!micros || *micros <= 0) return std::nullopt;
        return *micros / 1000;
      },
      std::move(done));
}

void EngineServerProber::measure(const ProxyServer& server, Done done) {
  // Read afresh for every test: the mode (automatic when unknown) and the
  // time limit, 1 to 10 seconds.
  const PingMode mode = PingSettingsModel::storedMode(settings_);
  const double seconds = PingSettingsModel::storedTimeout(settings_);
  run([server, mode, seconds]() -> std::optional<std::int64_t> {
        using probe::LatencyProbeMode;
        std::optional<LatencyProbeMode> chosen;
        switch (mode) {
          case PingMode::automatic: break;
          case PingMode::tcp: chosen = LatencyProbeMode::tcp; break;
          case PingMode::icmp: chosen = LatencyProbeMode::icmp; break;
          case PingMode::proxyHEAD: chosen = LatencyProbeMode::proxyHEAD; break;
          case PingMode::proxyGET: chosen = LatencyProbeMode::proxyGET; break;
        }
        int port = static_cast<int>(std::clamp<std::int64_t>(server.port, 0, 65535));
        if (!chosen) {
          std::string config = probeConfiguration(server);
          if (config.empty()) return std::nullopt;
          auto micros = enginehost::NativeCoreBridge::probeTCP(config, static_cast<std::int32_t>(seconds * 1000));
          if (!micros || *micros <= 0) return -1;
          return *micros / 1000;
        }
        std::string outbound = probe::isProxy(*chosen) ? probeConfiguration(server) : std::string();
        auto result = probe::LatencyProbe::probeServer(
            outbound, server.host, port, *chosen, probe::Seconds(seconds),
            std::string(probe::LatencyProbeTarget::kDefaultHost), probe::LatencyProbeTarget::kDefaultPort, {},
            probe::defaultProbeRoute());
        return result.latencyMs ? *result.latencyMs : -1;
      },
      std::move(done));
}

}  // namespace vindle::app

namespace vindle::app {

NetDocumentFetcher::NetDocumentFetcher(QObject* parent) : QObject(parent) { pool_.setMaxThreadCount(2); }

NetDocumentFetcher::~NetDocumentFetcher() { pool_.waitForDone(); }

void NetDocumentFetcher::fetch(const QString& url, Done done) {
  if (!AddServerModel::isSubscriptionURL(url)) {
    done(std::nullopt, QObject::tr("Only http and https addresses can be fetched."));
    return;
  }
  QPointer<NetDocumentFetcher> self(this);
  pool_.start([self, request = url.toStdString(), done = std::move(done)]() mutable {
    net::HttpRequest get;
    get.url = request;
    get.timeout = std::chrono::seconds(15);
    net::HttpClientOptions options;
    options.maxBodyBytes = 16u << 20;
    net::HttpResult result = net::httpFetch(get, options);
    if (!self) return;
    QMetaObject::invokeMethod(self.data(), [self, done = std::move(done), result = std::move(result)] {
      if (!self) return;
      if (result.response) {
        done(QByteArray::fromStdString(result.response->body), {});
      } else {
        done(std::nullopt, result.error ? httpErrorText(*result.error) : QString());
      }
    }, Qt::QueuedConnection);
  });
}

void StoreSubscriptionFeed::fetch(const QString& url, Done done) {
  QPointer<QCoreApplication> app(QCoreApplication::instance());
  std::thread([app, url = url.toStdString(), done = std::move(done)]() mutable {
    net::HttpSubscriptionNetworking session;
    subscriptions::SubscriptionManager manager(session);
    auto result = manager.fetch(url);
    std::optional<std::vector<ProxyServer>> servers;
    QString error;
    if (auto* list = std::get_if<std::vector<ProxyServer>>(&result)) {
      servers = std::move(*list);
    } else {
      error = importErrorText(std::get<subscriptions::SubscriptionError>(result).importError());
    }
    if (!app) return;
    QMetaObject::invokeMethod(
        app.data(),
        [done = std::move(done), servers = std::move(servers), error]() mutable { done(std::move(servers), error); },
        Qt::QueuedConnection);
  }).detach();
}

FeedStored StoreSubscriptionFeed::store(const QString& url, const QString& name,
                                       const std::vector<ProxyServer>& servers) {
  try {
    servers_.importServers(servers);
  } catch (const storage::ServerStoreError& error) {
    const QString problem = serverStoreErrorText(error);
    log_.write(AppLog::Level::error, app::log::kLifecycle,
               QStringLiteral("App: subscription \u201c%1\u201d not stored: %2").arg(name, problem));
    return {0, problem};
  }
  Subscription subscription;
  subscription.id = Uuid::random();
  subscription.name = name.toStdString();
  subscription.url = url.toStdString();
  subscription.lastUpdated = Date::now();
  if (!servers_.upsertSubscription(subscription)) {
    const QString problem = QObject::tr("The subscription list could not be written to the shared folder.");
    log_.write(AppLog::Level::error, app::log::kLifecycle,
               QStringLiteral("App: subscription \u201c%1\u201d not stored: %2").arg(name, problem));
    return {static_cast<int>(servers.size()), problem};
  }
  // The address may hold a token: the log names the subscription only.
  log_.write(AppLog::Level::info, app::log::kLifecycle,
             QStringLiteral("App: subscription \u201c%1\u201d gave %2 servers").arg(name).arg(servers.size()));
  return {static_cast<int>(servers.size())};
}

}  // namespace vindle::app
