#include "app_models/servers/server_rows_model.h"

#include <QHash>

#include <algorithm>
#include <unordered_set>

#include "app_models/servers/server_labels.h"
#include "app_models/servers/server_list_model.h"

namespace vindle::app {

namespace {

constexpr quintptr kModeSectionKey = 1;
// More rows out of place than this after a reload: the model starts over
// instead of moving them one by one.
constexpr size_t kMostRowMoves = 64;



}  // namespace

ServerRowsModel::ServerRowsModel(ServerListModel& list, QObject* parent) : QAbstractItemModel(parent), list_(list) {
  Section mode{kModeSectionKey, tr("Mode"), {}};
  mode.rows.push_back(Row{});
  sections_.push_back(std::move(mode));
  sync();
  QObject::connect(&list_, &ServerListModel::changed, this, &ServerRowsModel::sync);
  QObject::connect(&list_, &ServerListModel::serverChanged, this, &ServerRowsModel::updateServer);
}

ServerRowsModel::~ServerRowsModel() = default;

// -- reading ----------------------------------------------------------------

int ServerRowsModel::sectionRowOfKey(quintptr key) const {
  for (size_t i = 0; i < sections_.size(); ++i) {
    if (sections_[i].key == key) return int(i);
  }
  return -1;
}

QModelIndex ServerRowsModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  if (!parent.isValid()) return row < int(sections_.size()) ? sectionIndex(row) : QModelIndex();
  if (parent.internalId() != 0 || parent.row() >= int(sections_.size())) return {};
  const Section& section = sections_[size_t(parent.row())];
  if (row >= int(section.rows.size())) return {};
  return createIndex(row, 0, section.key);
}

QModelIndex ServerRowsModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || child.internalId() == 0) return {};
  const int row = sectionRowOfKey(child.internalId());
  return row < 0 ? QModelIndex() : sectionIndex(row);
}

int ServerRowsModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return int(sections_.size());
  if (parent.column() != 0 || parent.internalId() != 0 || parent.row() >= int(sections_.size())) return 0;
  return int(sections_[size_t(parent.row())].rows.size());
}

int ServerRowsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() && parent.internalId() != 0 ? 0 : 1;
}

ServerRowsModel::Kind ServerRowsModel::kind(const QModelIndex& index) {
  if (!index.parent().isValid()) return Kind::section;
  return index.internalId() == kModeSectionKey ? Kind::localOnly : Kind::server;
}

Qt::ItemFlags ServerRowsModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  if (index.internalId() == 0) return Qt::ItemIsEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

const ProxyServer* ServerRowsModel::server(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != this || index.internalId() == 0 || index.internalId() == kModeSectionKey) {
    return nullptr;
  }
  const int section = sectionRowOfKey(index.internalId());
  if (section < 0 || index.row() >= int(sections_[size_t(section)].rows.size())) return nullptr;
  const Row& row = sections_[size_t(section)].rows[size_t(index.row())];
  const auto& servers = list_.servers();
  // A row on its way out (during a reload) has no server any more.
  if (row.position >= servers.size() || servers[row.position].id != row.id) return nullptr;
  return &servers[row.position];
}

QModelIndex ServerRowsModel::indexOf(const Uuid& id) const {
  const auto it = rowsById_.find(id);
  if (it == rowsById_.end()) return {};
  return sectionRowOfKey(it->second.first) < 0 ? QModelIndex() : createIndex(it->second.second, 0, it->second.first);
}

QVariant ServerRowsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.model() != this) return {};
  if (index.internalId() == 0) {
    const Section& section = sections_[size_t(index.row())];
    switch (role) {
      case Qt::DisplayRole:
      case Qt::AccessibleTextRole: return section.title;
      case kindRole: return int(Kind::section);
      case countRole: return section.key == kModeSectionKey ? QVariant() : QVariant(QString::number(section.rows.size()));
      default: return {};
    }
  }
  if (index.internalId() == kModeSectionKey) {
    switch (role) {
      case Qt::DisplayRole:
      case Qt::AccessibleTextRole: return tr("Local Only");
      case kindRole: return int(Kind::localOnly);
      case defaultRole: return !list_.defaultServerId().has_value();
      default: return {};
    }
  }
  const ProxyServer* s = server(index);
  if (!s) return role == kindRole ? QVariant(int(Kind::server)) : QVariant();
  switch (role) {
    case Qt::DisplayRole: return ServerListModel::rowDisplayName(*s);
    case Qt::AccessibleTextRole: return list_.accessibilitySummary(*s);
    case kindRole: return int(Kind::server);
    case serverIdRole: return QString::fromStdString(s->id.string());
    case flagRole: return list_.rowFlag(*s);
    case detailRole: return ServerListModel::detailLine(*s);
    case latencyRole: {
      const auto latency = list_.rowLatency(*s);
      return latency ? QVariant(qint64(*latency)) : QVariant();
    }
    case testingRole: return list_.isTesting(s->id);
    case defaultRole: return list_.isDefault(s->id);
    case connectedRole: return list_.isConnected(s->id);
    case protocolRole: return protocolName(s->type);
    default: return {};
  }
}

// -- following the list -----------------------------------------------------

QList<int> ServerRowsModel::changedRoles(const Look& before, const Look& after) {
  // Another name or address changes what the row shows and what the search
  // finds: every role. Otherwise only the row's state did (which leaves the
  // search and the section alone).
  if (before.name != after.name || before.host != after.host || before.port != after.port ||
      before.type != after.type) {
    return {};
  }
  return {latencyRole, testingRole, defaultRole, connectedRole, Qt::AccessibleTextRole};
}

ServerRowsModel::Look ServerRowsModel::lookOf(const ProxyServer& server) const {
  return Look{server.name,
              server.host,
              server.port,
              server.type,
              list_.rowLatency(server),
              list_.isTesting(server.id),
              list_.isDefault(server.id),
              list_.isConnected(server.id)};
}

ServerRowsModel::Target ServerRowsModel::target() const {
  Target out;
  const auto& servers = list_.servers();
  std::unordered_set<Uuid> seen;
  seen.reserve(servers.size());
  std::unordered_map<int, size_t> byType;  // protocol -> its section
  for (size_t i = 0; i < servers.size(); ++i) {
    const ProxyServer& s = servers[i];
    if (!seen.insert(s.id).second) out.duplicateIds = true;
    auto [it, added] = byType.try_emplace(int(s.type), out.sections.size());
    if (added) out.sections.push_back(Section{0, protocolName(s.type), {}});
    out.sections[it->second].rows.push_back(Row{s.id, i, lookOf(s)});
  }
  // Code-point order of the protocol names ("SSH" before "Shadowsocks"),
  // as the list orders its sections.
  std::stable_sort(out.sections.begin(), out.sections.end(), [](const Section& a, const Section& b) {
    return a.title.toStdU32String() < b.title.toStdU32String();
  });
  return out;
}

void ServerRowsModel::sync() {
  Target next = target();
  // Rows of one id cannot be told apart: such a list is shown afresh.
  if (next.duplicateIds || duplicateIds_) {
    reset(std::move(next));
    return;
  }
  // The rows that stay read their servers at their new places from here on.
  std::unordered_map<Uuid, size_t> places;
  places.reserve(list_.servers().size());
  for (const Section& section : next.sections) {
    for (const Row& row : section.rows) places.emplace(row.id, row.position);
  }
  std::unordered_map<quintptr, size_t> countsBefore;
  for (size_t s = 1; s < sections_.size(); ++s) {
    countsBefore.emplace(sections_[s].key, sections_[s].rows.size());
    for (Row& row : sections_[s].rows) {
      const auto it = places.find(row.id);
      row.position = it == places.end() ? size_t(-1) : it->second;
    }
  }
  removeGone(next);
  insertNewSections(next);
  for (size_t s = 0; s < next.sections.size(); ++s) {
    if (!orderRows(int(s) + 1, next.sections[s])) {
      reset(std::move(next));
      return;
    }
    insertNewRows(int(s) + 1, next.sections[s]);
  }
  refreshLooks(next);
  for (size_t s = 1; s < sections_.size(); ++s) {
    const auto it = countsBefore.find(sections_[s].key);
    if (it != countsBefore.end() && it->second != sections_[s].rows.size()) {
      emit dataChanged(sectionIndex(int(s)), sectionIndex(int(s)), {countRole});
    }
  }
  reindex();
}

void ServerRowsModel::reset(Target next) {
  beginResetModel();
  sections_.resize(1);
  for (Section& section : next.sections) {
    section.key = nextKey_++;
    sections_.push_back(std::move(section));
  }
  localOnlyChosen_ = !list_.defaultServerId().has_value();
  duplicateIds_ = next.duplicateIds;
  endResetModel();
  reindex();
}

void ServerRowsModel::removeGone(const Target& next) {
  QHash<QString, const Section*> wanted;
  for (const Section& section : next.sections) wanted.insert(section.title, &section);
  for (int s = int(sections_.size()) - 1; s >= 1; --s) {
    if (wanted.contains(sections_[size_t(s)].title)) continue;
    beginRemoveRows({}, s, s);
    sections_.erase(sections_.begin() + s);
    endRemoveRows();
  }
  for (int s = 1; s < int(sections_.size()); ++s) {
    const Section& target = *wanted.value(sections_[size_t(s)].title);
    std::unordered_set<Uuid> kept;
    kept.reserve(target.rows.size());
    for (const Row& row : target.rows) kept.insert(row.id);
    std::vector<Row>& rows = sections_[size_t(s)].rows;
    for (int last = int(rows.size()) - 1; last >= 0;) {
      if (kept.count(rows[size_t(last)].id)) {
        --last;
        continue;
      }
      int first = last;
      while (first > 0 && !kept.count(rows[size_t(first - 1)].id)) --first;
      beginRemoveRows(sectionIndex(s), first, last);
      rows.erase(rows.begin() + first, rows.begin() + last + 1);
      endRemoveRows();
      last = first - 1;
    }
  }
}

void ServerRowsModel::insertNewSections(const Target& next) {
  for (size_t i = 0; i < next.sections.size(); ++i) {
    const size_t row = i + 1;
    if (row < sections_.size() && sections_[row].title == next.sections[i].title) continue;
    beginInsertRows({}, int(row), int(row));
    sections_.insert(sections_.begin() + std::ptrdiff_t(row), Section{nextKey_++, next.sections[i].title, {}});
    endInsertRows();
  }
}

bool ServerRowsModel::orderRows(int sectionRow, const Section& wanted) {
  std::vector<Row>& rows = sections_[size_t(sectionRow)].rows;
  std::unordered_set<Uuid> present;
  present.reserve(rows.size());
  for (const Row& row : rows) present.insert(row.id);
  std::vector<Uuid> order;  // the rows that stay, in their new order
  order.reserve(rows.size());
  for (const Row& row : wanted.rows) {
    if (present.count(row.id)) order.push_back(row.id);
  }
  // Counted on the ids first: no signal before the model knows it can move
  // them one by one.
  std::vector<Uuid> now;
  now.reserve(rows.size());
  for (const Row& row : rows) now.push_back(row.id);
  std::vector<std::pair<int, int>> moves;  // from, to
  for (size_t i = 0; i < order.size(); ++i) {
    if (now[i] == order[i]) continue;
    const auto from = std::find(now.begin() + std::ptrdiff_t(i) + 1, now.end(), order[i]);
    moves.emplace_back(int(from - now.begin()), int(i));
    if (moves.size() > kMostRowMoves) return false;
    std::rotate(now.begin() + std::ptrdiff_t(i), from, from + 1);
  }
  const QModelIndex parent = sectionIndex(sectionRow);
  for (const auto& [from, to] : moves) {
    beginMoveRows(parent, from, from, parent, to);
    std::rotate(rows.begin() + to, rows.begin() + from, rows.begin() + from + 1);
    endMoveRows();
  }
  return true;
}

void ServerRowsModel::insertNewRows(int sectionRow, const Section& wanted) {
  std::vector<Row>& rows = sections_[size_t(sectionRow)].rows;
  std::unordered_set<Uuid> present;
  present.reserve(rows.size());
  for (const Row& row : rows) present.insert(row.id);
  const QModelIndex parent = sectionIndex(sectionRow);
  size_t at = 0;
  for (size_t k = 0; k < wanted.rows.size();) {
    if (present.count(wanted.rows[k].id)) {
      ++at;
      ++k;
      continue;
    }
    size_t end = k;
    while (end < wanted.rows.size() && !present.count(wanted.rows[end].id)) ++end;
    beginInsertRows(parent, int(at), int(at + (end - k) - 1));
    rows.insert(rows.begin() + std::ptrdiff_t(at), wanted.rows.begin() + std::ptrdiff_t(k),
                wanted.rows.begin() + std::ptrdiff_t(end));
    endInsertRows();
    at += end - k;
    k = end;
  }
}

void ServerRowsModel::refreshLooks(const Target& next) {
  const bool localOnly = !list_.defaultServerId().has_value();
  if (localOnly != localOnlyChosen_) {
    localOnlyChosen_ = localOnly;
    const QModelIndex row = createIndex(0, 0, kModeSectionKey);
    emit dataChanged(row, row);
  }
  for (size_t s = 1; s < sections_.size(); ++s) {
    std::vector<Row>& rows = sections_[s].rows;
    const std::vector<Row>& wanted = next.sections[s - 1].rows;
    // Runs of neighbouring rows that changed the same roles, told at once.
    int first = -1;
    QList<int> runRoles;
    auto flush = [&](int end) {
      if (first >= 0) emit dataChanged(createIndex(first, 0, sections_[s].key), createIndex(end, 0, sections_[s].key), runRoles);
      first = -1;
    };
    for (size_t i = 0; i < rows.size(); ++i) {
      rows[i].position = wanted[i].position;
      if (rows[i].look == wanted[i].look) {
        flush(int(i) - 1);
        continue;
      }
      QList<int> roles = changedRoles(rows[i].look, wanted[i].look);
      if (first >= 0 && roles != runRoles) flush(int(i) - 1);
      if (first < 0) {
        first = int(i);
        runRoles = std::move(roles);
      }
      rows[i].look = wanted[i].look;
    }
    flush(int(rows.size()) - 1);
  }
}

void ServerRowsModel::reindex() {
  rowsById_.clear();
  for (size_t s = 1; s < sections_.size(); ++s) {
    const auto& rows = sections_[s].rows;
    for (size_t i = 0; i < rows.size(); ++i) rowsById_.emplace(rows[i].id, std::make_pair(sections_[s].key, int(i)));
  }
}

void ServerRowsModel::updateServer(const Uuid& id) {
  const QModelIndex row = indexOf(id);
  const ProxyServer* s = server(row);
  if (!s) return;
  Look look = lookOf(*s);
  Look& held = sections_[size_t(sectionRowOfKey(row.internalId()))].rows[size_t(row.row())].look;
  if (held == look) return;
  const QList<int> roles = changedRoles(held, look);
  held = std::move(look);
  emit dataChanged(row, row, roles);
}

}  // namespace vindle::app
