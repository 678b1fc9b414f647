#include "cli/progress.h"

#include <unistd.h>

#include <iostream>
#include <ostream>

namespace vindle::cli {

Progress::Progress(Invocation& in)
    : err_(in.err), terminal_(&in.err == &std::cerr && ::isatty(STDERR_FILENO) == 1), silent_(in.json()) {}

void Progress::step(std::string_view what) {
  if (silent_) return;
  step_ = std::string(what);
  since_ = std::chrono::steady_clock::now();
  lastSecond_ = 0;
  if (!terminal_) return;
  err_ << "\r\033[K" << step_ << "\u2026" << std::flush;
  shown_ = true;
}

void Progress::tick() {
  if (silent_ || !terminal_ || step_.empty()) return;
  long second = static_cast<long>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - since_).count());
  if (second == lastSecond_) return;
  lastSecond_ = second;
  err_ << "\r\033[K" << step_ << "\u2026 " << second << " s" << std::flush;
}

void Progress::finish() {
  if (terminal_ && shown_) err_ << "\r\033[K" << std::flush;
  shown_ = false;
  step_.clear();
}

}  // namespace vindle::cli
