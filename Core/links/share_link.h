#pragma once

// The share-link writer: a stored server turned back into the one-line link
// the share-link parser reads, for QR codes and "Copy Link".
//
// A link is given only when reading it back yields the same server: every
// field that reaches the engine survives the trip (the list's own state, such
// as latency, the origin subscription and the per-server resolver choice,
// stays behind). A server whose settings no link form can carry, a group and
// a protocol without a link form get nothing, never a link that would connect
// differently. The link holds the server's secrets: never log it.

#include <optional>
#include <string>

#include "model/proxy_server.h"

namespace vindle::links {

// The share link of `server`, or nothing when it cannot be shared as a link.
std::optional<std::string> shareLink(const ProxyServer& server);

}  // namespace vindle::links
