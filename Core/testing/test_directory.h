#pragma once

// Folders of tests under the temporary directory.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vindle::testing {

// The folder name of one test: `prefix`, the process id and the running
// test's name, so that tests of programs run in parallel never share a
// folder. The caller makes and removes it.
inline std::filesystem::path testDirectory(const std::string& prefix) {
  return std::filesystem::temp_directory_path() /
         (prefix + "-" + std::to_string(::getpid()) + "-" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name());
}

// A fresh folder /tmp/`prefix`-XXXXXX of a fixture's own, made when the
// fixture is (a folder that cannot be made fails the test) and removed with
// everything in it when the fixture goes: declared before the members that
// keep files open in it.
class TempDirectory {
 public:
  explicit TempDirectory(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
    path_ = pattern;
  }
  ~TempDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vindle::testing
