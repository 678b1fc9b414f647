// The public resolver list as downloaded: every entry has a name, a stamp
// that decodes, and names are unique.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include "dns/dns_stamp.h"
#include "dns/resolver_catalogue.h"

using namespace vindle::dns;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::set<std::string> names;
  for (const auto& e : DNSResolverCatalog::parse(text)) {
    if (e.providerName.empty() || !names.insert(e.providerName).second) __builtin_trap();
    if (!DNSStamp::decode(e.providerUrl)) __builtin_trap();
    if (e.providerDesc.find('"') != std::string::npos || e.providerDesc.find('\n') != std::string::npos)
      __builtin_trap();
    (void)resolverDisplayName(e.providerName);
  }
  return 0;
}
