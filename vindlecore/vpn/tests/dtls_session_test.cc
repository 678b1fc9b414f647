// The DTLS session made from out-of-band parameters: what BoringSSL reads
// back from it, and the lengths and suites it refuses.
#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <string.h>

#include "vpn/openconnect/dtls_session.h"

namespace vc::vpn {
namespace {

TEST(DtlsSession, Table) {
  bssl::UniquePtr<SSL_CTX> ctx(SSL_CTX_new(DTLS_method()));
  ASSERT_TRUE(ctx);
  uint8_t secret[49], id[33];
  for (size_t i = 0; i < sizeof secret; ++i) secret[i] = static_cast<uint8_t>(i + 1);
  for (size_t i = 0; i < sizeof id; ++i) id[i] = static_cast<uint8_t>(0xA0 + i);
  struct Row {
    const char* name;
    size_t secret_len, id_len;
    uint16_t cipher;
    bool ok;
  } rows[] = {
      {"48-byte secret, 32-byte id", 48, 32, 0xC030, true},
      {"empty session id", 48, 0, 0xC02F, true},
      {"49-byte secret", 49, 32, 0xC030, false},
      {"33-byte id", 48, 33, 0xC030, false},
      {"unknown suite", 48, 32, 0x1234, false},
  };
  for (const Row& r : rows) {
    SSL_SESSION* s = dtls_session_build(ctx.get(), secret, r.secret_len, id, r.id_len, r.cipher, 1700000000, false);
    EXPECT_EQ(s != nullptr, r.ok) << r.name;
    if (s == nullptr) continue;
    bssl::UniquePtr<SSL_SESSION> owned(s);
    EXPECT_EQ(SSL_SESSION_get_protocol_version(s), DTLS1_2_VERSION) << r.name;
    EXPECT_EQ(SSL_CIPHER_get_value(SSL_SESSION_get0_cipher(s)), r.cipher) << r.name;
    uint8_t got[64];
    ASSERT_EQ(SSL_SESSION_get_master_key(s, got, sizeof got), r.secret_len) << r.name;
    EXPECT_EQ(memcmp(got, secret, r.secret_len), 0) << r.name;
    unsigned id_len = 0;
    const uint8_t* got_id = SSL_SESSION_get_id(s, &id_len);
    ASSERT_EQ(id_len, r.id_len) << r.name;
    EXPECT_EQ(memcmp(got_id, id, id_len), 0) << r.name;
    EXPECT_EQ(SSL_SESSION_get_time(s), 1700000000u) << r.name;
    EXPECT_EQ(SSL_SESSION_get_timeout(s), 86400u) << r.name;
    // Without an id there is nothing to resume by (the library agrees).
    EXPECT_EQ(SSL_SESSION_is_resumable(s) == 1, r.id_len > 0) << r.name;
  }
  EXPECT_EQ(dtls_session_build(nullptr, secret, 48, id, 32, 0xC030, 0, false), nullptr);
  EXPECT_EQ(dtls_session_build(ctx.get(), nullptr, 48, id, 32, 0xC030, 0, false), nullptr);
}

}  // namespace
}  // namespace vc::vpn
