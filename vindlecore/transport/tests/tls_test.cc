#include "transport/tls.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(TlsAlpn, ListsSkipEmptyAndOversizedEntries) {
  struct {
    const char* name;
    std::string text;
    std::string wire;
  } cases[] = {
      {"two", "h2,http/1.1", std::string("\x02h2\x08http/1.1")},
      {"empty entry", "h2,,http/1.1", std::string("\x02h2\x08http/1.1")},
      {"oversized entry", "h2," + std::string(300, 'a') + ",x", std::string("\x02h2\x01x")},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) {
    uint8_t out[256];
    size_t n = vc::tls::encode_alpn(c.text.c_str(), out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.wire) << c.name;
  }
}

TEST(TlsCertificatePin, AcceptsHexWithSeparatorsAndRefusesTheRest) {
  std::string pairs;
  for (int i = 0; i < 32; ++i) pairs += std::string(i ? ":" : "") + "AB";
  struct {
    std::string text;
    bool ok;
  } cases[] = {
      {"SHA256:" + pairs, true},
      {"sha-256:" + std::string(64, 'c'), true},
      {std::string(64, 'F'), true},
      {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},
      {std::string(63, 'a') + "g", false},
  };
  for (const auto& c : cases) {
    uint8_t out[32];
    EXPECT_EQ(vc::tls::parse_cert_sha256(c.text.c_str(), out), c.ok) << c.text;
  }
  uint8_t out[32];
  ASSERT_TRUE(vc::tls::parse_cert_sha256(("SHA256:" + pairs).c_str(), out));
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(out[31], 0xAB);
}

TEST(TlsFingerprint, ProfileRows) {
  struct {
    const char* name;
    const char* row;
    bool grease;
  } cases[] = {
      {"firefox", "firefox", true}, {"SAFARI_IOS", "safari", true}, {"ios", "safari", true},
      {"chrome", "chrome", true},   {"edge", "chrome", true},       {"something-new", "chrome", true},
      {"", "none", false},
  };
  for (const auto& c : cases) {
    vc::tls::Profile p = vc::tls::profile_for(c.name);
    EXPECT_STREQ(p.row, c.row) << c.name;
    EXPECT_EQ(p.grease, c.grease) << c.name;
  }
  EXPECT_EQ(vc::tls::profile_for("firefox").sigalg_count, 11u);
  EXPECT_EQ(vc::tls::profile_for("safari").sigalg_count, 10u);
  EXPECT_EQ(vc::tls::profile_for("chrome").sigalg_count, 8u);
}

TEST(TlsLayer, SettersRefuseOtherStreamsAndLateNames) {
  vc_stream_t other{};
  EXPECT_EQ(vc_tls_set_peer_name(&other, "x"), -1);
  EXPECT_EQ(vc_tls_set_cert_sha256(&other, "x"), -1);
  EXPECT_EQ(vc_tls_get_fd(&other), -1);
  EXPECT_EQ(vc_tls_get_alpn(nullptr), nullptr);
  vc_stream_t* s = vc_tls_new(-1, "example.com", "h2", 0, 0, nullptr, nullptr, nullptr, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(vc_tls_set_cert_sha256(s, "zz"), -1);
  EXPECT_EQ(vc_tls_set_peer_name(s, "example.org"), 0);
  EXPECT_EQ(vc_tls_set_client_cert(s, "not a credential", nullptr), -1);
  std::string big(100000, 'x');
  // Queued whole before the handshake; nothing can be sent on a bad socket.
  EXPECT_EQ(s->write(s, reinterpret_cast<const uint8_t*>(big.data()), big.size()), -1);
  s->close(s);
}

}  // namespace
