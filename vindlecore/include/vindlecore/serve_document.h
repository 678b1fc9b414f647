// The engine document that serves the local HTTP and SOCKS5 proxy with every
// connection going out directly.
#pragma once

#include <cstdint>
#include <string>

namespace vc {

inline constexpr uint16_t kDefaultLocalProxyPort = 7890;

std::string default_serve_document(uint16_t port);

}  // namespace vc
