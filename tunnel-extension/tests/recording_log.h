#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tunnel_log.h"

namespace vindle::tunnel::testing {

class RecordingLog final : public TunnelLog {
 public:
  void log(std::string_view line, TunnelLogLevel level) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(std::string(line), level);
  }
  std::vector<std::pair<std::string, TunnelLogLevel>> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Lines that start with `prefix`.
  std::vector<std::string> matching(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [line, level] : lines_) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, TunnelLogLevel>> lines_;
};

}  // namespace vindle::tunnel::testing
