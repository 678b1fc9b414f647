#include "common/text.h"

#include <arpa/inet.h>

#include <cstring>

namespace vc {

void copy_text(char* dst, size_t size, const char* src) {
  if (size == 0) return;
  if (src == nullptr) src = "";
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

bool copy_whole(char* dst, size_t size, const char* src) {
  if (size == 0) return false;
  if (src == nullptr) src = "";
  size_t n = strnlen(src, size);
  if (n == size) {
    dst[0] = '\0';
    return false;
  }
  memcpy(dst, src, n + 1);
  return true;
}

bool ip_text(int family, const uint8_t* address, char* out, size_t size) {
  if (size == 0) return false;
  out[0] = '\0';
  if (family == 6) {
    if (inet_ntop(AF_INET6, address, out, static_cast<socklen_t>(size)) != nullptr) return true;
    out[0] = '\0';
    return false;
  }
  if (family != 4) return false;
  char text[16];
  size_t n = 0;
  for (int i = 0; i < 4; ++i) {
    unsigned v = address[i];
    if (v >= 100) text[n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) text[n++] = static_cast<char>('0' + v / 10 % 10);
    text[n++] = static_cast<char>('0' + v % 10);
    text[n++] = i < 3 ? '.' : '\0';
  }
  if (n > size) return false;
  memcpy(out, text, n);
  return true;
}

bool header_token_safe(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
    if (*p <= 0x20 || *p == 0x7f) return false;
  return true;
}

std::string authority_host(std::string_view host) {
  if (host.find(':') == std::string_view::npos || (!host.empty() && host.front() == '[')) return std::string(host);
  std::string out;
  out.reserve(host.size() + 2);
  out += '[';
  out += host;
  out += ']';
  return out;
}

std::string authority(std::string_view host, uint16_t port) { return authority_host(host) + ":" + std::to_string(port); }

}  // namespace vc
