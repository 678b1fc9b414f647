#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "cli/command_line.h"

namespace vindle::cli {

// What a verb that waits says while it waits. On a terminal one line is
// rewritten in place ("waiting for the tunnel… 4 s") and cleared at the end;
// elsewhere (a pipe, a log, a script) nothing: what the verb prints stays the
// plain lines of its result. Silent for --json.
class Progress {
 public:
  explicit Progress(Invocation& in);
  ~Progress() { finish(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void step(std::string_view what);
  // Called often while a step waits; the terminal line shows the seconds.
  void tick();
  void finish();

 private:
  std::ostream& err_;
  bool terminal_ = false;
  bool silent_ = false;
  bool shown_ = false;
  std::string step_;
  std::chrono::steady_clock::time_point since_{};
  long lastSecond_ = -1;
};

}  // namespace vindle::cli
