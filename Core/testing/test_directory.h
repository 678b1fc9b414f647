#pragma once

// The folder name of one test: under the temporary directory, `prefix`, the
// process id and the running test's name, so that tests of programs run in
// parallel never share a folder. The caller makes and removes it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace vindle::testing {

inline std::filesystem::path testDirectory(const std::string& prefix) {
  return std::filesystem::temp_directory_path() /
         (prefix + "-" + std::to_string(::getpid()) + "-" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name());
}

}  // namespace vindle::testing
