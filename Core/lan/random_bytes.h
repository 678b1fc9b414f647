#pragma once

// Secret codes and tokens of the LAN pages are drawn from the kernel's
// random source.

#include <sys/random.h>

#include <cstddef>

namespace vindle::lan {

// Fills `bytes` from getrandom, asking again until every byte is drawn.
inline void fillRandom(unsigned char* bytes, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::getrandom(bytes + got, size - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
}

}  // namespace vindle::lan
