#include "transport/tls.h"

#include <openssl/ssl.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "transport/tls_contexts.h"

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

// Sessions with the same profile, ALPN list and trust setting share one
// context of their services; each services object keeps its own.
TEST(TlsContexts, SharedBySameSettingsAndKeptPerServicesObject) {
  vc::tls::Contexts first, second;
  const vc::tls::Profile none = vc::tls::profile_for(nullptr), chrome = vc::tls::profile_for("chrome");
  bssl::UniquePtr<SSL_CTX> base = first.context(none, "h2", 0);
  ASSERT_TRUE(base);
  struct Case {
    const char* name;
    const vc::tls::Profile& profile;
    const char* alpn;
    int insecure;
    bool same;
  };
  const Case cases[] = {
      {"the same settings", none, "h2", 0, true},
      {"another ALPN list", none, "http/1.1", 0, false},
      {"no ALPN", none, nullptr, 0, false},
      {"without verification", none, "h2", 1, false},
      {"a fingerprint profile", chrome, "h2", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bssl::UniquePtr<SSL_CTX> ctx = first.context(c.profile, c.alpn, c.insecure);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx.get() == base.get(), c.same);
  }
  EXPECT_EQ(first.size(), 5u);
  bssl::UniquePtr<SSL_CTX> other = second.context(none, "h2", 0);
  ASSERT_TRUE(other);
  EXPECT_NE(other.get(), base.get());
  EXPECT_EQ(second.size(), 1u);
  // A session holds its own reference: its context outlives contexts freed first.
  auto third = std::make_unique<vc::tls::Contexts>();
  vc_stream_t* s = vc_tls_new_in(third.get(), -1, "example.com", "h2", 0, 0, nullptr, nullptr, nullptr, 0);
  ASSERT_NE(s, nullptr);
  third.reset();
  EXPECT_EQ(vc_tls_set_peer_name(s, "example.org"), 0);
  s->close(s);
}

}  // namespace
