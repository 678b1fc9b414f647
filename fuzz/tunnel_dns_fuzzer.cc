// DNS queries arriving on the tunnel: question parsing and the synthetic
// answers built from it, then a UDP packet carrying the answer.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dns/fakeip.h"
#include "tun/tun_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65535) return 0;
  char name[256];
  uint16_t type = 0;
  if (!vc_dns_parse_query(data, static_cast<uint16_t>(size), name, sizeof name, &type)) return 0;
  std::vector<uint8_t> out(size + 28);
  size_t n = 0;
  uint32_t addr = htonl(0xC6120101);
  if (vc_dns_answer_a(data, size, addr, out.data(), &n) && n > out.size()) __builtin_trap();
  if (vc_dns_answer_aaaa(data, size, addr, out.data(), &n) && n > out.size()) __builtin_trap();
  if (vc_dns_answer_empty(data, size, out.data(), &n) && n > out.size()) __builtin_trap();
  std::vector<uint8_t> packet(65535 + 40);
  vc_ip_endpoint_t from{4, {198, 18, 0, 53}, 53}, to{4, {198, 18, 0, 1}, 5353};
  vc::build_udp_packet(from, to, data, size, packet.data(), packet.size());
  std::vector<uint8_t> reply(1600);
  vc::icmp_auto_reply(data, size, reply.data(), reply.size());
  return 0;
}
