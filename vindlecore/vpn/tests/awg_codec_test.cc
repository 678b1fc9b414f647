// The disguise codec between two engine instances: golden layouts, the
// receive filter's mac1 check, and full handshakes plus data through it.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "common/byte_order.h"
#include "vpn/awg_codec.h"
#include "vpn/wireguard/wg_crypto.h"
#include "vpn/wireguard/wg_tunnel.h"

namespace vc::vpn {
namespace {

using Datagrams = std::vector<std::string>;

void collect(void* ctx, const uint8_t* d, size_t n) {
  static_cast<Datagrams*>(ctx)->emplace_back(reinterpret_cast<const char*>(d), n);
}

struct Side {
  uint8_t priv[32], pub[32];
  Side() {
    wg::random_bytes(priv, 32);
    wg::x25519_base(pub, priv);
  }
};

vc_outbound_t awg_outbound(uint16_t jc, uint16_t jmin, uint16_t jmax, const uint16_t s[4], const uint32_t hmin[4],
                           const uint32_t hmax[4]) {
  vc_outbound_t o{};
  o.awg_enabled = 1;
  o.awg_jc = jc;
  o.awg_jmin = jmin;
  o.awg_jmax = jmax;
  o.awg_s1 = s[0];
  o.awg_s2 = s[1];
  o.awg_s3 = s[2];
  o.awg_s4 = s[3];
  for (int i = 0; i < 4; ++i) {
    o.awg_h_min[i] = hmin[i];
    o.awg_h_max[i] = hmax[i];
  }
  return o;
}

uint32_t le32(const std::string& s, size_t off) { return load_le32(reinterpret_cast<const uint8_t*>(s.data()) + off); }

// A client whose codec puts 10 bytes before its initiation and fixed headers
// 5, 2, 3, 4, its tunnel, and the first initiation formatted into buf.
struct PrefixedInitiation {
  PrefixedInitiation() {
    const uint16_t s[4] = {10, 0, 0, 0};
    const uint32_t hmin[4] = {5, 2, 3, 4}, hmax[4] = {5, 2, 3, 4};
    codec.configure(awg_outbound(0, 0, 0, s, hmin, hmax), client.priv, server.pub);
    t.set_header_picker(&AwgCodec::pick, &codec);
    r = t.format_handshake_initiation(buf.data(), buf.size(), true);
  }
  Side client, server;
  AwgCodec codec;
  wg::Tunnel t{client.priv, server.pub, nullptr, 0, 0};
  std::vector<uint8_t> buf = std::vector<uint8_t>(65600);
  wg::Result r{};
};

TEST(AwgCodec, GoldenInitiationLayout) {
  PrefixedInitiation c;
  ASSERT_EQ(c.r.size, 148u);
  Datagrams out;
  ASSERT_TRUE(c.codec.encode(c.buf.data(), c.r.size, collect, &out));
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].size(), 158u);
  EXPECT_EQ(le32(out[0], 10), 5u);
  // mac1 over the disguised message with the server's mac1 key.
  uint8_t key[32], mac[16];
  const uint8_t label[8] = {'m', 'a', 'c', '1', '-', '-', '-', '-'};
  wg::hash(key, label, 8, c.server.pub, 32);
  const auto* m = reinterpret_cast<const uint8_t*>(out[0].data()) + 10;
  wg::mac16(mac, key, 32, m, 116);
  EXPECT_EQ(memcmp(mac, m + 116, 16), 0);
  // Everything behind the header is the engine's message.
  EXPECT_EQ(memcmp(m + 4, c.buf.data() + 4, 112), 0);
}

TEST(AwgCodec, JunkBeforeInitiationOnly) {
  Side client, server;
  const uint16_t s[4] = {0, 0, 0, 0};
  const uint32_t h[4] = {1, 2, 3, 4};
  AwgCodec codec;
  codec.configure(awg_outbound(3, 40, 70, s, h, h), client.priv, server.pub);
  wg::Tunnel t(client.priv, server.pub, nullptr, 0, 0);
  std::vector<uint8_t> buf(65600);
  wg::Result r = t.format_handshake_initiation(buf.data(), buf.size(), true);
  Datagrams out;
  codec.encode(buf.data(), r.size, collect, &out);
  ASSERT_EQ(out.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_GE(out[static_cast<size_t>(i)].size(), 40u);
    EXPECT_LT(out[static_cast<size_t>(i)].size(), 70u);
  }
  // Standard header values: the message goes out as the engine made it.
  EXPECT_EQ(out[3], std::string(reinterpret_cast<const char*>(buf.data()), r.size));
  uint8_t data[40] = {4};
  out.clear();
  codec.encode(data, sizeof data, collect, &out);
  EXPECT_EQ(out.size(), 1u);
}

TEST(AwgCodec, ReceiveFilterTable) {
  Side client, server;
  const uint16_t s[4] = {7, 9, 11, 13};
  const uint32_t hmin[4] = {1000, 2000, 3000, 100}, hmax[4] = {1000, 2000, 3000, 200};
  vc_outbound_t o = awg_outbound(0, 0, 0, s, hmin, hmax);
  AwgCodec client_codec, server_codec;
  client_codec.configure(o, client.priv, server.pub);
  server_codec.configure(o, server.priv, client.pub);
  wg::Tunnel ct(client.priv, server.pub, nullptr, 0, 0);
  wg::Tunnel st(server.priv, client.pub, nullptr, 0, 0);
  ct.set_header_picker(&AwgCodec::pick, &client_codec);
  st.set_header_picker(&AwgCodec::pick, &server_codec);
  std::vector<uint8_t> a(65600), b(65600);
  wg::Result init = ct.format_handshake_initiation(a.data(), a.size(), true);
  Datagrams wire;
  client_codec.encode(a.data(), init.size, collect, &wire);
  ASSERT_EQ(wire.size(), 1u);
  std::string d = wire[0];
  long n = server_codec.decode(reinterpret_cast<uint8_t*>(d.data()), d.size());
  ASSERT_EQ(n, 148);
  wg::Result resp = st.decapsulate(nullptr, reinterpret_cast<const uint8_t*>(d.data()), 148, b.data(), b.size());
  ASSERT_EQ(resp.op, wg::kOpSend);
  wire.clear();
  server_codec.encode(b.data(), resp.size, collect, &wire);
  ASSERT_EQ(wire[0].size(), 92u + 9u);

  struct Case {
    const char* name;
    std::string datagram;
    long expect;
  };
  std::string forged = wire[0];
  forged[9 + 60] ^= 1;  // mac1 of the response
  std::string wrong_header = wire[0];
  wrong_header[9] = 7;
  std::string plain_data(48, '\0');
  plain_data[0] = 4;
  std::string awg_data(13 + 48, '\0');
  awg_data[13] = static_cast<char>(150);
  std::string top_of_range = awg_data;
  top_of_range[13] = static_cast<char>(200);
  std::string above_range = awg_data;
  above_range[13] = static_cast<char>(201);
  const Case cases[] = {
      {"response", wire[0], 92},
      {"response with a forged mac1 is dropped before any DH", forged, -1},
      {"header value outside its range", wrong_header, -1},
      {"plain data message from a plain peer", plain_data, -1},
      {"data with a header in range", awg_data, 48},
      {"data with the range's maximum", top_of_range, 48},
      {"data above the range", above_range, -1},
      {"three bytes", std::string(3, '\x01'), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string x = c.datagram;
    EXPECT_EQ(client_codec.decode(reinterpret_cast<uint8_t*>(x.data()), x.size()), c.expect);
  }
  // The restored response completes the handshake at the client.
  std::string ok = wire[0];
  ASSERT_EQ(client_codec.decode(reinterpret_cast<uint8_t*>(ok.data()), ok.size()), 92);
  wg::Result fin = ct.decapsulate(nullptr, reinterpret_cast<const uint8_t*>(ok.data()), 92, a.data(), a.size());
  EXPECT_EQ(fin.op, wg::kOpSend);
}

TEST(AwgCodec, CookieReplyNamesTheMac1OnTheWire) {
  // A server under load answers a disguised initiation with a cookie reply
  // sealed to the mac1 it received; the client must accept it and put a
  // mac2 over the disguised bytes on its next initiation.
  PrefixedInitiation c;
  Datagrams wire;
  c.codec.encode(c.buf.data(), c.r.size, collect, &wire);
  const auto* m = reinterpret_cast<const uint8_t*>(wire[0].data()) + 10;
  uint8_t cookie[16], nonce[24], key[32];
  wg::random_bytes(cookie, 16);
  wg::random_bytes(nonce, 24);
  const uint8_t label[8] = {'c', 'o', 'o', 'k', 'i', 'e', '-', '-'};
  wg::hash(key, label, 8, c.server.pub, 32);
  uint8_t reply[64] = {3};
  memcpy(reply + 4, m + 4, 4);
  memcpy(reply + 8, nonce, 24);
  wg::xaead_seal(reply + 32, key, nonce, cookie, 16, m + 116, 16);
  EXPECT_EQ(c.t.decapsulate(nullptr, reply, 64, c.buf.data(), c.buf.size()).op, wg::kOpDone);
  c.r = c.t.format_handshake_initiation(c.buf.data(), c.buf.size(), true);
  wire.clear();
  c.codec.encode(c.buf.data(), c.r.size, collect, &wire);
  m = reinterpret_cast<const uint8_t*>(wire[0].data()) + 10;
  uint8_t mac2[16];
  wg::mac16(mac2, cookie, 16, m, 132);
  EXPECT_EQ(memcmp(mac2, m + 132, 16), 0);
  EXPECT_EQ(le32(wire[0], 10), 5u);
}

TEST(AwgCodec, HeaderObfuscationTable) {
  Side client, server;
  vc_outbound_t o{};
  o.has_header_obfs = 1;
  o.header_obfs = "shared secret text";
  o.awg_enabled = 1;  // ignored while header obfuscation is on
  o.awg_jc = 3;
  AwgCodec a, b;
  a.configure(o, client.priv, server.pub);
  b.configure(o, server.priv, client.pub);
  EXPECT_TRUE(a.header_obfuscation());
  EXPECT_FALSE(a.amnezia());
  wg::Tunnel t(client.priv, server.pub, nullptr, 0, 0);
  std::vector<uint8_t> buf(65600);
  wg::Result r = t.format_handshake_initiation(buf.data(), buf.size(), true);
  Datagrams out;
  a.encode(buf.data(), r.size, collect, &out);
  ASSERT_EQ(out.size(), 1u);  // no junk
  ASSERT_EQ(out[0].size(), 148u);
  EXPECT_NE(memcmp(out[0].data(), buf.data(), 16), 0);
  EXPECT_NE(out[0].substr(132), std::string(16, '\0'));  // empty mac2 filled
  std::string d = out[0];
  ASSERT_EQ(b.decode(reinterpret_cast<uint8_t*>(d.data()), d.size()), 148);
  EXPECT_EQ(memcmp(d.data(), buf.data(), 132), 0);
  // Eight bytes pass unchanged both ways.
  uint8_t small[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  out.clear();
  a.encode(small, 8, collect, &out);
  EXPECT_EQ(out[0], std::string(reinterpret_cast<const char*>(small), 8));
}

}  // namespace
}  // namespace vc::vpn
