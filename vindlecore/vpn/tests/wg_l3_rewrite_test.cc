// The passthrough rewrite against full checksum recomputation.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string.h>

#include <vector>

#include "vpn/wg_l3_rewrite.h"

namespace vc::vpn {
namespace {

using Bytes = std::vector<uint8_t>;

uint32_t sum16(const uint8_t* d, size_t n, uint32_t s = 0) {
  for (size_t i = 0; i + 1 < n; i += 2) s += static_cast<uint32_t>(d[i] << 8 | d[i + 1]);
  if (n & 1) s += static_cast<uint32_t>(d[n - 1] << 8);
  return s;
}
uint16_t fold(uint32_t s) {
  while (s >> 16) s = (s & 0xffff) + (s >> 16);
  return static_cast<uint16_t>(s);
}
bool ip_ok(const Bytes& p) { return fold(sum16(p.data(), (p[0] & 15) * 4u)) == 0xffff; }
bool transport_ok(const Bytes& p) {
  size_t hl = (p[0] & 15) * 4u;
  uint32_t s = sum16(p.data() + 12, 8) + p[9] + static_cast<uint32_t>(p.size() - hl);
  return fold(sum16(p.data() + hl, p.size() - hl, s)) == 0xffff;
}
void fill_checksums(Bytes& p) {
  size_t hl = (p[0] & 15) * 4u;
  p[10] = p[11] = 0;
  uint16_t c = static_cast<uint16_t>(~fold(sum16(p.data(), hl)));
  p[10] = static_cast<uint8_t>(c >> 8);
  p[11] = static_cast<uint8_t>(c);
  size_t at = p[9] == 6 ? 16 : 6;
  p[hl + at] = p[hl + at + 1] = 0;
  uint32_t s = sum16(p.data() + 12, 8) + p[9] + static_cast<uint32_t>(p.size() - hl);
  c = static_cast<uint16_t>(~fold(sum16(p.data() + hl, p.size() - hl, s)));
  p[hl + at] = static_cast<uint8_t>(c >> 8);
  p[hl + at + 1] = static_cast<uint8_t>(c);
}

Bytes packet(uint8_t proto, size_t payload, bool syn_mss, bool odd_mss = false) {
  size_t th = proto == 6 ? (syn_mss ? (odd_mss ? 28 : 24) : 20) : 8;
  Bytes p(20 + th + payload, 0);
  p[0] = 0x45;
  p[2] = static_cast<uint8_t>(p.size() >> 8);
  p[3] = static_cast<uint8_t>(p.size());
  p[8] = 64;
  p[9] = proto;
  const uint8_t src[4] = {198, 18, 0, 1}, dst[4] = {93, 184, 216, 34};
  memcpy(&p[12], src, 4);
  memcpy(&p[16], dst, 4);
  for (size_t i = 20 + th; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 7);
  uint8_t* t = &p[20];
  t[0] = 0xc3;
  t[1] = 0x50;
  t[3] = 80;
  if (proto == 6) {
    t[12] = static_cast<uint8_t>((th / 4) << 4);
    if (syn_mss) {
      t[13] = 0x02;
      size_t o = 20;
      if (odd_mss) t[o++] = 1;  // a NOP puts the option at an odd offset
      t[o] = 2;
      t[o + 1] = 4;
      t[o + 2] = 0x05;
      t[o + 3] = 0xb4;  // 1460
    }
  } else {
    t[5] = static_cast<uint8_t>(th + payload);
  }
  fill_checksums(p);
  return p;
}

uint16_t mss_of(const Bytes& p, bool odd) {
  size_t o = 20 + 20 + (odd ? 1 : 0) + 2;
  return static_cast<uint16_t>(p[o] << 8 | p[o + 1]);
}

TEST(WgL3Rewrite, ChecksumsTable) {
  uint32_t inner;
  inet_pton(AF_INET, "10.0.0.2", &inner);
  struct Case {
    const char* name;
    Bytes p;
    L3Side side;
    uint16_t want_mss;  // 0: no MSS to check
    bool odd;
  };
  const Case cases[] = {
      {"TCP SYN, MSS 1460 clamped to 1380", packet(6, 0, true), L3Side::kSource, 1380, false},
      {"TCP SYN, MSS at an odd offset", packet(6, 0, true, true), L3Side::kSource, 1380, true},
      {"TCP data, odd length", packet(6, 333, false), L3Side::kDestination, 0, false},
      {"UDP", packet(17, 100, false), L3Side::kSource, 0, false},
      {"UDP, odd length", packet(17, 7, false), L3Side::kDestination, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes p = c.p;
    ASSERT_TRUE(l3_rewrite(p.data(), p.size(), inner, c.side, 1380));
    EXPECT_EQ(memcmp(&p[c.side == L3Side::kSource ? 12 : 16], &inner, 4), 0);
    EXPECT_TRUE(ip_ok(p));
    EXPECT_TRUE(transport_ok(p));
    if (c.want_mss != 0) {
      EXPECT_EQ(mss_of(p, c.odd), c.want_mss);
    }
  }
  // A smaller MSS stays.
  Bytes small = packet(6, 0, true);
  small[42] = 0x04;
  small[43] = 0x00;
  fill_checksums(small);
  l3_rewrite(small.data(), small.size(), inner, L3Side::kSource, 1380);
  EXPECT_EQ(mss_of(small, false), 1024);
  // No UDP checksum stays none.
  Bytes none = packet(17, 20, false);
  none[26] = none[27] = 0;
  l3_rewrite(none.data(), none.size(), inner, L3Side::kSource, 1380);
  EXPECT_EQ(none[26] | none[27], 0);
  // Not IPv4.
  Bytes v6(40, 0);
  v6[0] = 0x60;
  EXPECT_FALSE(l3_rewrite(v6.data(), v6.size(), inner, L3Side::kSource, 1380));
}

TEST(WgL3Rewrite, FragmentsKeepTheDatagramChecksumValid) {
  uint32_t inner;
  inet_pton(AF_INET, "10.0.0.2", &inner);
  Bytes whole = packet(17, 1000, false);
  // Split the UDP datagram after 512 transport bytes.
  Bytes first(whole.begin(), whole.begin() + 20 + 512);
  Bytes rest(20, 0);
  memcpy(rest.data(), whole.data(), 20);
  rest.insert(rest.end(), whole.begin() + 20 + 512, whole.end());
  first[6] = 0x20;  // more fragments
  rest[6] = 0x00;
  rest[7] = 512 / 8;
  for (Bytes* f : {&first, &rest}) {
    (*f)[2] = static_cast<uint8_t>(f->size() >> 8);
    (*f)[3] = static_cast<uint8_t>(f->size());
    (*f)[10] = (*f)[11] = 0;
    uint16_t c = static_cast<uint16_t>(~fold(sum16(f->data(), 20)));
    (*f)[10] = static_cast<uint8_t>(c >> 8);
    (*f)[11] = static_cast<uint8_t>(c);
  }
  Bytes rest_before = rest;
  ASSERT_TRUE(l3_rewrite(first.data(), first.size(), inner, L3Side::kSource, 1380));
  ASSERT_TRUE(l3_rewrite(rest.data(), rest.size(), inner, L3Side::kSource, 1380));
  EXPECT_TRUE(ip_ok(first));
  EXPECT_TRUE(ip_ok(rest));
  EXPECT_EQ(memcmp(rest.data() + 20, rest_before.data() + 20, rest.size() - 20), 0);  // payload untouched
  // Reassembled, the datagram's checksum holds for the new address.
  Bytes joined(first.begin(), first.end());
  joined.insert(joined.end(), rest.begin() + 20, rest.end());
  joined[2] = static_cast<uint8_t>(joined.size() >> 8);
  joined[3] = static_cast<uint8_t>(joined.size());
  EXPECT_TRUE(transport_ok(joined));
}

}  // namespace
}  // namespace vc::vpn
