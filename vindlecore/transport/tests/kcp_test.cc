// The KCP engine with a fake clock: segmentation, input checks, timers and a
// lossy, reordering in-memory link that must still deliver every byte.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "testing/digest.h"
#include "transport/kcp.h"

namespace {

using vc::testing::sha256;

struct KcpDeleter {
  void operator()(vc_kcp_t* k) const { vc_kcp_release(k); }
};
using KcpPtr = std::unique_ptr<vc_kcp_t, KcpDeleter>;

// Collects every datagram a control block outputs.
struct Wire {
  std::vector<std::string> datagrams;
  static int out(const char* d, int n, vc_kcp_t*, void* user) {
    static_cast<Wire*>(user)->datagrams.emplace_back(d, static_cast<size_t>(n));
    return 0;
  }
};

KcpPtr make(Wire* wire, uint32_t conv = 7) {
  KcpPtr k(vc_kcp_create(conv, wire));
  vc_kcp_set_output(k.get(), &Wire::out);
  return k;
}

std::string segment(uint32_t conv, uint8_t cmd, uint32_t sn, const std::string& payload, uint32_t len_field) {
  std::string s(24, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
  };
  put32(0, conv);
  s[4] = static_cast<char>(cmd);
  s[6] = static_cast<char>(128);
  put32(12, sn);
  put32(20, len_field);
  return s + payload;
}

TEST(Kcp, DefaultsAfterCreate) {
  Wire w;
  KcpPtr k = make(&w, 0x11223344);
  EXPECT_EQ(k->mtu, 1400u);
  EXPECT_EQ(k->mss, 1376u);
  EXPECT_EQ(k->rx_rto, 200);
  EXPECT_EQ(k->rx_minrto, 100);
  EXPECT_EQ(k->snd_wnd, 32u);
  EXPECT_EQ(k->rcv_wnd, 128u);
  EXPECT_EQ(k->interval, 100u);
  EXPECT_EQ(k->dead_link, 20u);
  EXPECT_EQ(k->fastlimit, 5);
  EXPECT_EQ(k->buffer.size(), (1400u + 24) * 3);
  const char conv[4] = {0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(vc_kcp_get_conv(conv), 0x11223344u);
}

TEST(Kcp, MessageModeFragmentsAndStreamModeFillsTheLastSegment) {
  Wire w;
  KcpPtr k = make(&w);
  std::string data(3000, 'a');
  EXPECT_EQ(vc_kcp_send(k.get(), data.data(), 3000), 3000);
  ASSERT_EQ(k->snd_queue.size(), 3u);
  EXPECT_EQ(k->snd_queue[0].frg, 2u);
  EXPECT_EQ(k->snd_queue[1].frg, 1u);
  EXPECT_EQ(k->snd_queue[2].frg, 0u);
  EXPECT_EQ(k->snd_queue[2].data.size(), 3000u - 2 * 1376);

  KcpPtr s = make(&w);
  s->stream = 1;
  EXPECT_EQ(vc_kcp_send(s.get(), data.data(), 100), 100);
  EXPECT_EQ(vc_kcp_send(s.get(), data.data(), 3000), 3000);
  ASSERT_EQ(s->snd_queue.size(), 3u);
  EXPECT_EQ(s->snd_queue[0].data.size(), 1376u);  // 100 + 1276 filled up first
  EXPECT_EQ(s->snd_queue[1].data.size(), 1376u);
  EXPECT_EQ(s->snd_queue[2].data.size(), 3100u - 2 * 1376);
  for (const auto& seg : s->snd_queue) EXPECT_EQ(seg.frg, 0u);
}

TEST(Kcp, MessageOf128SegmentsIsRefused) {
  Wire w;
  KcpPtr k = make(&w);
  std::string big(128 * 1376, 'x');
  EXPECT_EQ(vc_kcp_send(k.get(), big.data(), static_cast<int>(big.size())), -2);
  EXPECT_EQ(vc_kcp_send(k.get(), big.data(), 127 * 1376), 127 * 1376);
  EXPECT_EQ(vc_kcp_send(k.get(), big.data(), -1), -1);
}

TEST(Kcp, InputChecks) {
  Wire w;
  KcpPtr k = make(&w, 7);
  struct Case {
    const char* name;
    std::string datagram;
    int result;
  } cases[] = {
      {"23 bytes", std::string(23, '\0'), -1},
      {"another conversation", segment(8, VC_KCP_CMD_PUSH, 0, "", 0), -1},
      {"length beyond the datagram", segment(7, VC_KCP_CMD_PUSH, 0, "ab", 3), -2},
      {"command 85", segment(7, 85, 0, "", 0), -3},
      {"window tell", segment(7, VC_KCP_CMD_WINS, 0, "", 0), 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vc_kcp_input(k.get(), c.datagram.data(), static_cast<long>(c.datagram.size())), c.result) << c.name;
}

// An acknowledgement echoes the timestamp the peer was sent; a peer may echo
// any number, so the sample can be almost 2^31 ms. Every row ends in the
// largest timeout, with the sums that smooth it in range.
TEST(Kcp, AcknowledgementsWithHugeRoundTripsKeepTheTimeoutInRange) {
  struct Case {
    const char* name;
    uint32_t now;   // when the acknowledgement arrives
    uint32_t echo;  // the timestamp it echoes
    bool second;    // after a first sample of 50 ms
  } cases[] = {
      {"the largest sample", 0x7fffffffu, 0, false},
      {"the largest sample after a small one", 0x7fffffffu, 0, true},
      {"across the clock's wrap", 0x7ffffff0u, 0xfffffff8u, true},
  };
  for (const auto& c : cases) {
    Wire w;
    KcpPtr k = make(&w);
    if (c.second) {
      vc_kcp_update(k.get(), 0);
      std::string ack = segment(7, VC_KCP_CMD_ACK, 0, "", 0);
      vc_kcp_update(k.get(), 50);
      EXPECT_EQ(vc_kcp_input(k.get(), ack.data(), static_cast<long>(ack.size())), 0) << c.name;
      EXPECT_EQ(k->rx_srtt, 50) << c.name;
    }
    vc_kcp_update(k.get(), c.now);
    std::string ack = segment(7, VC_KCP_CMD_ACK, 0, "", 0);
    for (int i = 0; i < 4; ++i) ack[8 + i] = static_cast<char>(c.echo >> (8 * i));
    EXPECT_EQ(vc_kcp_input(k.get(), ack.data(), static_cast<long>(ack.size())), 0) << c.name;
    EXPECT_EQ(k->rx_rto, 60000) << c.name;
    EXPECT_GT(k->rx_srtt, 0) << c.name;
  }
}

TEST(Kcp, MtuAndWindowSettings) {
  Wire w;
  KcpPtr k = make(&w);
  EXPECT_EQ(vc_kcp_set_mtu(k.get(), 49), -1);
  EXPECT_EQ(k->mtu, 1400u);
  EXPECT_EQ(vc_kcp_set_mtu(k.get(), 1322), 0);
  EXPECT_EQ(k->mss, 1298u);
  EXPECT_EQ(vc_kcp_wndsize(k.get(), 0, 64), 0);
  EXPECT_EQ(k->snd_wnd, 32u);
  EXPECT_EQ(k->rcv_wnd, 128u);
  vc_kcp_nodelay(k.get(), 1, 2, -1, -1);
  EXPECT_EQ(k->rx_minrto, 30);
  EXPECT_EQ(k->interval, 10u);
  vc_kcp_set_interval(k.get(), 9000);
  EXPECT_EQ(k->interval, 5000u);
}

// The rto of an unacknowledged segment after each timeout, for both timeout
// growth rules.
TEST(Kcp, TimeoutGrowth) {
  struct Case {
    const char* name;
    int nodelay;
    std::vector<uint32_t> rtos;
  } cases[] = {
      {"normal doubles", 0, {200, 400, 800, 1600}},
      {"nodelay grows by half", 1, {200, 300, 450, 675}},
  };
  for (const auto& c : cases) {
    Wire w;
    KcpPtr k = make(&w);
    vc_kcp_nodelay(k.get(), c.nodelay, 10, 0, 1);
    vc_kcp_send(k.get(), "x", 1);
    uint32_t now = 0;
    vc_kcp_update(k.get(), now);
    ASSERT_EQ(k->snd_buf.size(), 1u) << c.name;
    for (uint32_t expected : c.rtos) {
      EXPECT_EQ(k->snd_buf.front().rto, expected) << c.name;
      now = k->snd_buf.front().resendts;
      vc_kcp_update(k.get(), now);
    }
    EXPECT_EQ(k->xmit, c.rtos.size()) << c.name;
  }
}

TEST(Kcp, ZeroPeerWindowAsksWithGrowingPauses) {
  Wire w;
  KcpPtr k = make(&w);
  vc_kcp_set_interval(k.get(), 10);
  vc_kcp_update(k.get(), 0);
  std::string closed = segment(7, VC_KCP_CMD_WINS, 0, "", 0);
  closed[6] = closed[7] = 0;  // window 0
  vc_kcp_input(k.get(), closed.data(), static_cast<long>(closed.size()));
  std::vector<uint32_t> asks;
  for (uint32_t now = 10; now <= 400000; now += 10) {
    w.datagrams.clear();
    vc_kcp_update(k.get(), now);
    for (const auto& d : w.datagrams)
      for (size_t at = 0; at + 24 <= d.size(); at += 24)
        if (static_cast<uint8_t>(d[at + 4]) == VC_KCP_CMD_WASK) asks.push_back(now);
  }
  ASSERT_GE(asks.size(), 6u);
  EXPECT_EQ(asks[0], 10u + 5000);
  std::vector<uint32_t> gaps;
  for (size_t i = 1; i < asks.size(); ++i) gaps.push_back(asks[i] - asks[i - 1]);
  EXPECT_EQ(gaps[0], 7500u);
  EXPECT_EQ(gaps[1], 11250u);
  EXPECT_EQ(gaps[2], 16880u);  // 16875, next step of the 10 ms update grid
  for (uint32_t g : gaps) EXPECT_LE(g, 120000u + 10);
}

// A peer that floods data segments between two flushes fills the
// acknowledgement list; the conversation then ends instead of growing it.
TEST(Kcp, FullAcknowledgementListEndsTheConversation) {
  Wire w;
  KcpPtr k = make(&w);
  std::string dup = segment(7, VC_KCP_CMD_PUSH, 0, "", 0);
  std::string batch;
  for (int i = 0; i < 1000; ++i) batch += dup;
  int last = 0;
  for (size_t i = 0; i < kKcpMaxAcks / 1000 + 1 && last == 0; ++i)
    last = vc_kcp_input(k.get(), batch.data(), static_cast<long>(batch.size()));
  EXPECT_EQ(last, -1);
  EXPECT_EQ(k->state, kKcpDeadState);
  EXPECT_EQ(vc_kcp_input(k.get(), dup.data(), static_cast<long>(dup.size())), -1);
}

// Two engines over a link that loses 10 % of the datagrams and delays each
// one by a random 5..60 ms (so they overtake each other) carry 10 MiB intact.
TEST(Kcp, TenMebibytesOverALossyReorderingLink) {
  struct Endpoint {
    KcpPtr kcp;
    std::vector<std::string> out;
  };
  struct InFlight {
    uint32_t due;
    int to;
    std::string datagram;
  };
  auto out = [](const char* d, int n, vc_kcp_t*, void* user) {
    static_cast<Endpoint*>(user)->out.emplace_back(d, static_cast<size_t>(n));
    return 0;
  };
  Endpoint ends[2];
  for (auto& e : ends) {
    e.kcp.reset(vc_kcp_create(0x5eed, &e));
    vc_kcp_set_output(e.kcp.get(), out);
    vc_kcp_nodelay(e.kcp.get(), 1, 10, 2, 1);
    vc_kcp_wndsize(e.kcp.get(), 256, 256);
    e.kcp->stream = 1;
  }
  std::mt19937 rng(12345);
  std::string data(10u << 20, '\0');
  for (auto& c : data) c = static_cast<char>(rng());
  std::string received;
  size_t offered = 0;
  std::vector<InFlight> link;
  std::vector<char> buf(1 << 16);
  uint32_t now = 0;
  for (; now < 4000000 && received.size() < data.size(); now += 1) {
    while (offered < data.size() && vc_kcp_waitsnd(ends[0].kcp.get()) < 512) {
      int n = static_cast<int>(std::min<size_t>(8192, data.size() - offered));
      ASSERT_EQ(vc_kcp_send(ends[0].kcp.get(), data.data() + offered, n), n);
      offered += static_cast<size_t>(n);
    }
    for (int i = 0; i < 2; ++i) {
      vc_kcp_update(ends[i].kcp.get(), now);
      for (auto& d : ends[i].out)
        if (rng() % 10 != 0) link.push_back({now + 5 + static_cast<uint32_t>(rng() % 56), 1 - i, std::move(d)});
      ends[i].out.clear();
    }
    for (size_t i = 0; i < link.size();) {
      if (link[i].due <= now) {
        vc_kcp_t* k = ends[link[i].to].kcp.get();
        ASSERT_EQ(vc_kcp_input(k, link[i].datagram.data(), static_cast<long>(link[i].datagram.size())), 0);
        link[i] = std::move(link.back());
        link.pop_back();
      } else {
        ++i;
      }
    }
    int n;
    while ((n = vc_kcp_recv(ends[1].kcp.get(), buf.data(), static_cast<int>(buf.size()))) > 0)
      received.append(buf.data(), static_cast<size_t>(n));
  }
  ASSERT_EQ(received.size(), data.size());
  EXPECT_EQ(sha256(received), sha256(data));
  EXPECT_GT(ends[0].kcp->xmit, 0u);  // the loss was real and mended by retransmission
}

}  // namespace
