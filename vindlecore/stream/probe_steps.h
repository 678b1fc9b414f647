// A layer's handshake driven to its end on a probe thread, which may block:
// the loop thread runs the same steps as readiness comes.
#pragma once

#include <unistd.h>

namespace vc {

// Tries step() once a millisecond, at most `tries` times, until it answers
// 1 (done) or a negative failure; that answer, or 0 when the tries ran out.
template <class Step>
int run_steps(Step step, int tries) {
  for (int i = 0; i < tries; ++i) {
    int r = step();
    if (r == 1 || r < 0) return r;
    usleep(1000);
  }
  return 0;
}

}  // namespace vc
