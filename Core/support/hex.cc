#include "support/hex.h"

namespace vindle {

namespace {

const char* digits(HexCase letters) { return letters == HexCase::upper ? "0123456789ABCDEF" : "0123456789abcdef"; }

}  // namespace

void writeHex(const void* bytes, std::size_t size, char* out, HexCase letters) noexcept {
  const char* d = digits(letters);
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < size; ++i) {
    out[2 * i] = d[p[i] >> 4];
    out[2 * i + 1] = d[p[i] & 15];
  }
}

std::string hexEncode(std::string_view bytes, HexCase letters, char separator) {
  const char* d = digits(letters);
  std::string out;
  out.reserve(bytes.size() * (separator != '\0' ? 3 : 2));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && separator != '\0') out.push_back(separator);
    auto b = static_cast<unsigned char>(bytes[i]);
    out.push_back(d[b >> 4]);
    out.push_back(d[b & 15]);
  }
  return out;
}

std::optional<std::string> hexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hexDigitValue(text[i]);
    int lo = hexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>((hi << 4) | lo));
  }
  return out;
}

}  // namespace vindle
