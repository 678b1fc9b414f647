#include "app_models/servers/server_list_model.h"

#include "app_models/shell/assign_changed.h"
#include "app_models/servers/ping_settings_model.h"
#include "app_models/servers/qr_share_model.h"
#include "app_models/servers/server_labels.h"
#include "app_models/servers/server_rows_filter.h"

#include <algorithm>
#include <unordered_set>

#include "links/share_link.h"
#include "model/server_name_flag.h"
#include "model/text.h"

namespace vindle::app {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

ServerListModel::ServerListModel(ServerStore& store, ServerProber& prober, Connection& connection,
                                 ToastCenter& toasts, Scheduler& scheduler, Preferences& preferences,
                                 FlagLookup& flags, QObject* parent)
    : QObject(parent),
      store_(store),
      prober_(prober),
      connection_(connection),
      toasts_(toasts),
      scheduler_(scheduler),
      preferences_(preferences),
      flags_(flags) {
  connection_.addObserver(this, [this] { emit changed(); });
}

ServerListModel::~ServerListModel() {
  *alive_ = false;
  for (auto id : timers_) scheduler_.cancel(id);
}

bool& ServerListModel::pendingAddServer() {
  static bool flag = false;
  return flag;
}

bool& ServerListModel::pendingOpenProviders() {
  static bool flag = false;
  return flag;
}

bool& ServerListModel::didAutoTestThisLaunch() {
  static bool flag = false;
  return flag;
}

void ServerListModel::reload() {
  servers_ = store_.servers();
  defaultId_ = store_.defaultServerId();
  std::map<Uuid, std::optional<std::int64_t>> next;
  for (const auto& server : servers_) {
    if (server.latency) next.emplace(server.id, server.latency);  // the first of duplicate ids seeds
  }
  std::unordered_set<Uuid> listed;
  listed.reserve(servers_.size());
  for (const auto& server : servers_) listed.insert(server.id);
  for (const auto& entry : latencies_) {
    const Uuid& id = entry.first;
    if (listed.count(id)) next[id] = entry.second;  // this screen's result wins, also without a value
  }
  latencies_ = std::move(next);
  emit changed();
}

void ServerListModel::setSearchText(const QString& text) {
  if (assignChanged(searchText_, text)) emit changed();
}

std::vector<ProxyServer> ServerListModel::filteredServers() const {
  if (searchText_.isEmpty()) return servers_;
  std::vector<ProxyServer> out;
  for (const auto& server : servers_) {
    if (serverMatchesSearch(server, searchText_)) out.push_back(server);
  }
  return out;
}

std::vector<ServerSection> ServerListModel::sections() const {
  std::vector<ServerSection> out;
  for (const auto& server : filteredServers()) {
    QString title = protocolName(server.type);
    auto it = std::find_if(out.begin(), out.end(), [&](const ServerSection& s) { return s.title == title; });
    if (it == out.end()) {
      out.push_back({title, {}});
      it = out.end() - 1;
    }
    it->servers.push_back(server);
  }
  // Code-point order of the protocol names ("SSH" before "Shadowsocks").
  std::stable_sort(out.begin(), out.end(), [](const ServerSection& a, const ServerSection& b) {
    return a.title.toStdU32String() < b.title.toStdU32String();
  });
  return out;
}

std::optional<ProxyServer> ServerListModel::selectedServer() const {
  if (!defaultId_) {
    if (servers_.empty()) return std::nullopt;
    return servers_.front();
  }
  for (const auto& server : servers_) {
    if (server.id == *defaultId_) return server;
  }
  return std::nullopt;
}

QString ServerListModel::noResultsText() const {
  return tr("No servers match \u201c%1\u201d.").arg(searchText_);
}

std::optional<std::int64_t> ServerListModel::rowLatency(const ProxyServer& server) const {
  if (auto it = latencies_.find(server.id); it != latencies_.end()) return it->second;
  return server.latency;
}

bool ServerListModel::isConnected(const Uuid& id) const {
  return connection_.status() == ConnectionStatus::connected && defaultId_ == id;
}

QString ServerListModel::rowDisplayName(const ProxyServer& server) {
  auto parsed = ServerNameFlag::split(server.name);
  std::string name = trimmedUnicode(parsed.name, true);
  // A name that is only its flag shows the host instead.
  if (name.empty() || (parsed.flag && name == *parsed.flag)) return q(server.host);
  return q(name);
}

QString ServerListModel::rowFlag(const ProxyServer& server) const {
  if (auto flag = ServerNameFlag::split(server.name).flag) return q(*flag);
  if (auto flag = flags_.flagForHost(q(server.host))) return *flag;
  return QStringLiteral("\U0001F310");
}

QString ServerListModel::detailLine(const ProxyServer& server) {
  return tr("%1 \u00b7 %2:%3").arg(protocolName(server.type), q(server.host)).arg(server.port);
}

QString ServerListModel::latencyText(std::int64_t ms) {
  if (ms < 1000) return QStringLiteral("%1 ms").arg(ms);
  if (ms <= 9999) return QString::asprintf("%.1fs", static_cast<double>(ms) / 1000.0);
  return QStringLiteral(">9.9s");
}

LatencyBand ServerListModel::latencyBand(std::optional<std::int64_t> latency) {
  if (!latency) return LatencyBand::none;
  if (*latency == -1) return LatencyBand::offline;
  if (*latency < 1) return LatencyBand::none;
  if (*latency < 100) return LatencyBand::good;
  if (*latency < 300) return LatencyBand::fair;
  return LatencyBand::poor;
}

QString ServerListModel::accessibilitySummary(const ProxyServer& server) const {
  QStringList pieces{rowDisplayName(server),
                     QStringLiteral("%1 server at %2 port %3").arg(protocolName(server.type), q(server.host)).arg(
                         server.port)};
  auto latency = rowLatency(server);
  if (latency == -1) {
    pieces << QStringLiteral("offline");
  } else if (latency && *latency >= 1 && *latency < 1000) {
    pieces << QStringLiteral("%1 milliseconds latency").arg(*latency);
  } else if (latency && *latency >= 1000) {
    pieces << QString::asprintf("%.1f seconds latency", static_cast<double>(*latency) / 1000.0);
  }
  if (isDefault(server.id)) pieces << QStringLiteral("default");
  if (isConnected(server.id)) pieces << QStringLiteral("connected");
  return pieces.join(QStringLiteral(", "));
}

std::vector<ServerMenuItem> ServerListModel::serverMenu(const ProxyServer& server) const {
  using K = ServerMenuItem::Kind;
  std::vector<ServerMenuItem> items;
  if (isConnected(server.id)) {
    items.push_back({K::disconnect, tr("Disconnect"), QStringLiteral("bolt.slash")});
  } else {
    items.push_back({K::connect, tr("Connect"), QStringLiteral("bolt.fill")});
  }
  items.push_back({K::divider, {}, {}});
  items.push_back({K::use, tr("Use This Server"), QStringLiteral("checkmark.circle")});
  items.push_back({K::edit, tr("Edit"), QStringLiteral("pencil")});
  items.push_back({K::test, tr("Test Latency"), QStringLiteral("speedometer")});
  items.push_back({K::send, tr("Send to Nearby Device"), QStringLiteral("wave.3.right")});
  if (QrShareModel::offeredFor(server))
    items.push_back({K::showQR, tr("Show QR Code"), QStringLiteral("qrcode")});
  if (links::shareLink(server))
    items.push_back({K::copyLink, tr("Copy Link"), QStringLiteral("link")});
  items.push_back({K::remove, tr("Delete"), QStringLiteral("trash"), true});
  return items;
}

void ServerListModel::copyLink(const ProxyServer& server, Clipboard& clipboard) {
  auto link = links::shareLink(server);
  if (!link) return;
  clipboard.setText(QString::fromStdString(*link));
  toasts_.show(Toast(Toast::Style::success, tr("Link copied"),
                     tr("The link holds the server's password or key. Share it only with people you trust.")));
}

// -- latency ----------------------------------------------------------------

void ServerListModel::testLatency(const ProxyServer& server, std::function<void()> finished) {
  const Uuid id = server.id;
  ++testing_[id];
  emit serverChanged(id);
  prober_.measure(server, [this, alive = alive_, id, finished = std::move(finished)](
                              std::optional<std::int64_t> value) {
    if (!*alive) return;
    latencies_[id] = value;
    if (value && *value > 0) {
      // Only the latency of the record that is stored now: a result for a
      // server deleted or edited meanwhile never brings it back or undoes
      // the edit.
      if (store_.updateLatency(id, value)) {
        latencyRefusalTold_ = false;
        for (auto& listed : servers_) {
          if (listed.id == id) listed.latency = value;
        }
      } else if (!latencyRefusalTold_) {
        // Shown on this screen only; said once for a run of results.
        latencyRefusalTold_ = true;
        Toast toast(Toast::Style::error, tr("Couldn't save the latency"),
                    tr("The measured latency is shown here only: the change could not be saved."), 6);
        toast.icon = QStringLiteral("exclamationmark.triangle.fill");
        toasts_.show(toast);
      }
    }
    if (auto it = testing_.find(id); it != testing_.end() && --it->second <= 0) testing_.erase(it);
    emit serverChanged(id);
    if (finished) finished();
  });
}

void ServerListModel::runNext(std::shared_ptr<std::vector<ProxyServer>> queue, std::shared_ptr<size_t> next) {
  if (*next >= queue->size()) return;
  const ProxyServer& server = (*queue)[(*next)++];
  testLatency(server, [this, alive = alive_, queue, next] {
    if (*alive) runNext(queue, next);
  });
}

void ServerListModel::runLatencyTests(std::vector<ProxyServer> list) {
  if (list.empty()) return;
  auto queue = std::make_shared<std::vector<ProxyServer>>(std::move(list));
  auto next = std::make_shared<size_t>(0);
  // At most eight in flight; each finished test starts the next in order.
  const size_t limit = std::min<size_t>(queue->size(), kTestAllLimit);
  for (size_t i = 0; i < limit; ++i) runNext(queue, next);
}

void ServerListModel::testSequentially(std::vector<ProxyServer> list) {
  // One chain: each test starts when the one before it finished.
  runNext(std::make_shared<std::vector<ProxyServer>>(std::move(list)), std::make_shared<size_t>(0));
}

void ServerListModel::autoTestOnLaunchIfNeeded() {
  if (!PingSettingsModel::storedAutoOnLaunch(preferences_) || didAutoTestThisLaunch()) return;
  didAutoTestThisLaunch() = true;
  if (servers_.empty()) reload();
  runLatencyTests(servers_);
}

// -- actions ----------------------------------------------------------------

QString ServerListModel::toastName(const ProxyServer& server) {
  std::string name = trimmedUnicode(ServerNameFlag::decodedName(server.name), true);
  return q(name.empty() ? server.host : name);
}

// A write the store refused: said, and nothing else changes.
void ServerListModel::notStored(const QString& title) {
  Toast toast(Toast::Style::error, title, tr("The change could not be saved; nothing was changed."), 6);
  toast.icon = QStringLiteral("exclamationmark.triangle.fill");
  toasts_.show(toast);
}

bool ServerListModel::makeDefault(const Uuid& id) {
  if (!store_.setDefaultServerId(id)) {
    notStored(tr("Couldn't save the server to use"));
    return false;
  }
  defaultId_ = id;
  emit changed();
  return true;
}

void ServerListModel::useServer(const ProxyServer& server) {
  if (!makeDefault(server.id)) return;
  std::optional<QString> message;
  if (connection_.status() == ConnectionStatus::connected) message = tr("Reconnect to apply.");
  Toast toast(Toast::Style::success, tr("Using %1").arg(toastName(server)), message);
  toast.icon = QStringLiteral("checkmark.circle.fill");
  toasts_.show(toast);
}

void ServerListModel::connectServer(const ProxyServer& server) {
  // Connecting now would reach the server stored before, not this one.
  if (!makeDefault(server.id)) return;
  if (connection_.status() != ConnectionStatus::connected) {
    connection_.connect();
    return;
  }
  connection_.disconnect();
  timers_.push_back(scheduler_.after(kReconnectPauseMs, [this] { connection_.connect(); }));
}

void ServerListModel::disconnect() { connection_.disconnect(); }

void ServerListModel::selectLocalOnly() {
  if (!store_.setDefaultServerId(std::nullopt)) {
    notStored(tr("Couldn't save Local Only"));
    return;
  }
  defaultId_.reset();
  emit changed();
}

void ServerListModel::deleteServer(const ProxyServer& server) {
  ProxyServer kept = server;
  if (!store_.deleteServer(server.id)) {
    notStored(tr("Couldn't remove %1").arg(toastName(kept)));
    return;
  }
  reload();
  Toast toast(Toast::Style::warning, tr("Removed %1").arg(toastName(kept)), std::nullopt, 3.2);
  toast.icon = QStringLiteral("trash.fill");
  toast.actionTitle = tr("Undo");
  toast.action = [this, alive = alive_, kept] {
    if (*alive) restoreServer(kept);
  };
  toasts_.show(toast);
}

void ServerListModel::restoreServer(const ProxyServer& server) {
  // Back at the end of the list with its old id; not as the default.
  if (!store_.saveServer(server)) {
    notStored(tr("Couldn't restore %1").arg(toastName(server)));
    return;
  }
  reload();
  toasts_.show(Toast(Toast::Style::success, tr("Restored %1").arg(toastName(server))));
}

void ServerListModel::handleServersAdded() {
  QSet<QString> before;
  for (const auto& server : servers_) before.insert(q(server.id.string()));
  reload();
  std::vector<ProxyServer> added;
  for (const auto& server : servers_) {
    if (!before.contains(q(server.id.string()))) added.push_back(server);
  }
  testSequentially(std::move(added));
}

void ServerListModel::handleServerEdited(const Uuid& id) {
  reload();
  for (const auto& server : servers_) {
    if (server.id == id) {
      testLatency(server);
      return;
    }
  }
}

void ServerListModel::handleAppear() {
  reload();
  if (pendingOpenProviders()) {
    pendingOpenProviders() = false;
    openAddSheetAtProviders_ = true;
    setShowingAddSheet(true);
  } else if (pendingAddServer()) {
    pendingAddServer() = false;
    setShowingAddSheet(true);
  }
}

void ServerListModel::handleAddServerCommand() {
  pendingAddServer() = false;
  setShowingAddSheet(true);
}

void ServerListModel::handleOpenProviders() {
  pendingOpenProviders() = false;
  openAddSheetAtProviders_ = true;
  setShowingAddSheet(true);
}

void ServerListModel::setShowingAddSheet(bool showing) {
  if (!showing) openAddSheetAtProviders_ = false;
  if (assignChanged(showingAddSheet_, showing)) emit changed();
}

}  // namespace vindle::app
