#include "support/terminal_text.h"

#include <cstdint>
#include <cstdio>

namespace vindle {

namespace {

void appendHex(std::string& out, const char* form, unsigned value) {
  char buffer[12];
  std::snprintf(buffer, sizeof buffer, form, value);
  out += buffer;
}

// The length of the valid UTF-8 sequence at the start of `text`, 0 when it
// is not one (an overlong form, a surrogate, a lone continuation byte) and
// -1 when it may be one whose end has not arrived yet.
int sequenceLength(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint8_t lead = byte(0);
  int length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                                              : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (length <= 1) return length;
  for (int i = 1; i < length; ++i) {
    if (static_cast<std::size_t>(i) >= text.size()) return -1;
    std::uint8_t next = byte(static_cast<std::size_t>(i));
    std::uint8_t low = 0x80, high = 0xBF;
    if (i == 1 && lead == 0xE0) low = 0xA0;   // overlong
    if (i == 1 && lead == 0xED) high = 0x9F;  // surrogates
    if (i == 1 && lead == 0xF0) low = 0x90;   // overlong
    if (i == 1 && lead == 0xF4) high = 0x8F;  // above U+10FFFF
    if (next < low || next > high) return 0;
  }
  return length;
}

// Appends the visible form of the head of `text`; returns how many bytes it
// took, or 0 when the head needs bytes that have not arrived (`final` false).
std::size_t appendVisible(std::string& out, std::string_view text, bool final) {
  auto c = static_cast<std::uint8_t>(text[0]);
  if (c == '\r') {
    if (text.size() == 1 && !final) return 0;
    if (text.size() > 1 && text[1] == '\n') {
      out += "\r\n";
      return 2;
    }
    out += "\\x0d";
    return 1;
  }
  if (c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F)) {
    out += static_cast<char>(c);
    return 1;
  }
  if (c < 0x20 || c == 0x7F) {
    appendHex(out, "\\x%02x", c);
    return 1;
  }
  int length = sequenceLength(text);
  if (length < 0 && !final) return 0;
  if (length <= 0) {
    appendHex(out, "\\x%02x", c);
    return 1;
  }
  if (length == 2 && c == 0xC2 && static_cast<std::uint8_t>(text[1]) < 0xA0) {
    appendHex(out, "\\u%04x", static_cast<std::uint8_t>(text[1]));  // a C1 control
  } else {
    out.append(text.substr(0, static_cast<std::size_t>(length)));
  }
  return static_cast<std::size_t>(length);
}

std::size_t appendAllVisible(std::string& out, std::string_view text, bool final) {
  std::size_t used = 0;
  while (used < text.size()) {
    std::size_t n = appendVisible(out, text.substr(used), final);
    if (n == 0) break;
    used += n;
  }
  return used;
}

}  // namespace

std::string visibleControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendAllVisible(out, text, true);
  return out;
}

VisibleControlsBuffer::~VisibleControlsBuffer() { sync(); }

VisibleControlsBuffer::int_type VisibleControlsBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  pending_ += traits_type::to_char_type(c);
  drain(false);
  return c;
}

std::streamsize VisibleControlsBuffer::xsputn(const char* s, std::streamsize n) {
  pending_.append(s, static_cast<std::size_t>(n));
  drain(false);
  return n;
}

int VisibleControlsBuffer::sync() {
  drain(true);
  return target_->pubsync();
}

void VisibleControlsBuffer::drain(bool all) {
  std::string out;
  std::size_t used = appendAllVisible(out, pending_, all);
  pending_.erase(0, used);
  target_->sputn(out.data(), static_cast<std::streamsize>(out.size()));
}

}  // namespace vindle
