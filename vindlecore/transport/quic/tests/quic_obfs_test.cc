// Packet wrappings against vectors computed with an independent BLAKE2b and
// SHA-256 (Python's hashlib), and their size rules.
#include "transport/quic/quic_obfs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/hex.h"

namespace {

using vc::quic::ObfsKind;
using vc::quic::PacketObfs;

using vc::testing::unhex;

std::vector<uint8_t> sample_packet() {
  std::vector<uint8_t> p(40);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 7);
  return p;
}

struct Vector {
  const char* name;
  ObfsKind kind;
  const char* wrapped_hex;
};

TEST(PacketObfs, WrapsToKnownVectorsAndBack) {
  const Vector vectors[] = {
      {"salamander", ObfsKind::kSalamander,
       "0102030405060708a20f74b342dde6a2d3417fd0ef9f32892d429af15e3fd2c3e506c302e304f20842ef9453a2fdc682"},
      {"xplus", ObfsKind::kXPlus,
       "0102030405060708090a0b0c0d0e0f10a6a178c7e6087727cd5f04afa5bbfee33951bda5e8c6227e8e1c4f9fbb67171f4641982706"
       "285707"},
  };
  for (const auto& v : vectors) {
    PacketObfs obfs(v.kind, "vindle-obfs-key");
    std::vector<uint8_t> salt(obfs.overhead());
    for (size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<uint8_t>(i + 1);
    auto packet = sample_packet();
    uint8_t out[PacketObfs::kMaxDatagram];
    size_t n = obfs.wrap(packet.data(), packet.size(), out, salt.data());
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), unhex(v.wrapped_hex)) << v.name;
    size_t back = obfs.unwrap(out, n);
    ASSERT_EQ(back, packet.size()) << v.name;
    EXPECT_EQ(std::vector<uint8_t>(out + obfs.overhead(), out + n), packet) << v.name;
  }
}

TEST(PacketObfs, SizesAndShortDatagrams) {
  struct Case {
    const char* name;
    ObfsKind kind;
    size_t wrapped_1200;
    size_t dropped;   // this length unwraps to nothing
    size_t smallest;  // the shortest that carries a byte
  };
  const Case cases[] = {{"salamander", ObfsKind::kSalamander, 1208, 8, 9}, {"xplus", ObfsKind::kXPlus, 1216, 16, 17}};
  for (const auto& c : cases) {
    PacketObfs obfs(c.kind, "k");
    std::vector<uint8_t> packet(1200, 0xab);
    uint8_t out[PacketObfs::kMaxDatagram];
    EXPECT_EQ(obfs.wrap(packet.data(), packet.size(), out), c.wrapped_1200) << c.name;
    std::vector<uint8_t> shorter(c.dropped, 1);
    EXPECT_EQ(obfs.unwrap(shorter.data(), shorter.size()), 0u) << c.name;
    std::vector<uint8_t> smallest(c.smallest, 1);
    EXPECT_EQ(obfs.unwrap(smallest.data(), smallest.size()), 1u) << c.name;
    std::vector<uint8_t> too_big(PacketObfs::kMaxDatagram, 0);
    EXPECT_EQ(obfs.wrap(too_big.data(), too_big.size(), out), 0u) << c.name;
  }
}

TEST(PacketObfs, KeyIsCutAndEmptyKeyLeavesPacketsAlone) {
  PacketObfs long_key(ObfsKind::kSalamander, std::string(300, 'k'));
  PacketObfs cut_key(ObfsKind::kSalamander, std::string(256, 'k'));
  EXPECT_EQ(long_key.key_length(), 256u);
  uint8_t salt[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  auto packet = sample_packet();
  uint8_t a[PacketObfs::kMaxDatagram], b[PacketObfs::kMaxDatagram];
  size_t na = long_key.wrap(packet.data(), packet.size(), a, salt);
  size_t nb = cut_key.wrap(packet.data(), packet.size(), b, salt);
  EXPECT_EQ(std::vector<uint8_t>(a, a + na), std::vector<uint8_t>(b, b + nb));

  PacketObfs none(ObfsKind::kSalamander, "");
  EXPECT_FALSE(none.active());
  EXPECT_EQ(none.wrap(packet.data(), packet.size(), a), packet.size());
  EXPECT_EQ(std::vector<uint8_t>(a, a + packet.size()), packet);
}

TEST(PacketObfs, WrongKeyDoesNotRestoreThePacket) {
  PacketObfs right(ObfsKind::kSalamander, "right");
  PacketObfs wrong(ObfsKind::kSalamander, "wrong");
  auto packet = sample_packet();
  uint8_t out[PacketObfs::kMaxDatagram];
  size_t n = right.wrap(packet.data(), packet.size(), out);
  ASSERT_EQ(wrong.unwrap(out, n), packet.size());
  EXPECT_NE(std::vector<uint8_t>(out + 8, out + n), packet);
}

}  // namespace
