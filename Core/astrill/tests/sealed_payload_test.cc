// Sealed provisioning bodies, checked against the mock service's own opener.

#include <gtest/gtest.h>

#include "astrill/provisioning_error.h"
#include "astrill/sealed_payload.h"
#include "mock_service_crypto.h"
#include "support/base64.h"

namespace vindle::astrill {
namespace {

using testing::serviceKey;

ProvisioningError::Kind errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ProvisioningError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no error";
  return ProvisioningError::Kind::notConfigured;
}

TEST(RecipientKeyImport, DerAndPemShareTheKeyID) {
  const auto& key = serviceKey();
  auto der = RecipientKey::fromDER(key.spkiDER);
  auto pem = RecipientKey::fromPEM(key.pem);
  EXPECT_EQ(der.keyID(), pem.keyID());
  // Lines ended by CR LF or a lone CR, and blanks around them, read the same.
  std::string loose;
  for (char c : key.pem) loose += c == '\n' ? std::string(" \r\n\t") : std::string(1, c);
  loose.insert(loose.find('\n') + 1, "\r");
  EXPECT_EQ(RecipientKey::fromPEM(loose).keyID(), der.keyID());
  EXPECT_EQ(der.blockSize(), 256u);
  EXPECT_EQ(RecipientKey::fromBase64(key.spkiBase64).keyID(), der.keyID());
}

TEST(RecipientKeyImport, Refusals) {
  using K = ProvisioningError::Kind;
  const std::string& der = serviceKey().spkiDER;
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  std::string otherOID = der;
  size_t oid = otherOID.find(std::string("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01", 9));
  ASSERT_NE(oid, std::string::npos);
  otherOID[oid + 8] = '\x05';
  std::string unusedBits = der;
  // The BIT STRING's unused-bits byte follows its tag and two length bytes.
  size_t bitString = unusedBits.find('\x03', oid + 11);
  ASSERT_NE(bitString, std::string::npos);
  unusedBits[bitString + 4] = '\x01';
  const Case cases[] = {
      {"trailing_bytes", [&] { RecipientKey::fromDER(der + std::string("\x00", 1)); }},
      {"other_oid", [&] { RecipientKey::fromDER(otherOID); }},
      {"unused_bits", [&] { RecipientKey::fromDER(unusedBits); }},
      {"small_key", [&] { RecipientKey::fromDER(serviceKey(1024).spkiDER); }},
      {"truncated", [&] { RecipientKey::fromDER(der.substr(0, der.size() - 1)); }},
      {"pem_without_marker", [&] { RecipientKey::fromPEM(serviceKey().spkiBase64); }},
      {"base64_not_strict", [&] { RecipientKey::fromBase64(serviceKey().spkiBase64 + "*"); }},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.run), K::invalidRecipientKey) << c.name;
}

TEST(SessionSecret, MarkerAndSplit) {
  std::string secret = makeSessionSecret();
  ASSERT_EQ(secret.size(), 68u);
  EXPECT_EQ(secret.substr(48, 4), std::string("\xC0\x01\xC0\xDC"));
  auto session = SealedSession::fromSecret(secret);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->token, session->requestIV);
  EXPECT_EQ(session->replyIV, secret.substr(52));
  EXPECT_FALSE(SealedSession::fromSecret(secret.substr(0, 67)));
}

TEST(SealBody, WrongSecretLengthIsASealingFailure) {
  auto key = RecipientKey::fromDER(serviceKey().spkiDER);
  EXPECT_EQ(errorOf([&] { sealBody("m", key, std::string(67, 'x')); }), ProvisioningError::Kind::sealingFailed);
  EXPECT_EQ(errorOf([&] { sealBody("m", key, std::string(69, 'x')); }), ProvisioningError::Kind::sealingFailed);
}

TEST(SealBody, MockServiceOpensIt) {
  auto key = RecipientKey::fromDER(serviceKey().spkiDER);
  std::string secret = makeSessionSecret();
  std::string message = "function=ioslogin\nusername=someone";
  std::string body = sealBody(message, key, secret);
  auto opened = testing::openSealedRequest(body, serviceKey());
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->message, message);
  EXPECT_EQ(opened->secret, secret);
  EXPECT_EQ(body.size(), 256 + 16 + opened->compressed.size());
}

TEST(OpenReply, Limits) {
  std::string secret = makeSessionSecret();
  auto session = *SealedSession::fromSecret(secret);
  std::string atLimit(kMaxInflatedReply, 'a');
  EXPECT_EQ(openReply(testing::sealReply(testing::deflateRaw(atLimit), secret), session).size(), kMaxInflatedReply);
  std::string over(kMaxInflatedReply + 1, 'a');
  auto invalid = ProvisioningError::Kind::invalidResponse;
  EXPECT_EQ(errorOf([&] { openReply(testing::sealReply(testing::deflateRaw(over), secret), session); }), invalid);
  EXPECT_EQ(errorOf([&] { openReply(std::string(32, 'x'), session); }), invalid);
  EXPECT_EQ(errorOf([&] { openReply(testing::sealReply(testing::deflateRaw(""), secret), session); }), invalid);
  EXPECT_EQ(errorOf([&] { openReply(testing::sealReply("not deflate", secret), session); }), invalid);
}

TEST(OpenReply, AnyFlippedTokenOrDigestByteFails) {
  std::string secret = makeSessionSecret();
  auto session = *SealedSession::fromSecret(secret);
  std::string good = testing::sealReply(testing::deflateRaw("sessionid=1"), secret);
  EXPECT_EQ(openReply(good, session), "sessionid=1");
  for (size_t i = 0; i < 32; ++i) {
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ 1);
    EXPECT_THROW(openReply(bad, session), ProvisioningError) << i;
  }
}

TEST(ByteOperations, CFBAgreesWithTheMockAndRefusesBadSizes) {
  std::string key(16, 'k'), iv(16, 'i');
  std::string data = "twenty-one bytes here";
  auto sealed = aes128CFB(true, data, key, iv);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(*sealed, testing::cfb128(true, data, key, iv));
  EXPECT_EQ(aes128CFB(false, *sealed, key, iv), data);
  EXPECT_FALSE(aes128CFB(true, data, std::string(15, 'k'), iv));
  EXPECT_FALSE(aes128CFB(true, data, key, std::string(17, 'i')));
  EXPECT_EQ(aes128CFB(true, "", key, iv), "");
  EXPECT_EQ(base64Encode(md5("")), "1B2M2Y8AsgTpgAmY7PhCfg==");
  EXPECT_TRUE(constantTimeEquals("ab", "ab"));
  EXPECT_FALSE(constantTimeEquals("ab", "abc"));
}

}  // namespace
}  // namespace vindle::astrill
