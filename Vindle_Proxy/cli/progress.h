#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "cli/command_line.h"

namespace vindle::cli {

// What a verb that waits or works through a list says meanwhile. On a
// terminal one line is rewritten in place ("waiting for the tunnel… 4 s",
// "Updating rule lists… 2/5 [########------------]") and cleared at the end;
// elsewhere (a pipe, a log, a script) nothing: what the verb prints stays the
// plain lines of its result. Silent for --json. The line's own control
// sequences go to the terminal as they are, past the escaping that the
// verb's error stream applies to text from outside.
class Progress {
 public:
  explicit Progress(Invocation& in);
  ~Progress() { finish(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // `what` without its ellipsis (the line adds one), unless it ends in one.
  void step(std::string_view what);
  // Step `done` of `total` (0 <= done <= total): the count and a bar.
  void count(std::string_view what, std::size_t done, std::size_t total);
  // Called often while a step waits; the terminal line shows the seconds.
  void tick();
  void finish();
  // Whether the line is shown at all (stderr is a terminal, and not --json).
  bool shown() const { return terminal_ != nullptr && !silent_; }

 private:
  // Writes `text` (ours alone) to the terminal after what the verb wrote.
  void show(const std::string& text);

  std::ostream& err_;
  std::ostream* terminal_ = nullptr;  // the raw terminal stream, when shown
  bool silent_ = false;
  bool shown_ = false;
  std::string step_;
  std::chrono::steady_clock::time_point since_{};
  long lastSecond_ = -1;
};

}  // namespace vindle::cli
