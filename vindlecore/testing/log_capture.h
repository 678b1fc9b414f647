// Collects engine log lines for tests.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vindlecore/vindlecore.h"

namespace vc::testing {

class LogCapture {
 public:
  static void sink(void* ud, int32_t level, const char* text) {
    auto* self = static_cast<LogCapture*>(ud);
    std::lock_guard lock(self->mutex_);
    self->lines_.push_back({level, text});
  }
  struct Line {
    int level;
    std::string text;
  };
  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& l : lines()) out.push_back(l.text);
    return out;
  }
  size_t count_containing(const std::string& needle) const {
    auto all = texts();
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const std::string& t) {
      return t.find(needle) != std::string::npos;
    }));
  }
  bool contains(const std::string& needle) const { return count_containing(needle) > 0; }
  // Waits (bounded) until a line containing the text has arrived.
  bool wait_for(const std::string& needle, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (contains(needle)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return contains(needle);
  }
  // Waits (bounded) until at least count lines contain the text.
  bool wait_for_count(const std::string& needle, size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    auto end = std::chrono::steady_clock::now() + limit;
    while (count_containing(needle) < count && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return count_containing(needle) >= count;
  }
  // Writes the lines containing `needle` (every line when empty) to standard
  // error: what a failed scenario shows of the engine.
  void print_containing(const std::string& needle = {}) const {
    for (const auto& t : texts())
      if (t.find(needle) != std::string::npos) fprintf(stderr, "%s\n", t.c_str());
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace vc::testing
