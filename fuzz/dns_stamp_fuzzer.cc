// DNS stamps as people paste them: whatever decodes gives a server string of
// the transport it names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dns/dns_stamp.h"
#include "support/base64.h"

using namespace vindle::dns;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  // Both as typed text and as the payload of a stamp.
  std::string stamp = "sdns://" + vindle::base64Encode(raw, vindle::Base64Alphabet::url, false);
  for (std::string_view text : {raw, std::string_view(stamp)}) {
    auto decoded = DNSStamp::decode(text);
    if (!decoded) continue;
    const std::string& s = decoded->serverString;
    if (s.empty()) __builtin_trap();
    // A plain stamp's address is whatever text it holds; the others name their scheme.
    const char* scheme = decoded->transport == DNSStamp::Transport::doh   ? "https://"
                         : decoded->transport == DNSStamp::Transport::dot ? "tls://"
                         : decoded->transport == DNSStamp::Transport::doq ? "quic://"
                                                                           : "";
    if (s.rfind(scheme, 0) != 0) __builtin_trap();
    if (DNSStamp::serverString(text) != s) __builtin_trap();
  }
  (void)DNSStamp::pinnedEndpoint(raw.substr(0, size / 2), raw.substr(size / 2));
  return 0;
}
