// DNS messages the engine reads beyond the question: resolver and host
// replies (client size, truncated form), STUN requests, the responder's whole
// path on an engine that has no configuration, and the resolver texts of the
// configuration.
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "dns/dns_rules.h"
#include "dns/name_cache.h"
#include "tun/stack.h"
#include "vindlecore/vindlecore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65535) return 0;
  if (vc::dns_client_udp_size(data, size) < 512) __builtin_trap();
  uint8_t cut[vc::kDnsTruncatedMax];
  if (vc::dns_truncated_reply(data, size, cut, sizeof cut) > sizeof cut) __builtin_trap();
  uint8_t stun[64];
  const uint8_t v4[4] = {203, 0, 113, 7};
  if (vc::stun_is_binding_request(data, size) && vc::stun_binding_answer(data, 1234, v4, 4, stun, sizeof stun) != 32)
    __builtin_trap();

  vc_udp_datagram_t d{};
  d.src = vc_ip_endpoint_t{4, {198, 18, 0, 1}, 40000};
  d.dst = vc_ip_endpoint_t{4, {198, 18, 0, 53}, 53};
  d.payload = data;
  d.length = size;
  // Never started: no tunnel, no loop, no resolver to reach.
  static vc_engine_t* const engine = vc_engine_new();
  vc_udp_input(engine, &d);

  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // up to the first NUL, as the C entries see it
  char host[256];
  vc_url_host(text.c_str(), host);
  vc_target_t t{};
  vc_dns_parse_wg_resolver(text.c_str(), &t);
  uint8_t ech[vc::kEchMaxLength];
  if (vc::ech_decode_base64(text.c_str(), ech) > vc::kEchMaxLength) __builtin_trap();
  vc::always_real_ip_match({text}, "www.example.test");
  return 0;
}
