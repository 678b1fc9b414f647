#pragma once

// The server list as an item model: the "Mode" section holding "Local Only",
// then one section per protocol (in the list's order of protocol names)
// holding its servers in stored order. Rows are found by id through a hash.
// A change of one server (a test starting, its result) changes that row
// only; a reload of the list inserts, removes and moves the rows where the
// stored list did, and changes the data of the rows whose look changed.
// The search and the order the person picks live in ServerRowsFilter above.

#include <QAbstractItemModel>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/proxy_server.h"

namespace vindle::app {

class ServerListModel;

class ServerRowsModel final : public QAbstractItemModel {
  Q_OBJECT
 public:
  enum class Kind { section = 1, localOnly, server };
  enum Role {
    kindRole = Qt::UserRole + 1,  // Kind as int
    serverIdRole,                 // the id's text (servers)
    countRole,                    // the number of rows (protocol sections)
    flagRole,                     // the row's flag
    detailRole,                   // "Shadowsocks · host:port"
    latencyRole,                  // milliseconds (qint64), absent when not measured
    testingRole,                  // a test runs
    defaultRole,                  // the default server; on "Local Only": no default
    connectedRole,                // the default server while connected
    protocolRole,                 // the protocol's name (servers)
  };

  explicit ServerRowsModel(ServerListModel& list, QObject* parent = nullptr);
  ~ServerRowsModel() override;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The row of a listed server, or an invalid index.
  QModelIndex indexOf(const Uuid& id) const;
  // The server of a row (null for sections and "Local Only").
  const ProxyServer* server(const QModelIndex& index) const;
  static Kind kind(const QModelIndex& index);

  // Follows the list after it changed as a whole (reload, default,
  // connection): the smallest set of row changes that gets there.
  void sync();
  // Follows one server's change (its test, its latency): that row only.
  void updateServer(const Uuid& id);

 private:
  // What a server row shows; a row whose look is unchanged is not told.
  struct Look {
    std::string name, host;
    std::int64_t port = 0;
    ProxyProtocol type = ProxyProtocol::shadowsocks;
    std::optional<std::int64_t> latency;
    bool testing = false, isDefault = false, connected = false;
    bool operator==(const Look&) const = default;
  };
  struct Row {
    Uuid id;
    size_t position = 0;  // in the list's servers
    Look look;
  };
  struct Section {
    quintptr key = 0;  // stable while the section lives: the parent of its rows
    QString title;
    std::vector<Row> rows;
  };
  // The list grouped as the model shows it (sections without keys).
  struct Target {
    std::vector<Section> sections;
    bool duplicateIds = false;
  };

  // The roles a change of look touches (none listed: all of them).
  static QList<int> changedRoles(const Look& before, const Look& after);
  Target target() const;
  Look lookOf(const ProxyServer& server) const;
  void reset(Target next);
  void removeGone(const Target& next);
  void insertNewSections(const Target& next);
  // False when the rows moved too much to move them one by one.
  bool orderRows(int sectionRow, const Section& wanted);
  void insertNewRows(int sectionRow, const Section& wanted);
  void refreshLooks(const Target& next);
  void reindex();
  int sectionRowOfKey(quintptr key) const;
  QModelIndex sectionIndex(int row) const { return createIndex(row, 0, quintptr(0)); }

  ServerListModel& list_;
  // sections_[0] is "Mode" with its one row, "Local Only".
  std::vector<Section> sections_;
  bool localOnlyChosen_ = false;
  bool duplicateIds_ = false;
  quintptr nextKey_ = 2;
  std::unordered_map<Uuid, std::pair<quintptr, int>> rowsById_;  // section key, row
};

}  // namespace vindle::app
