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

// A refused datagram is answered with "administratively prohibited" from the
// address the client sent to, quoting the datagram's IP and UDP headers and
// the first bytes of its payload, so the client's socket sees the error.
TEST(UdpRefusal, QuotesTheDatagramInAnUnreachable) {
  struct Case {
    const char* name;
    vc_ip_endpoint_t client, dst;
    size_t payload;
    size_t quoted_payload;
  } cases[] = {
      {"ipv4 short", {4, {198, 18, 0, 1}, 40000}, {4, {10, 231, 0, 2}, 5201}, 4, 4},
      {"ipv4 long payload cut", {4, {198, 18, 0, 1}, 40001}, {4, {198, 18, 0, 9}, 53}, 1400, 64},
      {"ipv6", {6, {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 40002},
       {6, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, 9001}, 100, 64},
      {"empty payload", {4, {198, 18, 0, 1}, 40003}, {4, {10, 231, 0, 2}, 7}, 0, 0},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> payload(c.payload);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i + 1);
    uint8_t out[1600];
    size_t n = vc::build_udp_refusal(c.client, c.dst, payload.data(), payload.size(), out, sizeof out);
    bool v4 = c.client.family == 4;
    size_t hl = v4 ? 20 : 40, alen = v4 ? 4 : 16;
    ASSERT_EQ(n, hl + 8 + hl + 8 + c.quoted_payload) << c.name;
    const uint8_t* src = out + (v4 ? 12 : 8);
    const uint8_t* dst = src + alen;
    EXPECT_EQ(0, memcmp(src, c.dst.addr, alen)) << c.name;
    EXPECT_EQ(0, memcmp(dst, c.client.addr, alen)) << c.name;
    const uint8_t* icmp = out + hl;
    if (v4) {
      EXPECT_EQ(out[9], 1) << c.name;
      EXPECT_EQ((out[2] << 8) | out[3], static_cast<int>(n)) << c.name;
      EXPECT_EQ(vc::inet_checksum(out, 20), 0) << c.name;
      EXPECT_EQ(icmp[0], 3) << c.name;   // destination unreachable
      EXPECT_EQ(icmp[1], 13) << c.name;  // administratively prohibited
      EXPECT_EQ(vc::inet_checksum(icmp, n - hl), 0) << c.name;
    } else {
      EXPECT_EQ(out[6], 58) << c.name;
      EXPECT_EQ((out[4] << 8) | out[5], static_cast<int>(n - 40)) << c.name;
      EXPECT_EQ(icmp[0], 1) << c.name;
      EXPECT_EQ(icmp[1], 1) << c.name;
      uint32_t seed = 0;
      for (int i = 8; i < 40; i += 2) seed += static_cast<uint32_t>((out[i] << 8) | out[i + 1]);
      seed += static_cast<uint32_t>(n - 40) + 58;
      EXPECT_EQ(vc::inet_checksum(icmp, n - 40, seed), 0) << c.name;
    }
    // The quoted datagram as the client sent it.
    const uint8_t* q = icmp + 8;
    EXPECT_EQ(0, memcmp(q + (v4 ? 12 : 8), c.client.addr, alen)) << c.name;
    EXPECT_EQ(0, memcmp(q + (v4 ? 16 : 24), c.dst.addr, alen)) << c.name;
    EXPECT_EQ(v4 ? q[9] : q[6], 17) << c.name;
    const uint8_t* u = q + hl;
    EXPECT_EQ((u[0] << 8) | u[1], c.client.port) << c.name;
    EXPECT_EQ((u[2] << 8) | u[3], c.dst.port) << c.name;
    EXPECT_EQ((u[4] << 8) | u[5], static_cast<int>(8 + c.payload)) << c.name;
    if (c.quoted_payload > 0) {
      EXPECT_EQ(0, memcmp(u + 8, payload.data(), c.quoted_payload)) << c.name;
    }
  }
  vc_ip_endpoint_t a{4, {1, 2, 3, 4}, 1}, b{6, {}, 2};
  uint8_t out[200];
  EXPECT_EQ(vc::build_udp_refusal(a, b, nullptr, 0, out, sizeof out), 0u);
  EXPECT_EQ(vc::build_udp_refusal(a, a, nullptr, 0, out, 40), 0u);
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
