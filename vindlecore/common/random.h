// Random numbers from the kernel's generator for the protocols' unguessable
// choices (padding lengths, stream limits, packet ids).
#pragma once

#include <stdint.h>
#include <sys/random.h>

#include <memory>
#include <random>

namespace vc {

// A random 32-bit value; asks again until the kernel gives all four bytes.
inline uint32_t random_u32() {
  uint32_t v = 0;
  while (::getrandom(&v, sizeof v, 0) != sizeof v) {
  }
  return v;
}

// A uniform value below `n` (0 when `n` is 0) for choices that need no secrecy
// (a port of a range, a piece's length). Each thread's generator is made with
// its first draw: one in static thread storage would cost every thread of the
// process its 5 KB, drawing or not.
inline uint32_t random_below(uint32_t n) {
  static thread_local std::unique_ptr<std::mt19937> generator;
  if (generator == nullptr) generator = std::make_unique<std::mt19937>(random_u32());
  return n == 0 ? 0 : std::uniform_int_distribution<uint32_t>(0, n - 1)(*generator);
}

}  // namespace vc
