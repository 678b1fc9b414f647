#include <cstdint>
#include <string_view>

#include "local_proxy_server.h"

// The helper's local proxy reads an HTTP CONNECT head or a SOCKS5 greeting and
// request from any local client.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vindle::tunnel::ProxyRequest request;
  if (vindle::tunnel::parseHTTPConnect(bytes, request) == vindle::tunnel::ParseStatus::complete) {
    if (request.consumed > bytes.size() || request.port == 0 || request.host.empty()) __builtin_trap();
  }
  bool noAuth = false;
  size_t consumed = 0;
  if (vindle::tunnel::parseSOCKS5Greeting(bytes, noAuth, consumed) == vindle::tunnel::ParseStatus::complete &&
      consumed > bytes.size())
    __builtin_trap();
  if (vindle::tunnel::parseSOCKS5Request(bytes, request) == vindle::tunnel::ParseStatus::complete) {
    if (request.consumed > bytes.size() || request.port == 0 || request.host.empty()) __builtin_trap();
  }
  return 0;
}
