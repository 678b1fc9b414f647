#include "common/text.h"

#include <cstring>

namespace vc {

void copy_text(char* dst, size_t size, const char* src) {
  if (size == 0) return;
  if (src == nullptr) src = "";
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

bool header_token_safe(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
    if (*p <= 0x20 || *p == 0x7f) return false;
  return true;
}

}  // namespace vc
