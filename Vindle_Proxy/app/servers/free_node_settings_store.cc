#include "app/servers/free_node_settings_store.h"

#include "app_models/shell/string_lists.h"
#include "app_models/shell/transport_texts.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <mutex>
#include <thread>

#include "net/subscription_networking.h"
#include "storage/app_logger.h"
#include "storage/server_repository.h"
#include "storage/settings_store.h"
#include "subscriptions/free_node_feeds.h"

namespace vindle::app {

// Where a running import posts to: the application object, while the
// settings object that started it lives.
struct StoreFreeNodeSettings::Sink {
  std::mutex mutex;
  bool alive = true;
  void post(std::function<void()> task) {
    std::lock_guard lock(mutex);
    if (!alive || !QCoreApplication::instance()) return;
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
  }
};

namespace {

QString fromStd(const std::string& text) { return QString::fromStdString(text); }

FreeNodeImportStep stepOf(const subscriptions::FreeNodeProgress& p) {
  using From = subscriptions::FreeNodeProgress::Status;
  using To = FreeNodeImportStep::Status;
  To status = To::fetching;
  switch (p.status) {
    case From::fetching: status = To::fetching; break;
    case From::fetched: status = To::fetched; break;
    case From::failed: status = To::failed; break;
    case From::deduplicating: status = To::deduplicating; break;
    case From::testing: status = To::testing; break;
    case From::done: status = To::done; break;
  }
  return {status, p.feedIndex, p.feedCount, fromStd(p.feedName), p.count, transportText(p.error)};
}

}  // namespace

StoreFreeNodeSettings::StoreFreeNodeSettings(storage::AppGroupStore& store, storage::ServerRepository& servers,
                                             Probe probe)
    : sink_(std::make_shared<Sink>()), store_(store), servers_(servers), probe_(std::move(probe)) {}

StoreFreeNodeSettings::~StoreFreeNodeSettings() {
  std::lock_guard lock(sink_->mutex);
  sink_->alive = false;
}

bool StoreFreeNodeSettings::enabled() const { return store_.freeNodesEnabled(); }
bool StoreFreeNodeSettings::setEnabled(bool on) { return store_.setFreeNodesEnabled(on); }
bool StoreFreeNodeSettings::acknowledged() const { return store_.freeNodesAcknowledged(); }
bool StoreFreeNodeSettings::setAcknowledged(bool accepted) { return store_.setFreeNodesAcknowledged(accepted); }

std::vector<FreeNodeFeedEntry> StoreFreeNodeSettings::feeds() const {
  // Reading the list needs no network; the manager's session is never used.
  net::HttpSubscriptionNetworking session;
  subscriptions::FreeNodeFeedManager manager(session, store_, {});
  std::vector<FreeNodeFeedEntry> out;
  for (const auto& feed : manager.customFeeds()) out.push_back({fromStd(feed.id), fromStd(feed.name), fromStd(feed.url)});
  return out;
}

std::vector<FreeNodeFeedEntry> StoreFreeNodeSettings::curatedFeeds() const {
  std::vector<FreeNodeFeedEntry> out;
  for (const auto& feed : storage::curatedFreeNodeFeeds()) {
    out.push_back({fromStd(feed.id), fromStd(feed.name), fromStd(feed.url)});
  }
  return out;
}

QStringList StoreFreeNodeSettings::feedUrls() const { return qStringList(store_.freeNodesFeeds()); }

bool StoreFreeNodeSettings::setFeedUrls(const QStringList& urls) { return store_.setFreeNodesFeeds(stdStrings(urls)); }

qint64 StoreFreeNodeSettings::nodeCount() const { return store_.freeNodesCount(); }

std::optional<QDateTime> StoreFreeNodeSettings::lastUpdated() const {
  auto date = store_.freeNodesLastUpdated();
  if (!date) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(qint64(date->unixSeconds() * 1000.0));
}

qint64 StoreFreeNodeSettings::maxCount() const { return store_.freeNodesMaxCount(); }

void StoreFreeNodeSettings::runImport(std::function<void(const FreeNodeImportStep&)> progress,
                                      std::function<void(std::optional<int>, bool)> done) {
  std::thread([sink = sink_, progress = std::move(progress), done = std::move(done), &store = store_,
               &servers = servers_, probe = probe_] {
    net::HttpSubscriptionNetworking session;
    subscriptions::FreeNodeFeedManager manager(session, store, probe);
    auto kept = manager.importNodes([&](const subscriptions::FreeNodeProgress& p) {
      sink->post([progress, step = stepOf(p)] { progress(step); });
    });
    // No feed reached: the servers of the last import stay.
    if (!kept) {
      sink->post([done] { done(std::nullopt, true); });
      return;
    }
    if (!servers.replaceCommunityFeedServers(*kept)) {
      storage::AppLogger::error("Free nodes: the imported servers could not be written to the server list",
                                storage::AppLogger::storage);
      sink->post([done] { done(std::nullopt, false); });
      return;
    }
    const int stored = static_cast<int>(kept->size());
    sink->post([done, stored] { done(stored, true); });
  }).detach();
}

}  // namespace vindle::app
