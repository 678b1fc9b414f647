#pragma once

// How many processors this process may run on (its affinity mask), for
// sizing threads that each keep one busy: more than this would only take
// turns on them.

#include <sched.h>

namespace vindle {

// The processors of this process's affinity mask; `fallback` when the
// kernel does not say.
inline int allowedProcessors(int fallback = 1) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return fallback;
  int count = CPU_COUNT(&allowed);
  return count > 0 ? count : fallback;
}

}  // namespace vindle
