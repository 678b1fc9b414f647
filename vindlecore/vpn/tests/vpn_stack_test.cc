// The VPN outbounds' stack against a peer played by the test: packets the
// stack emits are kept, the peer's are written by hand with real checksums.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tun/tun_io.h"
#include "common/byte_order.h"
#include "stream/stream.h"
#include "vpn/tunnel_tcp.h"
#include "vpn/vpn_stack.h"

namespace vc::vpn {
namespace {

constexpr uint8_t kOurAddress[4] = {10, 77, 0, 2};
constexpr uint8_t kPeerAddress[4] = {10, 77, 0, 1};
constexpr uint16_t kPeerPort = 8080;


// One TCP segment the stack sent, its IPv4 header taken off.
struct Segment {
  uint16_t local_port = 0;
  uint32_t seq = 0;
  uint32_t ack = 0;
  uint8_t flags = 0;
  size_t payload = 0;
};

struct Peer {
  std::vector<Segment> sent;
  static void output(void* ctx, const uint8_t* packet, size_t length) {
    if (length < 40 || packet[9] != 6) return;
    size_t ip = (packet[0] & 0x0f) * 4;
    const uint8_t* tcp = packet + ip;
    size_t header = (tcp[12] >> 4) * 4;
    Segment s;
    s.local_port = load_be16(tcp);
    s.seq = load_be32(tcp + 4);
    s.ack = load_be32(tcp + 8);
    s.flags = tcp[13];
    s.payload = load_be16(packet + 2) - ip - header;
    static_cast<Peer*>(ctx)->sent.push_back(s);
  }
};

// An IPv4 packet from the peer to the stack.
std::vector<uint8_t> from_peer(uint16_t to_port, uint32_t seq, uint32_t ack, uint8_t flags, uint16_t window,
                               size_t payload) {
  const bool syn = (flags & 0x02) != 0;
  const size_t header = syn ? 24 : 20;  // a SYN carries its MSS
  std::vector<uint8_t> p(20 + header + payload, 0);
  p[0] = 0x45;
  store_be16(&p[2], static_cast<uint16_t>(p.size()));
  p[8] = 64;
  p[9] = 6;
  memcpy(&p[12], kPeerAddress, 4);
  memcpy(&p[16], kOurAddress, 4);
  store_be16(&p[10], inet_checksum(p.data(), 20));
  uint8_t* tcp = &p[20];
  store_be16(tcp, kPeerPort);
  store_be16(tcp + 2, to_port);
  store_be32(tcp + 4, seq);
  store_be32(tcp + 8, ack);
  tcp[12] = static_cast<uint8_t>((header / 4) << 4);
  tcp[13] = flags;
  store_be16(tcp + 14, window);
  if (syn) {
    tcp[20] = 2;
    tcp[21] = 4;
    store_be16(tcp + 22, 1460);
  }
  for (size_t i = 0; i < payload; ++i) tcp[header + i] = static_cast<uint8_t>('a' + i % 26);
  // The checksum over the pseudo-header and the segment.
  std::vector<uint8_t> summed(12 + header + payload);
  memcpy(&summed[0], kPeerAddress, 4);
  memcpy(&summed[4], kOurAddress, 4);
  summed[9] = 6;
  store_be16(&summed[10], static_cast<uint16_t>(header + payload));
  memcpy(&summed[12], tcp, header + payload);
  store_be16(tcp + 16, inet_checksum(summed.data(), summed.size()));
  return p;
}

constexpr uint8_t kAck = 0x10, kSyn = 0x02, kPsh = 0x08, kFin = 0x01, kRst = 0x04;

// A peer that shrinks its window below what is already on the way still
// takes the stack's bare ACKs: their sequence number is kept within the
// window. One numbered past it is dropped by the peer as outside its
// window; after a retransmission time-out (which leaves the stack's next
// sequence number past the segments it must send again) both sides then
// waited on each other's back-off, and a full-duplex transfer stalled.
TEST(VpnStack, BareAcksStayWithinThePeersWindow) {
  Peer peer;
  NetifConfig config;
  memcpy(&config.ipv4, kOurAddress, 4);
  uint8_t mask[4] = {255, 255, 255, 0};
  memcpy(&config.netmask, mask, 4);
  config.mtu = 1420;  // segments of 1,380 bytes
  StackNetif* netif = iface_add(config, &Peer::output, &peer);
  ASSERT_NE(netif, nullptr);
  TcpEvents events;
  StackTcp* tcp = conn_open(netif, kPeerAddress, false, kPeerPort, 0, events, nullptr);
  ASSERT_NE(tcp, nullptr);
  ASSERT_EQ(peer.sent.size(), 1u);
  const Segment syn = peer.sent[0];
  ASSERT_EQ(syn.flags & kSyn, kSyn);
  const uint32_t ours = syn.seq + 1;  // our first data byte
  const uint32_t theirs = 5000;       // the peer's initial sequence number

  // The peer opens a window of two segments.
  auto synack = from_peer(syn.local_port, theirs, ours, kSyn | kAck, 2 * 1380, 0);
  ASSERT_TRUE(iface_input(netif, synack.data(), synack.size()));
  std::vector<uint8_t> data(10000, 'x');
  ASSERT_GT(conn_write(tcp, data.data(), data.size()), 0);
  uint32_t furthest = ours;
  for (const Segment& s : peer.sent)
    if (s.payload > 0) furthest = std::max(furthest, s.seq + static_cast<uint32_t>(s.payload));
  ASSERT_EQ(furthest, ours + 2 * 1380) << "the stack sends what the window allows";

  // Data from the peer that acknowledges none of ours and closes its window.
  peer.sent.clear();
  auto closing = from_peer(syn.local_port, theirs + 1, ours, kAck | kPsh, 0, 100);
  ASSERT_TRUE(iface_input(netif, closing.data(), closing.size()));
  // The stack acknowledges it at once or on its next timer.
  for (int i = 0; i < 40 && peer.sent.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    run_timeouts();
  }
  ASSERT_FALSE(peer.sent.empty());
  const Segment& ack = peer.sent.back();
  EXPECT_EQ(ack.payload, 0u);
  EXPECT_EQ(ack.ack, theirs + 1 + 100);
  // RCV.NXT + RCV.WND is the peer's whole window: with none left, the only
  // acceptable number is the first byte it still waits for.
  EXPECT_EQ(ack.seq, ours);

  conn_close(tcp);
  iface_remove(netif);
}


// The TCP side the VPN connections share, against the scripted peer: what
// it holds back until the handshake is through, and how the peer's end and
// a reset reach the owner.
TEST(TunnelTcp, HandshakeEndOfSendingAndFailures) {
  enum class Then { kNothing, kDataAndFin, kReset };
  struct Row {
    const char* name;
    bool shut_early;  // the end of sending asked for before the handshake
    Then then;
    std::vector<ssize_t> reads;  // what read() gives after the peer's move
  };
  const Row rows[] = {
      {"connected, nothing to read", false, Then::kNothing, {0}},
      {"an early end of sending leaves once connected", true, Then::kNothing, {0}},
      {"bytes then the peer's end", false, Then::kDataAndFin, {10, VC_IO_FAILED}},
      {"a reset fails the connection", false, Then::kReset, {VC_IO_FAILED}},
  };
  for (const auto& r : rows) {
    Peer peer;
    NetifConfig config;
    memcpy(&config.ipv4, kOurAddress, 4);
    uint8_t mask[4] = {255, 255, 255, 0};
    memcpy(&config.netmask, mask, 4);
    StackNetif* netif = iface_add(config, &Peer::output, &peer);
    ASSERT_NE(netif, nullptr) << r.name;
    InnerAddr addr;
    memcpy(addr.bytes, kPeerAddress, 4);
    bool event = false;
    {
      TunnelTcp tcp;
      ASSERT_TRUE(tcp.open(netif, addr, kPeerPort, 0, "[TEST]", &event)) << r.name;
      ASSERT_EQ(peer.sent.size(), 1u) << r.name;
      const Segment syn = peer.sent[0];
      const uint8_t byte = 'x';
      EXPECT_FALSE(tcp.connected()) << r.name;
      EXPECT_EQ(tcp.write(&byte, 1), 0) << r.name << ": nothing is taken before the handshake";
      if (r.shut_early) tcp.shutdown_write();
      const uint32_t ours = syn.seq + 1, theirs = 7000;
      auto synack = from_peer(syn.local_port, theirs, ours, kSyn | kAck, 65535, 0);
      ASSERT_TRUE(iface_input(netif, synack.data(), synack.size())) << r.name;
      EXPECT_TRUE(tcp.connected()) << r.name;
      EXPECT_TRUE(event) << r.name;
      bool fin_sent = false;
      for (const Segment& s : peer.sent) fin_sent = fin_sent || (s.flags & kFin) != 0;
      EXPECT_EQ(fin_sent, r.shut_early) << r.name;
      event = false;
      if (r.then == Then::kDataAndFin) {
        auto data = from_peer(syn.local_port, theirs + 1, ours, kAck | kPsh | kFin, 65535, 10);
        ASSERT_TRUE(iface_input(netif, data.data(), data.size())) << r.name;
      } else if (r.then == Then::kReset) {
        auto rst = from_peer(syn.local_port, theirs + 1, ours, kRst | kAck, 0, 0);
        iface_input(netif, rst.data(), rst.size());
        EXPECT_TRUE(tcp.errored()) << r.name;
        EXPECT_FALSE(tcp.exists()) << r.name;
      }
      EXPECT_EQ(event, r.then != Then::kNothing) << r.name;
      uint8_t buffer[64];
      for (size_t i = 0; i < r.reads.size(); ++i)
        EXPECT_EQ(tcp.read(buffer, sizeof buffer, false), r.reads[i]) << r.name << " read " << i;
      if (r.then == Then::kReset) {
        EXPECT_EQ(tcp.read_left(buffer, sizeof buffer), VC_IO_FAILED) << r.name;
        EXPECT_EQ(tcp.write(&byte, 1), 0) << r.name;
      }
    }
    iface_remove(netif);
  }
}

}  // namespace
}  // namespace vc::vpn
