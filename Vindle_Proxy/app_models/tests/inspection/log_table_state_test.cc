#include "app_models/inspection/log_table_state.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <functional>

#include "app_models/inspection/http_inspector_model.h"
#include "app_models/testing/fake_data_services.h"
#include "app_models/inspection/traffic_activity_models.h"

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

// A log table model tells its observers only about real changes: the screen
// redraws on `changed` and opens or closes its sheet on `detailChanged`. The
// model holds one row, "1", whose text holds "one".
template <typename Model, typename Column>
void expectSignalsOnlyForRealChanges(const char* name, Model& model, Column other) {
  QSignalSpy changed(&model, &Model::changed);
  QSignalSpy detail(&model, &Model::detailChanged);
  model.load();
  model.setSort(Column::time, Qt::DescendingOrder);  // the sort it has
  model.setSearchText(QString());
  EXPECT_EQ(changed.count(), 1) << name;
  model.setSort(other, Qt::AscendingOrder);
  model.setSearchText(QStringLiteral("ONE"));
  model.setSearchText(QStringLiteral("ONE"));
  EXPECT_EQ(changed.count(), 3) << name;
  EXPECT_FALSE(model.openDetail(QStringLiteral("2"))) << name;
  model.closeDetail();
  EXPECT_EQ(detail.count(), 0) << name;
  EXPECT_TRUE(model.openDetail(QStringLiteral("1"))) << name;
  model.closeDetail();
  model.closeDetail();
  EXPECT_EQ(detail.count(), 2) << name;
  EXPECT_EQ(changed.count(), 3) << name;
}

TEST(LogTableState, ModelsSignalOnlyRealChanges) {
  OneExchangeLog log;
  HttpInspectorModel inspector(log);
  expectSignalsOnlyForRealChanges("HTTP inspector", inspector, http_inspector::Column::url);

  testing::MemoryLogStore store;
  ConnectionEntry connection;
  connection.id = QStringLiteral("1");
  connection.domain = QStringLiteral("one.test");
  store.connections = {connection};
  NetworkActivityModel activity(store, [] { return QDateTime::currentDateTimeUtc(); });
  expectSignalsOnlyForRealChanges("network activity", activity, network_activity::Column::domain);
}

}  // namespace
}  // namespace vindle::app
