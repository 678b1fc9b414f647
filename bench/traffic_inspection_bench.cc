// The HTTP inspector over 50,000 captured exchanges: one search keystroke
// (filter by URL, then sort) must stay well under 50 ms.
#include <benchmark/benchmark.h>

#include <QTimeZone>

#include "app_models/inspection/http_inspector_model.h"

namespace {

using namespace vindle::app;

std::vector<HttpExchange> exchanges(int count) {
  std::vector<HttpExchange> rows;
  rows.reserve(std::size_t(count));
  const QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000, QTimeZone::utc());
  for (int i = 0; i < count; ++i) {
    HttpExchange e;
    e.id = QString::number(i);
    e.timestamp = start.addSecs(-i);
    e.method = i % 3 ? QStringLiteral("GET") : QStringLiteral("POST");
    e.statusCode = 200 + (i % 5) * 100;
    e.url = QStringLiteral("https://host%1.example.com/api/v1/items/%2?page=%3").arg(i % 400).arg(i).arg(i % 7);
    rows.push_back(std::move(e));
  }
  return rows;
}

void BM_HttpInspectorFilter50k(benchmark::State& state) {
  const auto rows = exchanges(50'000);
  const QString search = QStringLiteral("HOST12");  // case ignored: about a tenth of the rows
  const auto column = static_cast<http_inspector::Column>(state.range(0));
  for (auto _ : state) {
    auto shown = http_inspector::visible(rows, search, column, Qt::DescendingOrder);
    benchmark::DoNotOptimize(shown.data());
  }
}
BENCHMARK(BM_HttpInspectorFilter50k)
    ->Arg(int(http_inspector::Column::time))
    ->Arg(int(http_inspector::Column::url))
    ->Unit(benchmark::kMillisecond);

void BM_HttpInspectorAll50k(benchmark::State& state) {
  const auto rows = exchanges(50'000);
  for (auto _ : state) {
    auto shown = http_inspector::visible(rows, QString(), http_inspector::Column::url, Qt::AscendingOrder);
    benchmark::DoNotOptimize(shown.data());
  }
}
BENCHMARK(BM_HttpInspectorAll50k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
