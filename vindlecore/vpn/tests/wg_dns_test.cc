// The in-tunnel lookup's wire helpers: the query, and answers that must be
// refused (wrong id, wrong question, error code, records past the end).
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "vpn/wg_dns_wire.h"

namespace vc::vpn {
namespace {

// An answer to the query: header, the question copied, then records.
std::vector<uint8_t> answer(const std::vector<uint8_t>& query, uint8_t rcode, std::vector<std::vector<uint8_t>> rrs) {
  std::vector<uint8_t> a = query;
  a[2] = 0x81;
  a[3] = static_cast<uint8_t>(0x80 | rcode);
  a[7] = static_cast<uint8_t>(rrs.size());
  for (auto& rr : rrs) a.insert(a.end(), rr.begin(), rr.end());
  return a;
}

std::vector<uint8_t> rr(uint16_t type, std::vector<uint8_t> data, uint32_t ttl = 60) {
  std::vector<uint8_t> r = {0xc0, 0x0c, static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0, 1,
                            static_cast<uint8_t>(ttl >> 24), static_cast<uint8_t>(ttl >> 16),
                            static_cast<uint8_t>(ttl >> 8), static_cast<uint8_t>(ttl), 0,
                            static_cast<uint8_t>(data.size())};
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

TEST(WgDnsWire, QueryEncoding) {
  std::vector<uint8_t> q;
  ASSERT_TRUE(dns_build_query("svc.test.", 1, 0x1234, q));
  const uint8_t want[] = {0x12, 0x34, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 3, 's', 'v', 'c', 4, 't', 'e', 's', 't', 0, 0, 1, 0, 1};
  EXPECT_EQ(q, std::vector<uint8_t>(want, want + sizeof want));
  EXPECT_FALSE(dns_build_query(std::string(64, 'a') + ".test", 1, 1, q));
  EXPECT_FALSE(dns_build_query("a..b", 1, 1, q));
  EXPECT_FALSE(dns_build_query("", 1, 1, q));
}

TEST(WgDnsWire, AnswerTable) {
  std::vector<uint8_t> q;
  ASSERT_TRUE(dns_build_query("svc.test", 1, 0x4242, q));
  auto a_rec = rr(1, {10, 0, 0, 1}, 9999);
  auto cname = rr(5, {3, 'w', 'w', 'w', 0xc0, 0x0c});
  auto aaaa = rr(28, std::vector<uint8_t>(16, 0xfd));
  auto good = answer(q, 0, {a_rec});
  auto wrong_id = good;
  wrong_id[1] ^= 1;
  auto other_name = good;
  other_name[13] = 'x';
  auto upper = good;
  upper[13] = 'S';
  auto truncated = good;
  truncated.resize(truncated.size() - 2);
  auto not_response = good;
  not_response[2] = 0x01;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    DnsAnswer expect;
    uint8_t first_byte;
  };
  const Case cases[] = {
      {"A record", good, DnsAnswer::kAddress, 10},
      {"CNAME then A", answer(q, 0, {cname, a_rec}), DnsAnswer::kAddress, 10},
      {"only AAAA", answer(q, 0, {aaaa}), DnsAnswer::kAddress, 0xfd},
      {"name error", answer(q, 3, {}), DnsAnswer::kFailed, 0},
      {"no records", answer(q, 0, {}), DnsAnswer::kFailed, 0},
      {"wrong id", wrong_id, DnsAnswer::kFailed, 0},
      {"another question", other_name, DnsAnswer::kFailed, 0},
      {"question in other case", upper, DnsAnswer::kAddress, 10},
      {"record past the end", truncated, DnsAnswer::kFailed, 0},
      {"not a response", not_response, DnsAnswer::kFailed, 0},
      {"eleven bytes", std::vector<uint8_t>(good.begin(), good.begin() + 11), DnsAnswer::kFailed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InnerAddr out;
    uint32_t ttl = 0;
    EXPECT_EQ(dns_parse_answer(c.bytes.data(), c.bytes.size(), 0x4242, "svc.test", 1, &out, &ttl), c.expect);
    if (c.expect == DnsAnswer::kAddress) {
      EXPECT_EQ(out.bytes[0], c.first_byte);
    }
  }
}

}  // namespace
}  // namespace vc::vpn
