// The sessions an engine keeps for the next connections to the same server:
// Mux.Cool sessions and the shared gRPC and xHTTP sessions. The chain builder
// opens streams on them; the engine forgets them after a network change and
// when its loop ends. Loop thread only.
#pragma once

#include <stddef.h>

#include "transport/grpc.h"
#include "transport/mux.h"
#include "transport/xhttp.h"

namespace vc {

struct SessionPools {
  mux::Pool mux;
  grpc::Pool grpc;
  xhttp::Pool xhttp;

  // Frees the idle sessions and keeps those in use from taking new streams;
  // the number let go.
  size_t forget_all() {
    return mux.drop_idle() + (grpc.forget() ? 1 : 0) + (xhttp.forget() ? 1 : 0);
  }
};

}  // namespace vc
