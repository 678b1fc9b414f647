#include "vpn/wg_dns_wire.h"

#include <ctype.h>
#include <string.h>

#include "common/byte_order.h"
#include "support/dns_message.h"

namespace vc::vpn {
bool dns_build_query(const std::string& name, uint16_t type, uint16_t id, std::vector<uint8_t>& out) {
  out.assign({static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0});
  std::string n = name;
  if (!n.empty() && n.back() == '.') n.pop_back();
  if (n.empty()) return false;
  size_t start = 0;
  while (start <= n.size()) {
    size_t dot = n.find('.', start);
    if (dot == std::string::npos) dot = n.size();
    size_t len = dot - start;
    if (len == 0 || len > 63) return false;
    out.push_back(static_cast<uint8_t>(len));
    out.insert(out.end(), n.begin() + static_cast<long>(start), n.begin() + static_cast<long>(dot));
    start = dot + 1;
    if (dot == n.size()) break;
  }
  if (out.size() > 12 + 255) return false;
  out.push_back(0);
  out.push_back(static_cast<uint8_t>(type >> 8));
  out.push_back(static_cast<uint8_t>(type));
  out.push_back(0);
  out.push_back(1);
  return true;
}

DnsAnswer dns_parse_answer(const uint8_t* d, size_t n, uint16_t id, const std::string& name, uint16_t type,
                           InnerAddr* out, uint32_t* ttl_s) {
  if (n < 12 || load_be16(d) != id || (d[2] & 0x80) == 0 || (d[3] & 0x0f) != 0) return DnsAnswer::kFailed;
  if (load_be16(d + 4) != 1) return DnsAnswer::kFailed;
  // The question must be ours.
  std::vector<uint8_t> q;
  if (!dns_build_query(name, type, id, q)) return DnsAnswer::kFailed;
  size_t qlen = q.size() - 12;
  if (n < 12 + qlen) return DnsAnswer::kFailed;
  for (size_t i = 0; i < qlen; ++i) {
    if (tolower(d[12 + i]) != tolower(q[12 + i])) return DnsAnswer::kFailed;
  }
  vindle::dnsmsg::MessageReader reader({d, n});
  while (auto record = reader.nextRecord()) {
    if (record->section != vindle::dnsmsg::Section::answer) break;
    uint16_t rtype = record->type;
    size_t rdlen = record->data.size();
    if ((rtype == 1 && rdlen == 4) || (rtype == 28 && rdlen == 16)) {
      *out = InnerAddr{};
      out->v6 = rtype == 28;
      memcpy(out->bytes, record->data.data(), rdlen);
      *ttl_s = record->ttl;
      return DnsAnswer::kAddress;
    }
  }
  return DnsAnswer::kFailed;
}

}  // namespace vc::vpn
