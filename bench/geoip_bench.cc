// GeoIP country lookups through the service against raw libmaxminddb, on a
// database built from tor-geoipdb's IPv4 ranges (made at start-up by
// bench/scripts/tor_geoip_to_mmdb.pl; needs tor-geoipdb and
// libmaxmind-db-writer-perl).

#include <benchmark/benchmark.h>
#include <maxminddb.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "geoip/geoip_manager.h"

namespace {

const std::filesystem::path& databaseFolder() {
  static const std::filesystem::path dir = [] {
    char pattern[] = "/tmp/vindle-geoip-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return std::filesystem::path();
    std::string command = std::string("perl ") + VINDLE_GEOIP_BENCH_SCRIPT + " /usr/share/tor/geoip " + pattern +
                          "/Country.mmdb";
    if (std::system(command.c_str()) != 0) return std::filesystem::path();
    static std::string made = pattern;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(made, ec);
    });
    return std::filesystem::path(pattern);
  }();
  return dir;
}

const std::vector<std::string>& addresses() {
  static const std::vector<std::string> list = [] {
    std::mt19937 random(7);
    std::vector<std::string> out;
    for (int i = 0; i < 4096; ++i) {
      std::uint32_t a = random();
      out.push_back(std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
                    std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255));
    }
    return out;
  }();
  return list;
}

vindle::geoip::GeoIPManager& manager() {
  static vindle::geoip::GeoIPManager m(vindle::geoip::GeoIPPaths{databaseFolder(), std::nullopt});
  return m;
}

void BM_CountryCode(benchmark::State& state) {
  if (databaseFolder().empty()) {
    state.SkipWithError("tor-geoipdb and libmaxmind-db-writer-perl are needed");
    return;
  }
  auto& m = manager();
  const auto& list = addresses();
  size_t i = static_cast<size_t>(state.thread_index()) * 97;
  for (auto _ : state) benchmark::DoNotOptimize(m.countryCode(list[i++ % list.size()]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CountryCode)->Threads(1)->Threads(8)->UseRealTime();

void BM_RawLookupString(benchmark::State& state) {
  if (databaseFolder().empty()) {
    state.SkipWithError("tor-geoipdb and libmaxmind-db-writer-perl are needed");
    return;
  }
  static MMDB_s db;
  static const bool opened =
      MMDB_open((databaseFolder() / "Country.mmdb").c_str(), MMDB_MODE_MMAP, &db) == MMDB_SUCCESS;
  if (!opened) {
    state.SkipWithError("open failed");
    return;
  }
  const auto& list = addresses();
  size_t i = static_cast<size_t>(state.thread_index()) * 97;
  for (auto _ : state) {
    int gai = 0, error = 0;
    auto r = MMDB_lookup_string(&db, list[i++ % list.size()].c_str(), &gai, &error);
    MMDB_entry_data_s entry;
    if (r.found_entry) MMDB_get_value(&r.entry, &entry, "country", "iso_code", nullptr);
    benchmark::DoNotOptimize(entry);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawLookupString)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
