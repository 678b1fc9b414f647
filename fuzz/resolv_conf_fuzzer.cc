#include <arpa/inet.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "dns_takeover.h"

// The root process reads the machine's resolv.conf (anyone with write access
// to it, or a DHCP client, decides its text) for the resolvers in use.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& server : vindle::tunnel::parseResolvConfServers(text)) {
    // Every one is an address literal (an IPv6 one perhaps with its zone).
    std::string bare = server.substr(0, server.find('%'));
    unsigned char bytes[16];
    if (inet_pton(AF_INET, bare.c_str(), bytes) != 1 && inet_pton(AF_INET6, bare.c_str(), bytes) != 1)
      __builtin_trap();
  }
  return 0;
}
