#include "dns/fakeip.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/process_services.h"
#include "testing/net_helpers.h"
#include "vindlecore/vindlecore.h"

namespace {

std::string text(uint32_t addr) {
  char b[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &addr, b, sizeof b);
  return b;
}

using vc::testing::ipv4_word;

class FakeIpPool : public ::testing::Test {
 protected:
  void SetUp() override { vc::fakeip_reset(pool_.get()); }
  void TearDown() override { vc::fakeip_reset(pool_.get()); }
  std::unique_ptr<vc::FakeIpShared, vc::ServiceDeleter> pool_ = vc::make_fake_ips();
};

TEST_F(FakeIpPool, NamesGetConsecutiveAddressesAndKeepThem) {
  EXPECT_EQ(text(vc::fakeip_assign(pool_.get(), "web.test")), "198.18.1.1");
  EXPECT_EQ(text(vc::fakeip_assign(pool_.get(), "web.test")), "198.18.1.1");
  EXPECT_EQ(text(vc::fakeip_assign(pool_.get(), "other.test")), "198.18.1.2");
  EXPECT_EQ(text(vc::fakeip_assign(pool_.get(), "Web.test")), "198.18.1.3");  // stored exactly as queried
  EXPECT_STREQ(vc::fakeip_lookup(pool_.get(), ipv4_word("198.18.1.2")), "other.test");
  EXPECT_EQ(vc::fakeip_assign(pool_.get(), ""), 0u);
  EXPECT_EQ(vc::fakeip_assign(pool_.get(), nullptr), 0u);
}

TEST_F(FakeIpPool, SkipsNetworkAndBroadcastOctets) {
  for (int i = 0; i < 254; ++i) vc::fakeip_assign(pool_.get(), ("n" + std::to_string(i)).c_str());
  EXPECT_EQ(text(vc::fakeip_assign(pool_.get(), "after")), "198.18.2.1");
}

TEST_F(FakeIpPool, UnknownAndOwnAddressesAreFakeButNotPooled) {
  vc::fakeip_assign(pool_.get(), "a.test");
  EXPECT_EQ(vc::fakeip_lookup(pool_.get(), ipv4_word("198.18.0.1")), nullptr);
  EXPECT_EQ(vc::fakeip_lookup(pool_.get(), ipv4_word("198.19.7.7")), nullptr);
  EXPECT_TRUE(vc_fakeip_is_fake(ipv4_word("198.18.0.1")));
  EXPECT_TRUE(vc_fakeip_is_fake(ipv4_word("198.19.255.255")));
  EXPECT_FALSE(vc_fakeip_is_fake(ipv4_word("198.20.0.1")));
  EXPECT_FALSE(vc_fakeip_is_fake(ipv4_word("10.0.0.1")));
}

// A full pool evicts its least recently used name and the new name takes
// over that name's address; the counter stays where it was.
TEST_F(FakeIpPool, EvictionHandsOverTheLeastRecentAddress) {
  std::vector<uint32_t> given;
  for (size_t i = 0; i < vc::kFakeIpEntries; ++i) given.push_back(vc::fakeip_assign(pool_.get(), ("n" + std::to_string(i)).c_str()));
  EXPECT_EQ(text(given.back()), "198.18.33.64");
  vc::fakeip_lookup(pool_.get(), given[0]);  // n0 becomes most recent; n1 is now the oldest
  EXPECT_EQ(vc::fakeip_assign(pool_.get(), "newcomer.test"), given[1]);
  EXPECT_STREQ(vc::fakeip_lookup(pool_.get(), given[1]), "newcomer.test");
  EXPECT_STREQ(vc::fakeip_lookup(pool_.get(), given[0]), "n0");
  EXPECT_EQ(vc::fakeip_assign(pool_.get(), "n1"), given[2]);  // n2 was the oldest now: n1 comes back on its address
  EXPECT_STREQ(vc::fakeip_lookup(pool_.get(), given[2]), "n1");
  EXPECT_EQ(vc::fakeip_assign(pool_.get(), "newcomer.test"), given[1]);
}

// Engines made in one services object hand out one pool; an engine made in
// other services, or on its own, has a pool of its own.
TEST(FakeIpServices, EnginesShareThePoolOfTheirServicesOnly) {
  vc_services_t* services = vc_services_new();
  vc_engine_t* first = vc_engine_new_in(services);
  vc_engine_t* second = vc_engine_new_in(services);
  vc_engine_t* apart = vc_engine_new();
  uint32_t given = vc::fakeip_assign(vc::fake_ips_of(first), "shared.test");
  EXPECT_EQ(vc::fakeip_assign(vc::fake_ips_of(second), "shared.test"), given);
  EXPECT_STREQ(vc::fakeip_lookup(vc::fake_ips_of(second), given), "shared.test");
  EXPECT_EQ(vc::fakeip_lookup(vc::fake_ips_of(apart), given), nullptr);
  EXPECT_EQ(vc::fakeip_assign(vc::fake_ips_of(apart), "other.test"), given) << "its own pool starts at the first address";
  EXPECT_STREQ(vc::fakeip_lookup(vc::fake_ips_of(first), given), "shared.test");
  EXPECT_EQ(vc::fakeip_assign(vc::fake_ips_of(nullptr), "none.test"), 0u);
  EXPECT_EQ(vc::fakeip_lookup(vc::fake_ips_of(nullptr), given), nullptr);
  vc_services_free(services);  // the engines keep what they were made in
  EXPECT_STREQ(vc::fakeip_lookup(vc::fake_ips_of(second), given), "shared.test");
  for (vc_engine_t* e : {first, second, apart}) vc_engine_free(e);
}

TEST(FakeIpAaaa, RoundTripsAndMappedForm) {
  uint8_t v6[16];
  vc_fakeip_to_ipv6(ipv4_word("198.19.1.2"), v6);
  char t[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, v6, t, sizeof t);
  EXPECT_STREQ(t, "::ffff:0:c612:1:102");
  uint32_t back = 0;
  ASSERT_TRUE(vc_fakeip_from_ipv6(v6, &back));
  EXPECT_EQ(text(back), "198.19.1.2");
  inet_pton(AF_INET6, "::ffff:10.0.0.1", v6);
  ASSERT_TRUE(vc_fakeip_from_ipv6(v6, &back));
  EXPECT_EQ(text(back), "10.0.0.1");
  inet_pton(AF_INET6, "2001:db8::1", v6);
  EXPECT_FALSE(vc_fakeip_from_ipv6(v6, &back));
}

std::vector<uint8_t> query(const std::vector<std::string>& labels, uint16_t type, uint16_t qdcount = 1) {
  std::vector<uint8_t> q = {0x12, 0x34, 0x01, 0x00, static_cast<uint8_t>(qdcount >> 8), static_cast<uint8_t>(qdcount),
                            0, 0, 0, 0, 0, 0};
  for (const auto& l : labels) {
    q.push_back(static_cast<uint8_t>(l.size()));
    q.insert(q.end(), l.begin(), l.end());
  }
  q.insert(q.end(), {0, static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0, 1});
  return q;
}

TEST(DnsQuery, ParsesOneQuestion) {
  auto q = query({"web", "test"}, 28);
  char name[256];
  uint16_t type = 0;
  ASSERT_TRUE(vc_dns_parse_query(q.data(), static_cast<uint16_t>(q.size()), name, sizeof name, &type));
  EXPECT_STREQ(name, "web.test");
  EXPECT_EQ(type, 28);
}

TEST(DnsQuery, RefusesMalformedQuestions) {
  struct Case {
    const char* name;
    std::vector<uint8_t> message;
  };
  auto compressed = query({"web"}, 1);
  compressed[12] = 0xC0;
  auto truncated = query({"web", "test"}, 1);
  truncated.resize(truncated.size() - 3);
  std::vector<Case> cases = {
      {"two questions", query({"a", "b"}, 1, 2)},
      {"compression pointer", compressed},
      {"64-byte label", query({std::string(64, 'x')}, 1)},
      {"no type and class", truncated},
      {"short header", {0, 1, 2}},
  };
  for (const auto& c : cases) {
    char name[256];
    uint16_t type = 0;
    EXPECT_FALSE(vc_dns_parse_query(c.message.data(), static_cast<uint16_t>(c.message.size()), name, sizeof name, &type))
        << c.name;
  }
  // The longest name there is (253 characters, 255 bytes on the wire) fits a
  // 254-byte buffer and not a 253-byte one; a character more is no name.
  std::vector<std::string> labels(3, std::string(63, 'a'));
  labels.push_back(std::string(61, 'a'));  // 3*63 + 61 + 3 dots = 253
  auto longest = query(labels, 1);
  char name[256];
  EXPECT_TRUE(vc_dns_parse_query(longest.data(), static_cast<uint16_t>(longest.size()), name, 254, nullptr));
  EXPECT_EQ(strlen(name), 253u);
  EXPECT_FALSE(vc_dns_parse_query(longest.data(), static_cast<uint16_t>(longest.size()), name, 253, nullptr));
  labels.back() += 'a';  // 254 characters: 256 bytes on the wire
  auto over = query(labels, 1);
  EXPECT_FALSE(vc_dns_parse_query(over.data(), static_cast<uint16_t>(over.size()), name, sizeof name, nullptr));
}

TEST(DnsAnswer, AAnswerDropsTrailingRecordsAndEchoesTheQuestion) {
  auto q = query({"web", "test"}, 1);
  size_t question_end = q.size();
  q.insert(q.end(), {0, 0, 41, 0x10, 0, 0, 0, 0, 0, 0, 0});  // EDNS record
  q[11] = 1;
  uint8_t out[600];
  size_t n = 0;
  ASSERT_TRUE(vc_dns_answer_a(q.data(), q.size(), ipv4_word("198.18.1.1"), out, &n));
  ASSERT_EQ(n, question_end + 16);
  EXPECT_EQ(out[0], 0x12);
  EXPECT_EQ(out[2], 0x81);
  EXPECT_EQ(out[3], 0x80);
  EXPECT_EQ(out[7], 1);
  EXPECT_EQ(out[11], 0);  // additional count
  EXPECT_EQ(0, memcmp(out + 12, q.data() + 12, question_end - 12));
  const uint8_t rr[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 198, 18, 1, 1};
  EXPECT_EQ(0, memcmp(out + question_end, rr, sizeof rr));
}

TEST(DnsAnswer, EmptyAnswerAndSizeLimit) {
  auto q = query({"web", "test"}, 28);
  uint8_t out[600];
  size_t n = 0;
  ASSERT_TRUE(vc_dns_answer_empty(q.data(), q.size(), out, &n));
  EXPECT_EQ(n, q.size());
  EXPECT_EQ(out[3] & 0x0F, 0);  // NOERROR
  EXPECT_EQ(out[7], 0);
  std::vector<uint8_t> big = query({"web", "test"}, 1);
  big.resize(501, 0);
  EXPECT_FALSE(vc_dns_answer_a(big.data(), big.size(), ipv4_word("198.18.1.1"), out, &n));
  EXPECT_FALSE(vc_dns_answer_empty(big.data(), big.size(), out, &n));
}

}  // namespace
