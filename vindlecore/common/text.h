// Fixed-size text fields of the engine's C records, and header-safe texts.
#pragma once

#include <stddef.h>

namespace vc {

// Copies text into a fixed field, cut to the field size minus one.
void copy_text(char* dst, size_t size, const char* src);
template <size_t N>
void copy_text(char (&dst)[N], const char* src) {
  copy_text(dst, N, src);
}

// True when the text can stand in an HTTP request line or header value
// unchanged: no CR, LF, space, other control bytes or DEL (which would split
// or extend the request).
bool header_token_safe(const char* text);

}  // namespace vc
