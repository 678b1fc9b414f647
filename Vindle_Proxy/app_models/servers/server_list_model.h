#pragma once

// The server list without widgets: the stored servers and the default one,
// the search, the sections by protocol, what each row shows (flag, name,
// detail line, latency badge, marks), the latency tests (one, all with at
// most 8 at once, new ones one after another, once per launch on request),
// and the actions of a row (use, connect, disconnect, delete with undo).

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

#include "app_models/servers/latency_band.h"
#include "app_models/servers/server_store.h"
#include "app_models/shell/services.h"
#include "app_models/shell/toast_center.h"

namespace vindle::app {

struct ServerSection {
  QString title;  // the protocol's name
  std::vector<ProxyServer> servers;
};

struct ServerMenuItem {
  enum class Kind { connect, disconnect, divider, use, edit, test, send, showQR, copyLink, remove };
  Kind kind;
  QString title;  // as the menu shows it
  QString symbol;
  bool destructive = false;
};

class ServerListModel final : public QObject {
  Q_OBJECT
 public:
  static constexpr int kTestAllLimit = 8;
  static constexpr int kReconnectPauseMs = 400;

  ServerListModel(ServerStore& store, ServerProber& prober, Connection& connection, ToastCenter& toasts,
                  Scheduler& scheduler, Preferences& preferences, FlagLookup& flags, QObject* parent = nullptr);
  ~ServerListModel() override;

  // Stored servers, the default and the latency results in line with the
  // store (results of this screen win over stored ones).
  void reload();
  const std::vector<ProxyServer>& servers() const { return servers_; }
  std::optional<Uuid> defaultServerId() const { return defaultId_; }

  const QString& searchText() const { return searchText_; }
  void setSearchText(const QString& text);
  std::vector<ProxyServer> filteredServers() const;
  std::vector<ServerSection> sections() const;
  // The server of the header: the default, else the first stored.
  std::optional<ProxyServer> selectedServer() const;
  bool testAllEnabled() const { return !servers_.empty(); }
  QString noResultsText() const;

  // What a row shows.
  std::optional<std::int64_t> rowLatency(const ProxyServer& server) const;
  bool isTesting(const Uuid& id) const { return testing_.count(id) > 0; }
  bool isDefault(const Uuid& id) const { return defaultId_ == id; }
  bool isConnected(const Uuid& id) const;
  QString rowFlag(const ProxyServer& server) const;
  static QString rowDisplayName(const ProxyServer& server);
  static QString detailLine(const ProxyServer& server);
  static QString latencyText(std::int64_t milliseconds);  // for 1 and more
  static LatencyBand latencyBand(std::optional<std::int64_t> latency);
  QString accessibilitySummary(const ProxyServer& server) const;
  std::vector<ServerMenuItem> serverMenu(const ProxyServer& server) const;

  // Latency tests.
  void testLatency(const ProxyServer& server, std::function<void()> finished = {});
  void runLatencyTests(std::vector<ProxyServer> list);
  void testSequentially(std::vector<ProxyServer> list);
  void autoTestOnLaunchIfNeeded();

  // Row actions.
  void useServer(const ProxyServer& server);
  void connectServer(const ProxyServer& server);
  void disconnect();
  void selectLocalOnly();
  void deleteServer(const ProxyServer& server);
  // The server's share link onto `clipboard`, with a toast; nothing for a
  // server no link carries (the menu does not offer it then).
  void copyLink(const ProxyServer& server, class Clipboard& clipboard);
  void restoreServer(const ProxyServer& server);

  // After the add sheet stored servers: the new ones are tested one after
  // another. After the editor saved one: it is tested again.
  void handleServersAdded();
  void handleServerEdited(const Uuid& id);

  // The add sheet, also on request from outside the list (menu command,
  // URL) even while the list is not on screen.
  static bool& pendingAddServer();
  static bool& pendingOpenProviders();
  void handleAppear();
  void handleAddServerCommand();
  void handleOpenProviders();
  bool showingAddSheet() const { return showingAddSheet_; }
  bool addSheetAtProviders() const { return openAddSheetAtProviders_; }
  void setShowingAddSheet(bool showing);

  // Test hook: the once-per-launch mark of the automatic test.
  static bool& didAutoTestThisLaunch();

 signals:
  // The list as a whole changed (servers, default, connection, search, the
  // add sheet).
  void changed();
  // Only what the row of `id` shows changed: a test started or ended.
  void serverChanged(const Uuid& id);

 private:
  // False (and told) when the store did not take it.
  bool makeDefault(const Uuid& id);
  void notStored(const QString& title);
  static QString toastName(const ProxyServer& server);
  void runNext(std::shared_ptr<std::vector<ProxyServer>> queue, std::shared_ptr<size_t> next);

  ServerStore& store_;
  ServerProber& prober_;
  Connection& connection_;
  ToastCenter& toasts_;
  Scheduler& scheduler_;
  Preferences& preferences_;
  FlagLookup& flags_;
  std::vector<ProxyServer> servers_;
  std::optional<Uuid> defaultId_;
  QString searchText_;
  std::map<Uuid, std::optional<std::int64_t>> latencies_;
  std::map<Uuid, int> testing_;  // id -> tests running
  bool latencyRefusalTold_ = false;  // since the last latency the store took
  bool showingAddSheet_ = false;
  bool openAddSheetAtProviders_ = false;
  std::vector<Scheduler::TimerId> timers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vindle::app
