// The wire side of the in-tunnel name lookups, with no I/O: the query and
// the checks an answer must pass.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace vc::vpn {

struct InnerAddr {
  bool v6 = false;
  uint8_t bytes[16] = {};
};

// Wire helpers (pure). The query: random id, recursion desired, one
// question; false when the name cannot be encoded (empty or long label).
bool dns_build_query(const std::string& name, uint16_t type, uint16_t id, std::vector<uint8_t>& out);
enum class DnsAnswer { kAddress, kFailed };
// Checks id, QR, rcode and the question against the query, then takes the
// first A or AAAA record. ttl_s is the record's TTL.
DnsAnswer dns_parse_answer(const uint8_t* data, size_t n, uint16_t id, const std::string& name, uint16_t type,
                           InnerAddr* out, uint32_t* ttl_s);

}  // namespace vc::vpn
