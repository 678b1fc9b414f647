#include <gtest/gtest.h>

#include "dns/dns_upstream.h"
#include "dns/doh_client.h"

namespace vindle::dns {
namespace {

struct Row {
  const char* text;
  std::optional<HostPort> expect;
};

TEST(DnsUpstream, DoTParserTable) {
  const Row rows[] = {
      {"tls://192.0.2.1:8853/dns-query", HostPort{"192.0.2.1", 8853}},
      {"TLS://1.1.1.1", HostPort{"1.1.1.1", 853}},
      {"dot://[2001:db8::1]:853", HostPort{"2001:db8::1", 853}},
      {"2001:db8::1", HostPort{"2001:db8::1", 853}},
      {"tls://dot://192.0.2.1", HostPort{"192.0.2.1", 853}},
      {"dot://tls://192.0.2.1", HostPort{"tls", 853}},
      {"192.0.2.1:99999", HostPort{"192.0.2.1", 853}},
      {"192.0.2.1:", HostPort{"192.0.2.1", 853}},
      {"[::1]x", HostPort{"::1", 853}},
      {"tls://Dns.Example:0", HostPort{"Dns.Example", 0}},
      {"[::1", std::nullopt},
      {"tls://:853", std::nullopt},
      {"tls://", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(parseDoTUpstream(row.text), row.expect) << row.text;
}

TEST(DnsUpstream, DoHServerNameFromTheFragment) {
  struct Case {
    const char* fragment;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"sni=doh.test", "doh.test"},
      {"server-name=A.test&sni=b.test", "a.test"},
      {"sni=b.test&server-name=a.test", "a.test"},
      {"&&sni=%44oh.test&", "doh.test"},
      {" SNI = c.test ", "c.test"},
      {"sni=a.test&sni=b.test", "b.test"},
      {"sni=&x&=y&sni", std::nullopt},
      {"other=1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(DoHClient::serverNameFromFragment(c.fragment), c.name) << c.fragment;
}

TEST(DnsUpstream, DoQParserTable) {
  const Row rows[] = {
      {"quic://192.0.2.1", HostPort{"192.0.2.1", 853}},
      {"DOQ://192.0.2.1:784", HostPort{"192.0.2.1", 784}},
      {"quic://[2001:db8::1]:8853/", HostPort{"2001:db8::1", 8853}},
      {"quic://doq://192.0.2.1", HostPort{"192.0.2.1", 853}},
      {"doq://quic://192.0.2.1", HostPort{"quic", 853}},
  };
  for (const auto& row : rows) EXPECT_EQ(parseDoQUpstream(row.text), row.expect) << row.text;
}

TEST(DnsUpstream, PlainParserTable) {
  const Row rows[] = {
      {"1.0.0.1", HostPort{"1.0.0.1", 53}},
      {"127.0.0.1:5353", HostPort{"127.0.0.1", 5353}},
      {"2001:db8::1", HostPort{"2001:db8::1", 53}},
      {"[::1]:5353", HostPort{"::1", 5353}},
      {"dns.example", std::nullopt},
      {"127.0.0.1:0", std::nullopt},
      {"127.0.0.1:70000", std::nullopt},
      {"[::1]", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(parsePlainUpstream(row.text), row.expect) << row.text;
}

}  // namespace
}  // namespace vindle::dns
