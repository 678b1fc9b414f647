#pragma once

// The sealed body of provisioning requests and replies.
//
// Session secret S: 68 bytes, random except bytes 48..51 = C0 01 C0 DC.
//   request key S[0..16), reply key S[16..32), request IV = token S[32..48),
//   reply IV S[52..68).
// Request: RSA-PKCS#1-v1.5(S) under the service key (one key block), then
//   AES-128-CFB128(requestKey, requestIV) of MD5(C) || C, where C is the
//   message as raw DEFLATE.
// Reply: AES-128-CFB128(replyKey, replyIV) of token || MD5(rest) || rest,
//   rest a raw DEFLATE stream inflating to at most 4 MiB.

#include <openssl/base.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vindle::astrill {

struct RSAFree {
  void operator()(RSA* rsa) const;
};

// An RSA public key of at least 2048 bits from a SubjectPublicKeyInfo.
// Construction throws ProvisioningError::invalidRecipientKey.
class RecipientKey {
 public:
  static RecipientKey fromDER(std::string_view der);
  static RecipientKey fromPEM(std::string_view pem);
  static RecipientKey fromBase64(std::string_view text);

  RSA* rsa() const { return rsa_.get(); }
  size_t blockSize() const;
  // Standard base64 of SHA-256 over the SubjectPublicKeyInfo bytes.
  const std::string& keyID() const { return keyID_; }
  // PKCS#1 v1.5 encryption; nullopt on failure.
  std::optional<std::string> encrypt(std::string_view plaintext) const;

 private:
  std::shared_ptr<RSA> rsa_;
  std::string keyID_;
};

inline constexpr size_t kSessionSecretSize = 68;
inline constexpr size_t kMaxInflatedReply = 4194304;

struct SealedSession {
  std::string requestKey;
  std::string requestIV;
  std::string replyKey;
  std::string replyIV;
  std::string token;
  bool operator==(const SealedSession&) const = default;

  // nullopt unless the secret is exactly 68 bytes.
  static std::optional<SealedSession> fromSecret(std::string_view secret);
};

// Throws ProvisioningError::sealingFailed when the random source fails.
std::string makeSessionSecret();
// Throws ProvisioningError::sealingFailed.
std::string sealBody(std::string_view plaintext, const RecipientKey& recipient, std::string_view secret);
// Throws ProvisioningError::invalidResponse.
std::string openReply(std::string_view reply, const SealedSession& session);

std::optional<std::string> rawDeflate(std::string_view data);
std::optional<std::string> rawInflate(std::string_view data, size_t limit);
std::optional<std::string> aes128CFB(bool encrypt, std::string_view data, std::string_view key, std::string_view iv);
std::string md5(std::string_view data);
bool constantTimeEquals(std::string_view a, std::string_view b);
// Fills `count` bytes from the system's secure random source.
bool randomBytes(size_t count, std::string& out);

}  // namespace vindle::astrill
