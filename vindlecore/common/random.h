// Random numbers from the kernel's generator for the protocols' unguessable
// choices (padding lengths, stream limits, packet ids).
#pragma once

#include <stdint.h>
#include <sys/random.h>

namespace vc {

// A random 32-bit value; asks again until the kernel gives all four bytes.
inline uint32_t random_u32() {
  uint32_t v = 0;
  while (::getrandom(&v, sizeof v, 0) != sizeof v) {
  }
  return v;
}

}  // namespace vc
