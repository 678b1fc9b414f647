// Fixed-size text fields of the engine's C records.
#pragma once

#include <stddef.h>

namespace vc {

// Copies text into a fixed field, cut to the field size minus one.
void copy_text(char* dst, size_t size, const char* src);
template <size_t N>
void copy_text(char (&dst)[N], const char* src) {
  copy_text(dst, N, src);
}

}  // namespace vc
