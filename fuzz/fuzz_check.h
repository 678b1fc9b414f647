// A fuzz target's own assertion: a broken invariant stops the run at once,
// in every build type, where libFuzzer and the replay program both see it.
#pragma once

namespace vc::fuzz {

inline void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace vc::fuzz
