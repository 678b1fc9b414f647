#pragma once

#include <string_view>

namespace vindle::tunnel {

enum class TunnelLogLevel { debug, info, warning, error };

// Where the helper's shared file-log lines go. The helper wires this to the file
// logger; tests record the lines.
class TunnelLog {
 public:
  virtual ~TunnelLog() = default;
  virtual void log(std::string_view line, TunnelLogLevel level) = 0;
};

// Drops every line.
class NullTunnelLog final : public TunnelLog {
 public:
  void log(std::string_view, TunnelLogLevel) override {}
};

// Process-wide instance for callers that have no log to hand in.
TunnelLog& nullTunnelLog();

}  // namespace vindle::tunnel
