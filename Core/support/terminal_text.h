#pragma once

// Text from outside (a downloaded module, a server's name, a peer's words)
// printed to a terminal with its control characters made visible, so escape
// sequences in it cannot erase lines, move the cursor or retitle the window:
// ESC is printed as the four characters "\x1b". Line feeds and tabs pass;
// a carriage return passes only before a line feed (CRLF text prints as it
// reads). The C1 controls (U+0080..U+009F) print as "\u009b", and a byte that
// is not part of valid UTF-8 as "\xff", since some terminals read a lone 0x9B
// as a control sequence.

#include <streambuf>
#include <string>
#include <string_view>

namespace vindle {

std::string visibleControls(std::string_view text);

// A stream buffer that passes everything written to it through
// visibleControls on its way to `target` (which it does not own). Writes of
// any size and split anywhere (inside a UTF-8 sequence, between CR and LF)
// come out as one write of the whole text would.
class VisibleControlsBuffer final : public std::streambuf {
 public:
  explicit VisibleControlsBuffer(std::streambuf* target) : target_(target) {}
  ~VisibleControlsBuffer() override;
  std::streambuf* target() const { return target_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  // Sends the complete part of pending_, keeping an unfinished UTF-8
  // sequence or a trailing CR for the next write; everything with `all`.
  void drain(bool all);

  std::streambuf* target_;
  std::string pending_;
};

}  // namespace vindle
