#include "support/terminal_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>

namespace vindle {
namespace {

struct Case {
  const char* name;
  std::string_view typed;
  std::string_view shown;
};

const Case kCases[] = {
    {"plain text", "IP-CIDR,0.0.0.0/0,DIRECT\n", "IP-CIDR,0.0.0.0/0,DIRECT\n"},
    {"erase the line, cursor up", "rule\x1b[2K\x1b[1A", "rule\\x1b[2K\\x1b[1A"},
    {"window title", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
    {"tabs and line feeds pass", "a\tb\nc", "a\tb\nc"},
    {"CRLF passes", "a\r\nb\r\n", "a\r\nb\r\n"},
    {"a lone CR returns to the line's start", "shown\rhidden", "shown\\x0dhidden"},
    {"a CR at the end", "end\r", "end\\x0d"},
    {"backspace, NUL, DEL", std::string_view("x\b\0\x7f", 4), "x\\x08\\x00\\x7f"},
    {"C1 CSI as UTF-8", "\xc2\x9b" "2K", "\\u009b2K"},
    {"a lone 0x9b", "\x9b" "2K", "\\x9b2K"},
    {"UTF-8 letters pass", "Z\xc3\xbcrich \xe2\x80\x94 \xf0\x9f\x87\xaf\xf0\x9f\x87\xb5", "Z\xc3\xbcrich \xe2\x80\x94 \xf0\x9f\x87\xaf\xf0\x9f\x87\xb5"},
    {"U+00A0 is no control", "a\xc2\xa0z", "a\xc2\xa0z"},
    {"overlong ESC", "\xc0\x9b", "\\xc0\\x9b"},
    {"a cut sequence at the end", "ok\xe2\x80", "ok\\xe2\\x80"},
    {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
};

TEST(VisibleControls, ControlsAreShownEscaped) {
  for (const auto& c : kCases) EXPECT_EQ(visibleControls(c.typed), c.shown) << c.name;
}

TEST(VisibleControls, TheStreamBufferMatchesWhateverTheSplits) {
  for (const auto& c : kCases) {
    for (std::size_t piece = 1; piece <= 3; ++piece) {
      std::ostringstream target;
      {
        VisibleControlsBuffer buffer(target.rdbuf());
        std::ostream out(&buffer);
        for (std::size_t i = 0; i < c.typed.size(); i += piece) out << c.typed.substr(i, piece);
        out.put('.');
        out << std::flush;
      }
      EXPECT_EQ(target.str(), std::string(c.shown) + ".") << c.name << " in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace vindle
