// A directory of the test's own under /tmp, removed with everything in it
// when the object goes. An empty path when it could not be made (the test's
// first file operation then fails with a message instead of crashing).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace vindle::tunnel::testing {

class TempDirectory {
 public:
  explicit TempDirectory(std::string prefix = "vindle-tunnel") {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vindle::tunnel::testing
