#pragma once

// How the screens name a stored server and its protocol.

#include <QString>

#include <string>
#include <string_view>

#include "model/proxy_protocol.h"
#include "model/proxy_server.h"
#include "model/text.h"

namespace vindle::app {

// The protocol as the stores spell it ("VLESS", "Shadowsocks", ...).
inline QString protocolName(ProxyProtocol protocol) {
  const std::string_view raw = rawValue(protocol);
  return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

// The server's name without surrounding white space and line breaks, or its
// host when nothing is left of the name.
inline QString shownServerName(const ProxyServer& server) {
  const std::string name = trimmedUnicode(server.name, true);
  return QString::fromStdString(name.empty() ? server.host : name);
}

}  // namespace vindle::app
