#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "model/proxy_server.h"

namespace vindle::app::testing {

// A server with a fresh id and only its address filled in, for the tests and
// the gallery to add what their case is about.
inline ProxyServer sampleServer(std::string name, std::string host, std::int64_t port,
                                ProxyProtocol type = ProxyProtocol::shadowsocks) {
  ProxyServer server;
  server.id = Uuid::random();
  server.type = type;
  server.name = std::move(name);
  server.host = std::move(host);
  server.port = port;
  return server;
}

}  // namespace vindle::app::testing
