#pragma once

// The test databases, written once per test process by make_fixtures.pl
// (MaxMind::DB::Writer) into a fresh temporary directory.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vindle::geoip::testing {

inline const std::filesystem::path& fixtureDirectory() {
  static const std::filesystem::path dir = [] {
    char pattern[] = "/tmp/vindle-geoip-fx-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return std::filesystem::path();
    std::string command = std::string("perl ") + VINDLE_GEOIP_FIXTURE_SCRIPT + " " + pattern;
    static std::string made = pattern;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(made, ec);
    });
    if (std::system(command.c_str()) != 0) return std::filesystem::path();
    return std::filesystem::path(pattern);
  }();
  return dir;
}

inline std::string fixture(const std::string& name) { return (fixtureDirectory() / name).string(); }

}  // namespace vindle::geoip::testing
