// The fake-IP DNS server behind the lwIP binding: a resolver in a network
// namespace asks port 53 of a foreign address through a TUN device and gets
// the very answer the server gives over a plain UDP socket, while the UDP
// relay's catch-all endpoint keeps every other port. The address asked is the
// rig's fake one for loopback, so a query the relay took instead would stay
// on this host.
#include "dns/fakeip_dns_server.h"
#include "lwip_rig.h"
#include "stack_dns.h"

namespace vc::alt::test {
namespace {

// The status and the answer addresses of one dig run, one per line.
const char* kDigSummary =
    " | awk '/status:/ { sub(\",\", \"\", $6); print $6 } $3 == \"IN\" && ($4 == \"A\" || $4 == \"AAAA\") { print $5 }'";

TEST(LwipFakeIPDnsTest, AnswersThroughTheStackAsOverUdp) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  if (!have_program("socat") || !have_program("dig")) GTEST_SKIP() << "socat or dig is not installed";
  UdpEcho echo;  // on this host's loopback; 198.18.0.5 is its fake address
  LwipRig rig("vfdns");
  ASSERT_TRUE(rig.ok());

  auto server = std::make_shared<vindle::dns::FakeIPDNSServer>(rig.bridge().io(), nullptr,
                                                               std::vector<std::shared_ptr<vindle::dns::UpstreamClient>>{},
                                                               vindle::dns::FakeIPServerEvents{});
  server->setAdBlockRuleSet(vindle::dns::AdBlockRuleSet::make({"ads.example"}, {}, "test", std::nullopt));
  std::string why;
  auto udp = vindle::dns::FakeIPUDPListener::bind(rig.bridge().io(), server, "127.0.0.1", 0, &why);
  ASSERT_TRUE(udp) << why;

  auto relay = rig.start_udp_relay(&why);
  ASSERT_TRUE(relay) << why;

  StackDnsServer dns;
  auto error = dns.start(rig.stack(), [server](std::span<const std::uint8_t> query) { return server->handleQuery(query); });
  ASSERT_FALSE(error) << error->text;

  struct Row {
    const char* name;
    const char* question;
    const char* expect_prefix;  // of the lwIP answer
  } rows[] = {
      {"A from the pool", "one.example A", "NOERROR\n198.18."},
      {"AAAA from the pool", "one.example AAAA", "NOERROR\n"},
      {"a second name", "two.example A", "NOERROR\n198.18."},
      {"a blocked name", "x.ads.example A", "NXDOMAIN\n"},
  };
  const std::string dig = "dig +tries=3 +time=3 ";
  for (const auto& row : rows) {
    auto over_udp = lwip::testing::run(dig + "@127.0.0.1 -p " + std::to_string(udp->port()) + " " + row.question +
                                       kDigSummary);
    auto over_stack = rig.bridge().exec(dig + "@198.18.0.5 " + row.question + kDigSummary);
    EXPECT_TRUE(over_stack.output.starts_with(row.expect_prefix)) << row.name << ": " << over_stack.output;
    EXPECT_EQ(over_stack.output, over_udp.output) << row.name;
  }

  // Port 53 of the stack is the server's; the catch-all still relays the rest.
  auto r = rig.bridge().exec("printf ping | socat -T3 - UDP:198.18.0.5:" + std::to_string(echo.port()));
  EXPECT_EQ(r.output, "ping");

  LwipRig::on_relay(*relay, [&] { relay->stop(); });
  dns.stop();
  udp->stop();
}

}  // namespace
}  // namespace vc::alt::test
