#include "app_models/log_table_state.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <functional>

#include "app_models/http_inspector_model.h"
#include "app_models/testing/fake_data_services.h"
#include "app_models/traffic_activity_models.h"

namespace vindle::app {
namespace {

struct Row {
  QString id;
  QString name;
  int size = 0;
};
enum class Column { name, size };

std::vector<const Row*> visibleRows(const std::vector<Row>& rows, const QString& search, Column column,
                                    Qt::SortOrder order) {
  auto keep = [&](const Row& row) { return row.name.contains(search, Qt::CaseInsensitive); };
  auto less = [column](const Row* a, const Row* b) {
    return column == Column::name ? a->name < b->name : a->size < b->size;
  };
  return keptAndSorted(rows, keep, less, order);
}

using State = LogTableState<Row, Column>;

std::vector<Row> rows(std::initializer_list<Row> list) { return list; }

TEST(LogTableState, SearchSortAndDetailSteps) {
  const std::vector<Row> first = rows({{"a", "alpha", 2}, {"b", "beta", 1}, {"c", "gamma", 2}});
  const struct {
    const char* name;
    std::function<bool(State&)> step;
    bool changed;
    const char* shown;   // ids of the visible rows, in order
    const char* detail;  // id of the open detail, "" for none
  } steps[] = {
      {"largest first, equal rows in log order", [&](State& s) { s.setRows(first); return true; }, true, "acb", ""},
      {"same sort again", [](State& s) { return s.setSort(Column::size, Qt::DescendingOrder); }, false, "acb", ""},
      {"ascending keeps equal rows in log order", [](State& s) { return s.setSort(Column::size, Qt::AscendingOrder); },
       true, "bac", ""},
      {"search ignores case", [](State& s) { return s.setSearch(QStringLiteral("A")); }, true, "bac", ""},
      {"a search only some rows hold", [](State& s) { return s.setSearch(QStringLiteral("mm")); }, true, "c", ""},
      {"same search again", [](State& s) { return s.setSearch(QStringLiteral("mm")); }, false, "c", ""},
      {"a filtered-out row opens nothing", [](State& s) { return s.openDetail(QStringLiteral("a")); }, false, "c", ""},
      {"a shown row opens", [](State& s) { return s.openDetail(QStringLiteral("c")); }, true, "c", "c"},
      {"an unknown id opens nothing and keeps the open one", [](State& s) { return s.openDetail(QStringLiteral("z")); },
       false, "c", "c"},
      {"the detail outlives a reload without its row",
       [](State& s) {
         s.setRows(rows({{"d", "delta", 5}}));
         return true;
       },
       true, "", "c"},
      {"close", [](State& s) { return s.closeDetail(); }, true, "", ""},
      {"close with nothing open", [](State& s) { return s.closeDetail(); }, false, "", ""},
      {"an empty search shows everything", [](State& s) { return s.setSearch(QString()); }, true, "d", ""},
  };
  State state(visibleRows, Column::size, Qt::DescendingOrder);
  for (const auto& c : steps) {
    EXPECT_EQ(c.step(state), c.changed) << c.name;
    QString shown;
    for (const Row* row : state.visible()) shown += row->id;
    EXPECT_EQ(shown, QLatin1String(c.shown)) << c.name;
    EXPECT_EQ(state.detail() ? state.detail()->id : QString(), QLatin1String(c.detail)) << c.name;
  }
  EXPECT_EQ(state.detail(), std::nullopt);
  EXPECT_EQ(state.search(), QString());
  EXPECT_EQ(state.column(), Column::size);
  EXPECT_EQ(state.order(), Qt::AscendingOrder);
}

class OneExchangeLog final : public HttpCaptureLog {
 public:
  std::vector<HttpExchange> recent(int) override {
    HttpExchange e;
    e.id = QStringLiteral("1");
    e.url = QStringLiteral("https://one.test/");
    return {e};
  }
  void clear() override {}
};

// Both log tables tell their observers only about real changes: the screen
// redraws on `changed` and opens or closes its sheet on `detailChanged`.
TEST(LogTableState, ModelsSignalOnlyRealChanges) {
  struct Calls {
    std::function<void()> load;
    std::function<void(const QString&)> search;
    std::function<void(bool)> sort;  // true: time descending (the first sort)
    std::function<bool(const QString&)> open;
    std::function<void()> close;
  };
  OneExchangeLog log;
  HttpInspectorModel inspector(log);
  testing::MemoryLogStore store;
  ConnectionEntry connection;
  connection.id = QStringLiteral("1");
  connection.domain = QStringLiteral("one.test");
  store.connections = {connection};
  NetworkActivityModel activity(store, [] { return QDateTime::currentDateTimeUtc(); });
  QSignalSpy inspectorChanged(&inspector, &HttpInspectorModel::changed);
  QSignalSpy inspectorDetail(&inspector, &HttpInspectorModel::detailChanged);
  QSignalSpy activityChanged(&activity, &NetworkActivityModel::changed);
  QSignalSpy activityDetail(&activity, &NetworkActivityModel::detailChanged);
  const struct {
    const char* name;
    QSignalSpy& changed;
    QSignalSpy& detail;
    Calls calls;
  } models[] = {
      {"HTTP inspector", inspectorChanged, inspectorDetail,
       {[&] { inspector.load(); }, [&](const QString& t) { inspector.setSearchText(t); },
        [&](bool first) {
          inspector.setSort(first ? http_inspector::Column::time : http_inspector::Column::url,
                            first ? Qt::DescendingOrder : Qt::AscendingOrder);
        },
        [&](const QString& id) { return inspector.openDetail(id); }, [&] { inspector.closeDetail(); }}},
      {"network activity", activityChanged, activityDetail,
       {[&] { activity.load(); }, [&](const QString& t) { activity.setSearchText(t); },
        [&](bool first) {
          activity.setSort(first ? network_activity::Column::time : network_activity::Column::domain,
                           first ? Qt::DescendingOrder : Qt::AscendingOrder);
        },
        [&](const QString& id) { return activity.openDetail(id); }, [&] { activity.closeDetail(); }}},
  };
  for (const auto& m : models) {
    QSignalSpy& changed = m.changed;
    QSignalSpy& detail = m.detail;
    m.calls.load();
    m.calls.sort(true);  // the sort it has
    m.calls.search(QString());
    EXPECT_EQ(changed.count(), 1) << m.name;
    m.calls.sort(false);
    m.calls.search(QStringLiteral("ONE"));
    m.calls.search(QStringLiteral("ONE"));
    EXPECT_EQ(changed.count(), 3) << m.name;
    EXPECT_FALSE(m.calls.open(QStringLiteral("2"))) << m.name;
    m.calls.close();
    EXPECT_EQ(detail.count(), 0) << m.name;
    EXPECT_TRUE(m.calls.open(QStringLiteral("1"))) << m.name;
    m.calls.close();
    m.calls.close();
    EXPECT_EQ(detail.count(), 2) << m.name;
    EXPECT_EQ(changed.count(), 3) << m.name;
  }
}

}  // namespace
}  // namespace vindle::app
