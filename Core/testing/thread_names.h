#pragma once

// How many threads of this process carry a name: tests that check a worker
// starts with its first work and ends when idle count them by name.

#include <filesystem>
#include <fstream>
#include <string>

namespace vindle::testing {

inline int threadsNamed(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

}  // namespace vindle::testing
