// Upstream texts of the resolver settings: the DoT and DoQ host-and-port
// readers, plain IP[:PORT], and the server name of a DoH fragment.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dns/dns_upstream.h"
#include "dns/doh_client.h"

using namespace vindle::dns;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto parsed : {parseDoTUpstream(text), parseDoQUpstream(text)}) {
    if (parsed && (parsed->host.empty() || parsed->host.size() > size)) __builtin_trap();
  }
  if (auto plain = parsePlainUpstream(text); plain && plain->port == 0) __builtin_trap();
  if (auto name = DoHClient::serverNameFromFragment(text); name && name->empty()) __builtin_trap();
  return 0;
}
