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

}  // namespace vc
