// Fixed-size text fields of the engine's C records, and header-safe texts.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

namespace vc {

// Copies text into a fixed field, cut to the field size minus one.
void copy_text(char* dst, size_t size, const char* src);
template <size_t N>
void copy_text(char (&dst)[N], const char* src) {
  copy_text(dst, N, src);
}
// Copies text into a fixed field only when it fits whole; otherwise the
// field is left empty and the answer is false (a cut setting would mean
// another setting: a shorter pattern, another file).
bool copy_whole(char* dst, size_t size, const char* src);
template <size_t N>
bool copy_whole(char (&dst)[N], const char* src) {
  return copy_whole(dst, N, src);
}

// True when the text can stand in an HTTP request line or header value
// unchanged: no CR, LF, space, other control bytes or DEL (which would split
// or extend the request).
bool header_token_safe(const char* text);

// An address as text, as inet_ntop writes it: family 4 (4 bytes) or 6 (16
// bytes). False, with the text empty, when it does not fit in size bytes or
// the family is neither. IPv4 is written here without the stdio machinery
// inet_ntop goes through: every new connection of the tunnel names its
// destination and source this way.
bool ip_text(int family, const uint8_t* address, char* out, size_t size);

// A host as an authority (URL, CONNECT, Host header) writes it: one holding
// a colon (an IPv6 literal) in brackets, unless it has them already.
std::string authority_host(std::string_view host);
// host:port so written.
std::string authority(std::string_view host, uint16_t port);

}  // namespace vc
