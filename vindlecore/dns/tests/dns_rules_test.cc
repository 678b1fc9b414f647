#include "dns/dns_rules.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dns/dns_forward.h"
#include "testing/net_helpers.h"

namespace {

using vc::testing::ipv4_word;

std::vector<std::string> patterns(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

TEST(AlwaysRealIp, PatternForms) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "anything.example", true},
      {"*.lan", "printer.lan", true},
      {"*.lan", "lan", true},
      {"+.corp.test", "a.b.corp.test", true},
      {".local", "host.LOCAL", true},
      {"stun.test", "stun.test", true},
      {"stun.test", "x.stun.test", true},
      {"stun.test", "notstun.test", false},
      {"a*b.test", "axb.test", false},
      {"a*b.test", "a*b.test", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vc::always_real_ip_match(patterns({c.pattern}), c.name), c.match) << c.pattern << " / " << c.name;
  EXPECT_FALSE(vc::always_real_ip_match(patterns({}), "x.test"));
  EXPECT_FALSE(vc::always_real_ip_match(patterns({"*"}), ""));
}

TEST(PrivateAnswer, RefusedOnlyForDottedNonLocalNames) {
  struct Case {
    const char* name;
    const char* addr;
    bool refused;
  } cases[] = {
      {"nas.example.com", "192.168.1.10", true},  {"printer.local", "192.168.1.10", false},
      {"printer", "192.168.1.10", false},         {"x.example.com", "10.2.3.4", true},
      {"x.example.com", "100.64.0.1", true},      {"x.example.com", "172.31.0.1", true},
      {"x.example.com", "172.32.0.1", false},     {"x.example.com", "198.19.0.1", true},
      {"x.example.com", "240.0.0.1", true},       {"x.example.com", "93.184.216.34", false},
  };
  for (const auto& c : cases) EXPECT_EQ(vc::dns_private_answer_refused(c.name, ipv4_word(c.addr)), c.refused) << c.name << " " << c.addr;
}

TEST(SvcbRule, EmptyUnlessAllowedOrInvalid) {
  EXPECT_TRUE(vc_dns_svcb_empty(65, 0, "a.test"));
  EXPECT_TRUE(vc_dns_svcb_empty(64, 0, "a.test"));
  EXPECT_FALSE(vc_dns_svcb_empty(65, 1, "a.test"));
  EXPECT_TRUE(vc_dns_svcb_empty(65, 1, "a.INVALID"));
  EXPECT_FALSE(vc_dns_svcb_empty(16, 0, "a.test"));
}

TEST(ResolverTexts, UrlHostAndWireGuardSetting) {
  struct Case {
    const char* url;
    const char* host;  // null: none
  } cases[] = {
      {"https://dns.example/dns-query", "dns.example"}, {"tls://[2001:db8::1]:853", "2001:db8::1"},
      {"quic://9.9.9.9:784", "9.9.9.9"},                {"1.1.1.1", "1.1.1.1"},
      {"https://", nullptr},                            {"tls://[2001:db8::1", nullptr},
  };
  for (const auto& c : cases) {
    char out[256];
    int ok = vc_url_host(c.url, out);
    EXPECT_EQ(ok != 0, c.host != nullptr) << c.url;
    if (ok && c.host != nullptr) {
      EXPECT_STREQ(out, c.host) << c.url;
    }
  }
  vc_target_t t{};
  ASSERT_TRUE(vc_dns_parse_wg_resolver(" dns.example , 10.64.0.1 ,  fd00::1", &t));
  EXPECT_EQ(t.addr_type, VC_ADDR_IPV4);
  EXPECT_STREQ(t.host, "10.64.0.1");
  ASSERT_TRUE(vc_dns_parse_wg_resolver("fd00::1", &t));
  EXPECT_EQ(t.addr_type, VC_ADDR_IPV6);
  EXPECT_FALSE(vc_dns_parse_wg_resolver("dns.example, ", &t));
}

TEST(PlainResolvers, ConfiguredThenSystemThenFallback) {
  struct Case {
    const char* name;
    std::vector<const char*> configured;
    std::vector<std::string> system;
    std::vector<std::string> want;
  } cases[] = {
      {"configured plain ones race", {"10.0.0.1", "https://d.test/q", "10.0.0.2"}, {"192.168.1.1"},
       {"10.0.0.1", "10.0.0.2"}},
      {"encrypted only fails closed", {"tls://d.test"}, {"192.168.1.1"}, {}},
      {"system resolvers before takeover", {}, {"192.168.1.1", "198.18.0.53", "fd00::53"}, {"192.168.1.1", "fd00::53"}},
      {"names are not resolvers", {"dns.example"}, {}, {"1.1.1.1"}},
      {"nothing at all", {}, {}, {"1.1.1.1"}},
  };
  for (const auto& c : cases) {
    std::array<std::string, 4> list{};
    for (size_t i = 0; i < c.configured.size(); ++i) list[i] = c.configured[i];
    EXPECT_EQ(vc::dns_plain_resolvers(list.data(), static_cast<int>(c.configured.size()), c.system), c.want)
        << c.name;
  }
}

std::vector<uint8_t> query_with_opt(uint16_t udp_size) {
  std::vector<uint8_t> q = {0xab, 0xcd, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 1, 3, 'w', 'e', 'b', 4, 't', 'e', 's', 't', 0,
                            0, 16, 0, 1};
  q.insert(q.end(), {0, 0, 41, static_cast<uint8_t>(udp_size >> 8), static_cast<uint8_t>(udp_size), 0, 0, 0, 0, 0, 0});
  return q;
}

TEST(ReplySize, ClientUdpSizeFromEdns) {
  auto q = query_with_opt(4096);
  EXPECT_EQ(vc::dns_client_udp_size(q.data(), q.size()), 4096u);
  q = query_with_opt(100);
  EXPECT_EQ(vc::dns_client_udp_size(q.data(), q.size()), 512u);
  q[11] = 0;  // no additional record
  EXPECT_EQ(vc::dns_client_udp_size(q.data(), q.size()), 512u);
  q = query_with_opt(4096);
  q.resize(q.size() - 4);  // the record runs past the message
  EXPECT_EQ(vc::dns_client_udp_size(q.data(), q.size()), 512u);
}

TEST(ReplySize, TruncatedFormKeepsIdAndQuestion) {
  auto reply = query_with_opt(4096);
  reply[2] = 0x81;
  reply[3] = 0x80;
  reply[7] = 5;  // answers that will not be carried
  reply.resize(3000, 0x55);
  uint8_t out[vc::kDnsTruncatedMax];
  size_t n = vc::dns_truncated_reply(reply.data(), reply.size(), out, sizeof out);
  ASSERT_EQ(n, 26u);
  EXPECT_EQ(out[0], 0xab);
  EXPECT_EQ(out[2], 0x83);  // QR, RD and TC
  EXPECT_EQ(out[5], 1);
  EXPECT_EQ(out[7] | out[9] | out[11], 0);
  EXPECT_EQ(0, memcmp(out + 12, reply.data() + 12, 14));
  reply[12] = 0xC0;  // a question that cannot be read: header only
  EXPECT_EQ(vc::dns_truncated_reply(reply.data(), reply.size(), out, sizeof out), 12u);
  EXPECT_EQ(vc::dns_truncated_reply(reply.data(), 11, out, sizeof out), 0u);
}

TEST(Stun, BindingAnswerCarriesTheXoredAddressAndPort) {
  const uint8_t req[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ASSERT_TRUE(vc::stun_is_binding_request(req, 20));
  EXPECT_FALSE(vc::stun_is_binding_request(req, 21));
  uint8_t addr[4] = {203, 0, 113, 7};
  uint8_t out[64];
  ASSERT_EQ(vc::stun_binding_answer(req, 40000, addr, 4, out, sizeof out), 32u);
  const uint8_t want[32] = {0x01, 0x01, 0x00, 0x0C, 0x21, 0x12, 0xA4, 0x42, 1,    2,    3,    4,    5,    6,    7,    8,
                            9,    10,   11,   12,   0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xBD, 0x52, 0xEA, 0x12, 0xD5, 0x45};
  EXPECT_EQ(0, memcmp(out, want, 32));
  uint8_t addr6[16];
  inet_pton(AF_INET6, "2001:db8::1", addr6);
  ASSERT_EQ(vc::stun_binding_answer(req, 40000, addr6, 16, out, sizeof out), 44u);
  EXPECT_EQ(out[3], 24);  // 8 + 16
  EXPECT_EQ(out[25], 2);
  EXPECT_EQ(out[28 + 15], static_cast<uint8_t>(0x01 ^ 12));  // last byte XOR the transaction id's last byte
}

}  // namespace
