#include "tun/tun_io.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <vector>

#include "flow/flow.h"

namespace {

std::vector<uint8_t> echo_request(size_t total) {
  std::vector<uint8_t> p(total, 0);
  p[0] = 0x45;
  p[2] = static_cast<uint8_t>(total >> 8);
  p[3] = static_cast<uint8_t>(total);
  p[8] = 64;
  p[9] = 1;
  const uint8_t src[] = {198, 18, 0, 1}, dst[] = {10, 231, 0, 2};
  memcpy(p.data() + 12, src, 4);
  memcpy(p.data() + 16, dst, 4);
  uint16_t c = vc::inet_checksum(p.data(), 20);
  p[10] = static_cast<uint8_t>(c >> 8);
  p[11] = static_cast<uint8_t>(c);
  p[20] = 8;
  for (size_t i = 28; i < total; ++i) p[i] = static_cast<uint8_t>(i);
  c = vc::inet_checksum(p.data() + 20, total - 20);
  p[22] = static_cast<uint8_t>(c >> 8);
  p[23] = static_cast<uint8_t>(c);
  return p;
}

TEST(IcmpAutoReply, EchoRequestBecomesReplyWithValidChecksums) {
  auto req = echo_request(84);
  uint8_t out[1600];
  ASSERT_EQ(vc::icmp_auto_reply(req.data(), req.size(), out, sizeof out), 84u);
  EXPECT_EQ(0, memcmp(out + 12, req.data() + 16, 4));
  EXPECT_EQ(0, memcmp(out + 16, req.data() + 12, 4));
  EXPECT_EQ(out[20], 0);
  EXPECT_EQ(vc::inet_checksum(out, 20), 0);
  EXPECT_EQ(vc::inet_checksum(out + 20, 64), 0);
  EXPECT_EQ(0, memcmp(out + 28, req.data() + 28, 56));
}

TEST(IcmpAutoReply, LargeAndOtherPacketsGoToTheStack) {
  uint8_t out[1600];
  auto big = echo_request(2000);
  EXPECT_EQ(vc::icmp_auto_reply(big.data(), big.size(), out, sizeof out), 0u);
  auto reply = echo_request(84);
  reply[20] = 0;  // already a reply
  EXPECT_EQ(vc::icmp_auto_reply(reply.data(), reply.size(), out, sizeof out), 0u);
}

TEST(IcmpAutoReply, NodeInformationQueryIsAnswered) {
  std::vector<uint8_t> p(48, 0);
  p[0] = 0x60;
  p[5] = 8;
  p[6] = 58;
  p[7] = 64;
  inet_pton(AF_INET6, "fd00::1", p.data() + 8);
  inet_pton(AF_INET6, "fd00::2", p.data() + 24);
  p[40] = 139;
  uint8_t out[1600];
  ASSERT_EQ(vc::icmp_auto_reply(p.data(), p.size(), out, sizeof out), 48u);
  EXPECT_EQ(out[40], 140);
  EXPECT_EQ(0, memcmp(out + 8, p.data() + 24, 16));
}

// A 9,000-byte datagram goes back whole, with a checksum the receiver accepts.
TEST(UdpPacket, LargeDatagramIsBuiltWhole) {
  vc_ip_endpoint_t from{4, {10, 231, 0, 2}, 9001}, to{4, {198, 18, 0, 1}, 40000};
  std::vector<uint8_t> payload(9000);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> out(65535 + 40);
  size_t n = vc::build_udp_packet(from, to, payload.data(), payload.size(), out.data(), out.size());
  ASSERT_EQ(n, 9028u);
  EXPECT_EQ(vc::inet_checksum(out.data(), 20), 0);
  // Pseudo-header + UDP message sums to zero.
  uint32_t seed = 0;
  for (int i = 12; i < 20; i += 2) seed += static_cast<uint32_t>((out[i] << 8) | out[i + 1]);
  seed += 17 + 9008;
  EXPECT_EQ(vc::inet_checksum(out.data() + 20, 9008, seed), 0);
  EXPECT_EQ(0, memcmp(out.data() + 28, payload.data(), payload.size()));
  vc_ip_endpoint_t v6{6, {}, 53};
  EXPECT_EQ(vc::build_udp_packet(from, v6, payload.data(), 10, out.data(), out.size()), 0u);
}

TEST(TraceSampling, FirstChunkAndPowersOfFour) {
  EXPECT_TRUE(vc_log_sample_due(0, 1000));
  EXPECT_TRUE(vc_log_sample_due(1000, 1000));   // crosses 1 KiB
  EXPECT_FALSE(vc_log_sample_due(2000, 1000));
  EXPECT_TRUE(vc_log_sample_due(4000, 1000));   // crosses 4 KiB
  EXPECT_FALSE(vc_log_sample_due(5000, 1000));
  EXPECT_TRUE(vc_log_sample_due(16000, 1000));  // crosses 16 KiB
}

}  // namespace
