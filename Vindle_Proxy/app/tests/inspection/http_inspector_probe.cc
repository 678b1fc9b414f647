// What the HTTP inspector lists over the log store in DIR, for end-to-end
// runs: one "METHOD STATUS URL" line per listed exchange, then the masked
// request headers of each, as the detail sheet shows them.
//   vindle-http-inspector-probe DIR
#include <QCoreApplication>

#include <cstdio>

#include "app/inspection/traffic_services.h"
#include "storage/sqlite_store.h"

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: vindle-http-inspector-probe DIR\n");
    return 2;
  }
  vindle::storage::SQLiteStore store("probe", std::filesystem::path(argv[1]));
  if (!store.isOpen()) return 1;
  vindle::app::SQLiteCaptureLog log([&]() -> vindle::storage::SQLiteStore& { return store; });
  vindle::app::HttpInspectorModel model(log);
  model.load();
  for (const auto* row : model.visibleRequests()) {
    std::printf("%s %d %s\n", qPrintable(row->method), row->statusCode, qPrintable(row->url));
  }
  for (const auto* row : model.visibleRequests()) {
    std::printf("%s\n", qPrintable(vindle::app::http_inspector::detail(*row).requestHeaders));
  }
  return 0;
}
