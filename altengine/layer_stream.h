// The native engine's stream layers (WebSocket, simple-obfs) over a
// ByteStream: the layers are stacked on a pipe layer whose reads take the
// bytes received from the stream below and whose writes queue bytes for it.
// Each ByteStream operation calls the top layer and, while it answers "not
// now", moves bytes between the pipe and the stream below, so the layers'
// own handshakes (the WebSocket upgrade) run on the connection's strand.
#pragma once

#include <functional>
#include <memory>

#include "byte_stream.h"
#include "stream/stream.h"

namespace vc::alt {

// Builds the layers over the pipe; null when they cannot be made (the pipe
// then stays with the caller, who closes it).
using LayerBuilder = std::function<vc_stream_t*(vc_stream_t* pipe)>;

// The layers as a ByteStream, or nothing when build refused. When the top
// layer has a handshake, ready runs once it has finished (or failed);
// otherwise at once. The error's domain is `domain`.
void layer_connect(ByteStreamPtr inner, const LayerBuilder& build, std::string domain,
                   std::function<void(std::optional<Error>, ByteStreamPtr)> ready);

}  // namespace vc::alt
