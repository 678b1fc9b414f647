// The shared target-address codec in each protocol's wire form.
#include "common/target_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "stream/stream.h"

namespace {

using vc::AddressForm;
using vc::kSocksAddress;
using vc::kVmessAddress;

std::string wire(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

vc_target_t target(const char* host, uint16_t port) {
  vc_target_t t{};
  EXPECT_TRUE(vc::make_target(host, port, false, t)) << host;
  return t;
}

struct Row {
  const char* name;
  AddressForm form;
  const char* host;
  uint16_t port;
  std::string bytes;
};

const Row kRows[] = {
    {"SOCKS5/Trojan/Shadowsocks IPv4", kSocksAddress, "1.2.3.4", 80, std::string("\x01\x01\x02\x03\x04\x00\x50", 7)},
    {"SOCKS5/Trojan/Shadowsocks IPv6", kSocksAddress, "2001:db8::1", 443,
     std::string("\x04\x20\x01\x0d\xb8\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x01\xbb", 19)},
    {"SOCKS5/Trojan/Shadowsocks name", kSocksAddress, "example.com", 8080, std::string("\x03\x0b" "example.com" "\x1f\x90", 15)},
    {"VMess/VLESS/Mux.Cool IPv4", kVmessAddress, "1.2.3.4", 80, std::string("\x00\x50\x01\x01\x02\x03\x04", 7)},
    {"VMess/VLESS/Mux.Cool IPv6", kVmessAddress, "::1", 53,
     std::string("\x00\x35\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01", 19)},
    {"VMess/VLESS/Mux.Cool name", kVmessAddress, "example.com", 443, std::string("\x01\xbb\x02\x0b" "example.com", 15)},
};

TEST(TargetCodec, EachFormWritesAndReadsItsOwnNumbering) {
  for (const Row& r : kRows) {
    vc_target_t t = target(r.host, r.port);
    uint8_t out[vc::kMaxAddressBytes];
    size_t n = vc::encode_target(r.form, t, out);
    EXPECT_EQ(wire(out, n), r.bytes) << r.name;

    const auto* in = reinterpret_cast<const uint8_t*>(r.bytes.data());
    EXPECT_EQ(vc::address_size(r.form, in, r.bytes.size()), static_cast<ssize_t>(r.bytes.size())) << r.name;
    vc::WireAddress a;
    ASSERT_EQ(vc::decode_address(r.form, in, r.bytes.size(), a), static_cast<ssize_t>(r.bytes.size())) << r.name;
    vc_target_t back{};
    ASSERT_TRUE(vc::target_from_address(a, false, back)) << r.name;
    EXPECT_EQ(back.addr_type, t.addr_type) << r.name;
    EXPECT_EQ(back.port, r.port) << r.name;
    EXPECT_EQ(std::string(back.host), std::string(t.host)) << r.name;
    EXPECT_EQ(wire(back.addr, sizeof back.addr), wire(t.addr, sizeof t.addr)) << r.name;

    // Every input one byte (or more) short of the address waits for more.
    for (size_t cut = 0; cut < r.bytes.size(); ++cut)
      EXPECT_EQ(vc::decode_address(r.form, in, cut, a), 0) << r.name << " cut at " << cut;
  }
}

TEST(TargetCodec, TheFormsDoNotShareTypeNumbers) {
  // A SOCKS-form name (3) is an IPv6 address in the VMess form, and the
  // VMess-form name (2) is no SOCKS type at all.
  const uint8_t socks_name[] = {3, 1, 'a', 0, 80};
  EXPECT_EQ(vc::address_size(kSocksAddress, socks_name, sizeof socks_name), 5);
  const uint8_t vmess_name[] = {0, 80, 2, 1, 'a'};
  EXPECT_EQ(vc::address_size(kVmessAddress, vmess_name, sizeof vmess_name), 5);
  EXPECT_EQ(vc::address_size(kSocksAddress, vmess_name + 2, 3), -1);
  for (uint8_t type : {0, 2, 5, 255}) {
    const uint8_t in[] = {type, 0, 0, 0, 0, 0, 0};
    vc::WireAddress a;
    EXPECT_EQ(vc::decode_address(kSocksAddress, in, sizeof in, a), -1) << int(type);
  }
  for (uint8_t type : {0, 4, 255}) {
    const uint8_t in[] = {0, 80, type, 0, 0, 0, 0};
    EXPECT_EQ(vc::address_size(kVmessAddress, in, sizeof in), -1) << int(type);
  }
}

TEST(TargetCodec, NamesOfOneTo255BytesAreSentAndLongerOnesRefused) {
  struct Case {
    const char* name;
    size_t length;
    bool sent;
  } cases[] = {{"empty", 0, false}, {"one byte", 1, true}, {"255 bytes", 255, true}, {"256 bytes", 256, false}};
  for (const Case& c : cases) {
    for (AddressForm form : {kSocksAddress, kVmessAddress}) {
      vc_target_t t{};
      t.addr_type = VC_ADDR_DOMAIN;
      t.port = 443;
      memset(t.addr, 'a', c.length);  // 256 bytes fill the record with no end
      uint8_t out[vc::kMaxAddressBytes];
      size_t n = vc::encode_target(form, t, out);
      EXPECT_EQ(n != 0, c.sent) << c.name;
      if (!c.sent) continue;
      EXPECT_EQ(n, c.length + 4) << c.name;
      vc::WireAddress a;
      ASSERT_EQ(vc::decode_address(form, out, n, a), static_cast<ssize_t>(n)) << c.name;
      EXPECT_EQ(a.length, c.length) << c.name;
      EXPECT_EQ(a.port, 443) << c.name;
    }
  }
  std::string long_name(256, 'b');
  uint8_t out[vc::kMaxAddressBytes + 1];
  EXPECT_EQ(vc::encode_address(kSocksAddress, vc::AddressKind::domain,
                               reinterpret_cast<const uint8_t*>(long_name.data()), long_name.size(), 1, out),
            0u);
  // An address of the wrong length for its kind is not written either.
  EXPECT_EQ(vc::encode_address(kSocksAddress, vc::AddressKind::ipv4, out, 16, 1, out), 0u);
}

TEST(TargetCodec, AnEmptyNameOnTheWireMakesNoTarget) {
  const uint8_t in[] = {3, 0, 0, 80};
  vc::WireAddress a;
  ASSERT_EQ(vc::decode_address(kSocksAddress, in, sizeof in, a), 4);
  vc_target_t t{};
  EXPECT_FALSE(vc::target_from_address(a, false, t));
}

}  // namespace
