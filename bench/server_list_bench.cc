// The servers page with 5,000 stored servers: building it up to its first
// painted frame, and one search keystroke (filter, sections, rows, paint).
#include <QApplication>
#include <QPixmap>

#include <benchmark/benchmark.h>

#include "app/servers/server_list_page.h"
#include "app_models/testing/fakes.h"

namespace {

using namespace vindle::app;

struct Shell {
  testing::FakeServerStore store;
  testing::FakeProber prober;
  testing::FakeConnection connection;
  testing::FakeScheduler clock;
  testing::MemoryPreferences preferences;
  testing::FakeFlags flags;
  testing::RecordingLog log;
  testing::FakeClipboard clipboard;
  testing::RecordingSubscriptions subscriptions;
  ToastCenter toasts{clock};
  ServerImportController imports{store, prober, toasts, log};
  AddServerModel add{imports, subscriptions, clipboard, toasts};
  ServerListModel list{store, prober, connection, toasts, clock, preferences, flags};

  Shell() {
    const char* cities[] = {"Tokyo", "Osaka", "Frankfurt", "Amsterdam", "London", "Paris", "Zurich", "Oslo"};
    const vindle::ProxyProtocol kinds[] = {vindle::ProxyProtocol::shadowsocks, vindle::ProxyProtocol::vless,
                                           vindle::ProxyProtocol::trojan, vindle::ProxyProtocol::hysteria2};
    for (int i = 0; i < 5000; ++i) {
      vindle::ProxyServer s;
      s.id = vindle::Uuid::random();
      s.type = kinds[i % 4];
      s.name = std::string(cities[i % 8]) + " " + std::to_string(i);
      s.host = "198.51." + std::to_string(i / 250) + "." + std::to_string(i % 250);
      s.port = 443;
      if (i % 3) s.latency = 20 + i % 400;
      store.list.push_back(s);
    }
    list.reload();
  }
};

void BM_OpenServersPage(benchmark::State& state) {
  Shell shell;
  for (auto _ : state) {
    ServerListPage page(ServerPageServices{shell.list, shell.imports, shell.add, shell.store});
    page.resize(740, 640);
    QPixmap frame = page.grab();
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_OpenServersPage)->Unit(benchmark::kMillisecond);

void BM_SearchKeystroke(benchmark::State& state) {
  Shell shell;
  ServerListPage page(ServerPageServices{shell.list, shell.imports, shell.add, shell.store});
  page.resize(740, 640);
  bool longer = false;
  for (auto _ : state) {
    shell.list.setSearchText(longer ? QStringLiteral("toky") : QStringLiteral("tok"));
    longer = !longer;
    QPixmap frame = page.grab();
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
