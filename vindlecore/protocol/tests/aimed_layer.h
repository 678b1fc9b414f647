// A client layer under test given its stream destination through its
// protocol's set_target.
#pragma once

#include <stdint.h>

#include "stream/stream.h"

namespace vc::testing {

using SetTarget = void (*)(vc_stream_t*, const vc_target_t*);

// Gives the layer host:port as its stream target.
inline void aim_at(vc_stream_t* s, SetTarget set_target, const char* host, uint16_t port) {
  vc_target_t t{};
  make_target(host, port, false, t);
  set_target(s, &t);
}

// The layer aimed at host:port; a layer that could not be made stays null.
inline vc_stream_t* aimed(vc_stream_t* s, SetTarget set_target, const char* host, uint16_t port) {
  if (s != nullptr) aim_at(s, set_target, host, port);
  return s;
}

}  // namespace vc::testing
