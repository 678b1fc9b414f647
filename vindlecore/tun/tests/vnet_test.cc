// The virtio-net header codec and TCP segmentation offload: segments the
// stack sends, joined into one super-segment, come back byte for byte when
// cut as the kernel cuts them; partial checksums complete to the real ones;
// a device that refuses offloads keeps whole packets.
#include "tun/vnet.h"

#include <arpa/inet.h>
#include <linux/if_tun.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/byte_order.h"
#include "tun/tun_io.h"

namespace {

using vc::store_be16;
using vc::store_be32;

using Packet = std::vector<uint8_t>;

constexpr uint8_t kAck = 0x10, kPsh = 0x08, kFin = 0x01;

// What the kernel does with a checksum the header marks as partial: the
// one's complement sum from csum_start to the end, seeded with what the
// field holds, goes into the field. False when the offsets lie outside.
bool kernel_completes_checksum(Packet& p, const vc::VnetHeader& h) {
  if ((h.flags & vc::kVnetNeedsCsum) == 0) return true;
  size_t start = h.csum_start, field = start + h.csum_offset;
  if (start >= p.size() || field + 2 > p.size()) return false;
  store_be16(p.data() + field, vc::inet_checksum(p.data() + start, p.size() - start));
  return true;
}

struct Seg {
  int version = 4;
  uint32_t seq = 1000;
  uint16_t id = 7;
  uint8_t flags = kAck;
  size_t payload = 1000;
  uint32_t ack = 555;
  uint16_t window = 4096;
  uint16_t src_port = 80;
};

// A TCP segment as the stack sends it: complete IP and TCP checksums.
Packet segment(const Seg& s) {
  size_t ip = s.version == 4 ? 20 : 40;
  Packet p(ip + 20 + s.payload, 0);
  if (s.version == 4) {
    p[0] = 0x45;
    store_be16(p.data() + 2, static_cast<uint16_t>(p.size()));
    store_be16(p.data() + 4, s.id);
    p[8] = 64;
    p[9] = 6;
    inet_pton(AF_INET, "10.233.0.2", p.data() + 12);
    inet_pton(AF_INET, "198.18.0.1", p.data() + 16);
    store_be16(p.data() + 10, vc::inet_checksum(p.data(), 20));
  } else {
    p[0] = 0x60;
    store_be16(p.data() + 4, static_cast<uint16_t>(20 + s.payload));
    p[6] = 6;
    p[7] = 64;
    inet_pton(AF_INET6, "fd00::2", p.data() + 8);
    inet_pton(AF_INET6, "fd00::1", p.data() + 24);
  }
  uint8_t* t = p.data() + ip;
  store_be16(t, s.src_port);
  store_be16(t + 2, 40000);
  store_be32(t + 4, s.seq);
  store_be32(t + 8, s.ack);
  t[12] = 5 << 4;
  t[13] = s.flags;
  store_be16(t + 14, s.window);
  for (size_t i = 0; i < s.payload; ++i) t[20 + i] = static_cast<uint8_t>((s.seq + i) * 31 + 7);
  // Pseudo-header: addresses, protocol, TCP length.
  Packet pseudo(s.version == 4 ? 12 : 40, 0);
  size_t alen = s.version == 4 ? 8 : 32;
  memcpy(pseudo.data(), p.data() + (s.version == 4 ? 12 : 8), alen);
  size_t tcp_len = 20 + s.payload;
  if (s.version == 4) {
    pseudo[9] = 6;
    store_be16(pseudo.data() + 10, static_cast<uint16_t>(tcp_len));
  } else {
    store_be32(pseudo.data() + 32, static_cast<uint32_t>(tcp_len));
    pseudo[39] = 6;
  }
  pseudo.insert(pseudo.end(), t, t + tcp_len);
  store_be16(t + 16, vc::inet_checksum(pseudo.data(), pseudo.size()));
  return p;
}

// The run of segments the stack sends from seq 1000 on: full ones of mss
// bytes, the last of `last` bytes, IPv4 identifiers counting up.
std::vector<Packet> run(int version, size_t mss, size_t full, size_t last, uint8_t last_flags) {
  std::vector<Packet> out;
  uint32_t seq = 1000;
  for (size_t i = 0; i < full + (last > 0 ? 1 : 0); ++i) {
    Seg s;
    s.version = version;
    s.seq = seq;
    s.id = static_cast<uint16_t>(0xfffe + i);  // wraps
    s.payload = i < full ? mss : last;
    s.flags = i + 1 == full + (last > 0 ? 1 : 0) ? last_flags : kAck;
    out.push_back(segment(s));
    seq += static_cast<uint32_t>(s.payload);
  }
  return out;
}

TEST(VnetHeader, LittleEndianFieldsBothWays) {
  vc::VnetHeader h;
  h.flags = vc::kVnetNeedsCsum;
  h.gso_type = vc::kGsoTcpV6;
  h.hdr_len = 60;
  h.gso_size = 15960;
  h.csum_start = 40;
  h.csum_offset = 16;
  uint8_t bytes[vc::kVnetHeaderSize];
  vc::encode_vnet_header(h, bytes);
  const uint8_t want[] = {1, 4, 60, 0, 0x58, 0x3e, 40, 0, 16, 0};
  EXPECT_EQ(0, memcmp(bytes, want, sizeof want));
  vc::VnetHeader back = vc::decode_vnet_header(bytes);
  EXPECT_EQ(back.gso_size, 15960);
  EXPECT_EQ(back.csum_start, 40);
  EXPECT_EQ(back.gso_type, vc::kGsoTcpV6);
}

TEST(VnetOffloads, WhatTheDeviceRefusesFallsBack) {
  struct Case {
    const char* name;
    bool vnet_header;
    bool accept_all;
    bool accept_csum;
    bool checksum, segmentation;
    std::vector<unsigned> asked;
  };
  const unsigned all = TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6;
  for (const Case& c : {
           Case{"everything accepted", true, true, true, true, true, {all}},
           Case{"segmentation refused", true, false, true, true, false, {all, TUN_F_CSUM}},
           Case{"everything refused", true, false, false, false, false, {all, TUN_F_CSUM, 0}},
           Case{"no virtio-net header: nothing asked", false, true, true, false, false, {}},
       }) {
    std::vector<unsigned> asked;
    vc::TunOffloads o = vc::negotiate_offloads(c.vnet_header, [&](unsigned mask) {
      asked.push_back(mask);
      return mask == all ? c.accept_all : mask == TUN_F_CSUM ? c.accept_csum : true;
    });
    EXPECT_EQ(o.vnet_header, c.vnet_header) << c.name;
    EXPECT_EQ(o.checksum, c.checksum) << c.name;
    EXPECT_EQ(o.segmentation, c.segmentation) << c.name;
    EXPECT_EQ(asked, c.asked) << c.name;
  }
}

// Feeds packets to a coalescer as the TUN layer does; returns what would be
// written (each with its header).
struct Written {
  vc::VnetHeader header;
  Packet bytes;
};
std::vector<Written> coalesce(const std::vector<Packet>& packets) {
  vc::TcpCoalescer c;
  std::vector<Written> out;
  auto flush = [&] {
    if (c.empty()) return;
    Written w;
    struct iovec pieces[vc::TcpCoalescer::kMaxPieces + 1];
    size_t length = 0;
    size_t count = c.take(w.header, pieces, length);
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* b = static_cast<const uint8_t*>(pieces[i].iov_base);
      w.bytes.insert(w.bytes.end(), b, b + pieces[i].iov_len);
    }
    EXPECT_EQ(w.bytes.size(), length);
    out.push_back(w);
  };
  for (const Packet& p : packets) {
    if (!c.add(p.data(), p.size())) {
      flush();
      if (!c.add(p.data(), p.size())) {
        out.push_back({vc::VnetHeader{}, p});
        continue;
      }
    }
    if (c.closed()) flush();
  }
  flush();
  return out;
}

// What the kernel makes of a written packet: cut into segments, checksums
// completed.
std::vector<Packet> as_the_kernel_cuts(const Written& w) {
  std::vector<Packet> out;
  if (w.header.gso_type != vc::kGsoNone) {
    EXPECT_TRUE(vc::split_tcp_super_segment(w.bytes.data(), w.bytes.size(), w.header,
                                            [&](const uint8_t* s, size_t n) { out.emplace_back(s, s + n); }));
    return out;
  }
  Packet p = w.bytes;
  EXPECT_TRUE(kernel_completes_checksum(p, w.header));
  out.push_back(p);
  return out;
}

TEST(TcpCoalescer, JoinedSegmentsComeBackByteForByte) {
  struct Case {
    const char* name;
    std::vector<Packet> packets;
    size_t writes;
  };
  std::vector<Packet> other_flow = run(4, 1400, 2, 0, kAck);
  Seg other;
  other.src_port = 81;
  other.seq = 1000 + 2800;
  other.id = 0;
  other_flow.push_back(segment(other));
  std::vector<Packet> gap = run(4, 1400, 3, 0, kAck);
  gap.erase(gap.begin() + 1);
  std::vector<Packet> new_ack = run(4, 1400, 3, 0, kAck);
  new_ack[2] = [] {
    Seg s;
    s.seq = 1000 + 2800;
    s.id = 0;
    s.payload = 1400;
    s.ack = 556;
    return segment(s);
  }();
  Seg bare_ack;
  bare_ack.payload = 0;
  std::vector<Packet> ack_then_data = run(4, 1400, 2, 0, kAck);
  ack_then_data.insert(ack_then_data.begin(), segment(bare_ack));
  for (const Case& c : {
           Case{"three full and a short one with PSH (IPv4)", run(4, 15960, 3, 700, kAck | kPsh), 1},
           Case{"two full, the last with FIN (IPv6)", run(6, 15960, 2, 0, kAck | kFin), 1},
           Case{"a lone segment: no segmentation, checksum left to the kernel", run(4, 1400, 1, 0, kAck), 1},
           Case{"five segments of 15960 bytes exceed 64 KiB", run(4, 15960, 5, 0, kAck), 2},
           Case{"a PSH in the middle closes the first", [] {
                  auto r = run(4, 1400, 2, 0, kAck | kPsh);
                  auto more = run(4, 1400, 4, 0, kAck);
                  r.push_back(more[2]);
                  r.push_back(more[3]);
                  return r;
                }(),
                2},
           Case{"another connection in between", other_flow, 2},
           Case{"a gap in the sequence", gap, 2},
           Case{"a new acknowledgement number", new_ack, 2},
           Case{"a bare ACK goes alone", ack_then_data, 2},
           Case{"seventy small segments fill the pieces of one write", run(4, 100, 70, 0, kAck), 2},
       }) {
    std::vector<Written> written = coalesce(c.packets);
    EXPECT_EQ(written.size(), c.writes) << c.name;
    std::vector<Packet> back;
    for (const Written& w : written) {
      for (Packet& p : as_the_kernel_cuts(w)) back.push_back(std::move(p));
    }
    ASSERT_EQ(back.size(), c.packets.size()) << c.name;
    for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i], c.packets[i]) << c.name << ", packet " << i;
  }
}

TEST(VnetChecksum, PartialChecksumsCompleteToTheRealOnes) {
  struct Case {
    const char* name;
    Seg seg;
  };
  Seg v6;
  v6.version = 6;
  Seg odd;
  odd.payload = 1001;
  Seg empty;
  empty.payload = 0;
  for (const Case& c : {Case{"IPv4", Seg{}}, Case{"IPv6", v6}, Case{"odd length", odd}, Case{"no payload", empty}}) {
    Packet original = segment(c.seg);
    Packet p = original;
    vc::VnetHeader h;
    ASSERT_TRUE(vc::set_partial_tcp_checksum(p.data(), p.size(), h)) << c.name;
    EXPECT_NE(p, original) << c.name;  // the field holds the pseudo-header sum only
    EXPECT_EQ(h.csum_start, c.seg.version == 4 ? 20 : 40) << c.name;
    Packet ours = p;
    EXPECT_TRUE(kernel_completes_checksum(p, h)) << c.name;
    EXPECT_EQ(p, original) << c.name;
    // The engine's own completion (packets leaving past the stack) agrees.
    EXPECT_TRUE(vc::complete_partial_checksum(ours.data(), ours.size(), h)) << c.name;
    EXPECT_EQ(ours, original) << c.name;
    vc::VnetHeader beyond = h;
    beyond.csum_start = static_cast<uint16_t>(ours.size() - 10);  // the field past the end
    EXPECT_FALSE(vc::complete_partial_checksum(ours.data(), ours.size(), beyond)) << c.name;
  }
  Packet udp = segment(Seg{});
  udp[9] = 17;
  vc::VnetHeader h;
  EXPECT_FALSE(vc::set_partial_tcp_checksum(udp.data(), udp.size(), h));
}

TEST(VnetSplit, OnlyTcpSuperSegmentsOfTheirOwnFamilyAreCut) {
  Packet p = segment(Seg{});
  int emitted = 0;
  auto count = [&](const uint8_t*, size_t) { ++emitted; };
  vc::VnetHeader h;
  h.gso_size = 100;
  h.gso_type = vc::kGsoTcpV6;  // an IPv4 packet
  EXPECT_FALSE(vc::split_tcp_super_segment(p.data(), p.size(), h, count));
  h.gso_type = vc::kGsoTcpV4;
  h.gso_size = 0;
  EXPECT_FALSE(vc::split_tcp_super_segment(p.data(), p.size(), h, count));
  Packet cut(p.begin(), p.end() - 1);  // the IP length says one byte more
  h.gso_size = 100;
  EXPECT_FALSE(vc::split_tcp_super_segment(cut.data(), cut.size(), h, count));
  EXPECT_EQ(emitted, 0);
  EXPECT_TRUE(vc::split_tcp_super_segment(p.data(), p.size(), h, count));
  EXPECT_EQ(emitted, 10);
}

}  // namespace
