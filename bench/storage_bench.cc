#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "model/proxy_server.h"
#include "storage/config_repository.h"
#include "storage/file_logger.h"
#include "storage/icloud_store.h"
#include "storage/privacy_stats.h"
#include "storage/server_repository.h"
#include "storage/shared_directory.h"
#include "storage/sqlite_store.h"
#include "support/system_log.h"

namespace {

namespace fs = std::filesystem;
using namespace vindle;
using namespace vindle::storage;

fs::path freshDirectory() {
  char pattern[] = "/tmp/vindle-bench-XXXXXX";
  fs::path dir = ::mkdtemp(pattern);
  ::setenv("VINDLE_PROXY_INSTALL_DIRECTORY", (dir / "shared").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  SystemExtensionContainer::resetForTesting();
  setSystemLogEnabled(false);
  return dir;
}

std::vector<ProxyServer> servers(int n) {
  std::vector<ProxyServer> list;
  for (int i = 0; i < n; ++i) {
    ProxyServer s;
    s.id = Uuid::random();
    s.type = ProxyProtocol::vless;
    s.name = "server " + std::to_string(i);
    s.host = "node" + std::to_string(i) + ".example.com";
    s.port = 443;
    s.uuid = Uuid::random().lowercaseString();
    s.password = "password-" + std::to_string(i);
    s.tls = "tls";
    s.sni = s.host;
    list.push_back(std::move(s));
  }
  return list;
}

// Importing a list of 1,000 new servers into an empty repository: one read
// and one write of the list and of the credential file.
void BM_ImportServers(benchmark::State& state) {
  auto incoming = servers(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    fs::path dir = freshDirectory();
    {
      AppGroupStore store("group.bench", std::nullopt, dir / "suite.plist");
      KeychainStore keychain("com.tassowe.vindleproxy", std::nullopt);
      ServerRepository repository(store, keychain);
      state.ResumeTiming();
      benchmark::DoNotOptimize(repository.importServers(incoming));
      state.PauseTiming();
    }
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ImportServers)->Arg(1000)->Unit(benchmark::kMillisecond);

// Re-importing the same 1,000 servers: every one comes back unchanged.
void BM_ReimportUnchangedServers(benchmark::State& state) {
  fs::path dir = freshDirectory();
  auto incoming = servers(1000);
  {
    AppGroupStore store("group.bench", std::nullopt, dir / "suite.plist");
    KeychainStore keychain("com.tassowe.vindleproxy", std::nullopt);
    ServerRepository repository(store, keychain);
    repository.importServers(incoming);
    for (auto _ : state) benchmark::DoNotOptimize(repository.importServers(incoming));
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_ReimportUnchangedServers)->Unit(benchmark::kMillisecond);

// The usage-insights query over 100,000 connections on 500 domains.
void BM_UsageByDomain(benchmark::State& state) {
  fs::path dir = freshDirectory();
  {
    SQLiteStore store("group.bench", dir);
    Date start = Date::fromUnixSeconds(1700000000);
    for (int i = 0; i < state.range(0); ++i) {
      store.logConnection(ConnectionLog{Uuid::random(), start.addingSeconds(i), "d" + std::to_string(i % 500) + ".example",
                                        "10.0.0.2", "1.2.3.4", 443, "Proxy", "closed", i % 1000, i % 7000});
    }
    Date since = start.addingSeconds(static_cast<double>(state.range(0)) / 2);
    for (auto _ : state) benchmark::DoNotOptimize(store.getDataUsageByDomain(since, 100));
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_UsageByDomain)->Arg(100000)->Unit(benchmark::kMillisecond);

// The DNS path's cost of counting one query.
void BM_PrivacyRecordDNSQuery(benchmark::State& state) {
  fs::path dir = freshDirectory();
  AppGroupStore store("group.bench", std::nullopt, dir / "suite.plist");
  PrivacyStats stats(store);
  for (auto _ : state) stats.recordDNSQuery(true);
  fs::remove_all(dir);
}
BENCHMARK(BM_PrivacyRecordDNSQuery);

// 1,000 engine lines through the file log, as the helper files them, and the
// flush that writes them: Time is what the logging thread waits, CPU is the
// whole process's (the logger's I/O thread too). Argument: the system-log
// mirror off (0) or on (1, as in the helper; without journald or /dev/log
// this goes to syslog, which finds no socket).
void BM_FileLoggerThousandLines(benchmark::State& state) {
  fs::path dir = freshDirectory();
  setSystemLogEnabled(state.range(0) != 0);
  {
    FileLogger logger(dir / "vpn.log");
    for (auto _ : state) {
      for (int i = 0; i < 1000; ++i) logger.log("[C-CORE/INFO] [SOCKS5] connecting dest=10.233.0.2:80", "INFO");
      logger.flush();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
  }
  setSystemLogEnabled(false);
  fs::remove_all(dir);
}
BENCHMARK(BM_FileLoggerThousandLines)->Arg(0)->Arg(1)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

// One configuration save with N stored entries (read, sort, write).
void BM_ConfigSaveEntry(benchmark::State& state) {
  fs::path dir = freshDirectory();
  AppGroupStore store("group.bench", std::nullopt, dir / "suite.plist");
  ConfigRepository repository(store);
  std::vector<ConfigEntry> list;
  for (int i = 0; i < state.range(0); ++i) {
    ConfigEntry e;
    e.id = Uuid::random();
    e.name = "entry " + std::to_string(i);
    e.configuration = defaultConfiguration();
    e.timestamp = Date::fromUnixSeconds(1700000000 + i);
    list.push_back(e);
  }
  repository.persistEntries(list, std::nullopt);
  for (auto _ : state) repository.saveEntry(list[list.size() / 2]);
  fs::remove_all(dir);
}
BENCHMARK(BM_ConfigSaveEntry)->Arg(50)->Unit(benchmark::kMillisecond);

// Building and encoding the sync snapshot of 500 servers with sealed passwords
// (the key derivation is cached after the first push).
void BM_SyncSnapshotEncode(benchmark::State& state) {
  fs::path dir = freshDirectory();
  AppGroupStore store("group.bench", std::nullopt, dir / "suite.plist");
  KeychainStore keychain("com.tassowe.vindleproxy", std::nullopt);
  ServerRepository repository(store, keychain);
  ConfigRepository configs(store);
  SerialQueue queue("bench.sync");
  ICloudStore sync(store, repository, configs, keychain, queue, queue);
  repository.replaceAllServers(servers(500));
  sync.setSyncPassphrase("bench passphrase");
  auto snapshot = sync.makeSnapshot();
  size_t bytes = 0;
  for (auto _ : state) bytes = sync.encodeSnapshot(snapshot).size();
  state.counters["bytes"] = static_cast<double>(bytes);
  fs::remove_all(dir);
}
BENCHMARK(BM_SyncSnapshotEncode)->Unit(benchmark::kMillisecond);

}  // namespace
