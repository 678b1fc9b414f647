#include "cli/progress.h"

#include <unistd.h>

#include <iostream>
#include <ostream>
#include <string>

#include "support/terminal_text.h"

namespace vindle::cli {

namespace {

// The terminal the verb's error stream reaches: std::cerr itself or the
// escaping buffer over it, while the error stream is a terminal. A verb run
// with a stream of its own (a test's) never has one.
std::ostream* terminalOf(std::ostream& err) {
  if (::isatty(STDERR_FILENO) != 1) return nullptr;
  if (&err == &std::cerr) return &std::cerr;
  auto* escaping = dynamic_cast<VisibleControlsBuffer*>(err.rdbuf());
  return escaping && escaping->target() == std::cerr.rdbuf() ? &std::cerr : nullptr;
}

constexpr std::string_view kEllipsis = "\u2026";

std::string withEllipsis(std::string_view what) {
  std::string text(what);
  if (!what.ends_with(kEllipsis)) text += kEllipsis;
  return text;
}

}  // namespace

Progress::Progress(Invocation& in) : err_(in.err), terminal_(terminalOf(in.err)), silent_(in.json()) {}

void Progress::show(const std::string& text) {
  err_.flush();
  *terminal_ << text << std::flush;
}

void Progress::count(std::string_view what, std::size_t done, std::size_t total) {
  if (!shown() || total == 0) return;
  if (done > total) done = total;
  constexpr std::size_t kWidth = 20;
  const std::size_t filled = done * kWidth / total;
  step_.clear();
  show("\r\033[K" + withEllipsis(what) + " " + std::to_string(done) + "/" + std::to_string(total) + " [" +
       std::string(filled, '#') + std::string(kWidth - filled, '-') + "]");
  shown_ = true;
}

void Progress::step(std::string_view what) {
  if (silent_) return;
  step_ = withEllipsis(what);
  since_ = std::chrono::steady_clock::now();
  lastSecond_ = 0;
  if (!terminal_) return;
  show("\r\033[K" + step_);
  shown_ = true;
}

void Progress::tick() {
  if (silent_ || !terminal_ || step_.empty()) return;
  long second = static_cast<long>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - since_).count());
  if (second == lastSecond_) return;
  lastSecond_ = second;
  show("\r\033[K" + step_ + " " + std::to_string(second) + " s");
}

void Progress::finish() {
  if (terminal_ && shown_) show("\r\033[K");
  shown_ = false;
  step_.clear();
}

}  // namespace vindle::cli
