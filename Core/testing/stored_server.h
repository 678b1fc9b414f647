#pragma once

// A server record as a test stores it when only its name and endpoint matter:
// a fresh id, the name, the endpoint and the protocol, every other field as a
// new record has it.

#include <cstdint>
#include <string>
#include <utility>

#include "model/proxy_server.h"

namespace vindle::testing {

inline ProxyServer storedServer(std::string name, std::string host, std::int64_t port,
                                ProxyProtocol type = ProxyServer{}.type) {
  ProxyServer s;
  s.id = Uuid::random();
  s.name = std::move(name);
  s.host = std::move(host);
  s.port = port;
  s.type = type;
  return s;
}

}  // namespace vindle::testing
