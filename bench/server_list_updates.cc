// The servers page with 10,000 stored servers: opened up to its first
// painted frame, then 1,000 latency tests, each one started and answered
// with the frame that follows both. Prints the time of each phase and the
// process's peak resident memory before the page, after opening it and at
// the end (bench/scripts/server_list_updates.sh runs two builds side by
// side).
//   bench-server_list_updates [SERVERS] [UPDATES]
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/servers/server_list_page.h"
#include "app_models/testing/fakes.h"

namespace {

using namespace vindle::app;

long peakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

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

  explicit Shell(int count) {
    const char* cities[] = {"Tokyo", "Osaka", "Frankfurt", "Amsterdam", "London", "Paris", "Zurich", "Oslo"};
    const vindle::ProxyProtocol kinds[] = {vindle::ProxyProtocol::shadowsocks, vindle::ProxyProtocol::vless,
                                           vindle::ProxyProtocol::trojan, vindle::ProxyProtocol::hysteria2};
    for (int i = 0; i < count; ++i) {
      vindle::ProxyServer s;
      s.id = vindle::Uuid::random();
      s.type = kinds[i % 4];
      s.name = std::string(cities[i % 8]) + " " + std::to_string(i);
      s.host = "198.51." + std::to_string(i / 250 % 256) + "." + std::to_string(i % 250);
      s.port = 443;
      if (i % 3) s.latency = 20 + i % 400;
      store.list.push_back(s);
    }
    store.defaultId = store.list.front().id;
    list.reload();
  }
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const int servers = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int updates = argc > 2 ? std::atoi(argv[2]) : 1000;
  Shell shell(servers);
  const long before = peakKiB();

  QElapsedTimer clock;
  clock.start();
  ServerListPage page(ServerPageServices{shell.list, shell.imports, shell.add, shell.store});
  page.resize(740, 640);
  page.show();
  QCoreApplication::processEvents();
  const double openMs = double(clock.nsecsElapsed()) / 1e6;
  const long opened = peakKiB();

  clock.restart();
  for (int i = 0; i < updates; ++i) {
    // Spread over the whole list, the first screen's rows among them.
    const vindle::ProxyServer target = shell.list.servers()[size_t(i * 7919 % servers)];
    shell.list.testLatency(target);
    shell.prober.answer(20 + i % 400);
    QCoreApplication::processEvents();
  }
  const double updatesMs = double(clock.nsecsElapsed()) / 1e6;
  std::printf("servers %d open_ms %.1f updates %d updates_ms %.1f per_update_ms %.3f "
              "peak_kib_before %ld peak_kib_open %ld peak_kib_end %ld\n",
              servers, openMs, updates, updatesMs, updates ? updatesMs / updates : 0.0, before, opened, peakKiB());
  return 0;
}
