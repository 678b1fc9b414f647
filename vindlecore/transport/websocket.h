// WebSocket and HTTPUpgrade transports. Both open with an HTTP/1.1 Upgrade
// request and wait for the server's 101 answer without blocking: until it
// has arrived, reads and writes return 0 and handshake answers VC_IO_PENDING. WebSocket
// then carries the bytes in masked binary frames; HTTPUpgrade passes them
// through unframed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "stream/stream.h"

extern "C" {
// Null when inner is missing, memory runs out, or the host or path holds a
// CR, LF, space or another control byte (it would split the request); inner
// then stays with the caller.
vc_stream_t* vc_ws_new(vc_stream_t* inner, const char* host, const char* path);
vc_stream_t* vc_httpupgrade_new(vc_stream_t* inner, const char* host, const char* path);
}

namespace vc::ws {
// vc_ws_new, the layer counted in `live` while it lives (null: uncounted).
vc_stream_t* open(vc_stream_t* inner, const char* host, const char* path, std::atomic<size_t>* live);
}  // namespace vc::ws
