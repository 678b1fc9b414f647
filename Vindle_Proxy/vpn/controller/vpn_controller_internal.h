#pragma once

// Helpers shared by the files of the connection controller. Private to it.

#include <string>

#include "model/proxy_server.h"
#include "support/json.h"

namespace vindle::vpn::detail {

// An http or https URL with a host.
bool isWebURL(const std::string& text);

// Writes the server the tunnel runs through (id, host, port and protocol)
// into the tunnel's start options or its stored provider configuration.
void writeServerFields(Json& object, const ProxyServer& server);

}  // namespace vindle::vpn::detail
