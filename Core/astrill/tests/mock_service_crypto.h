#pragma once

// The service's side of the sealed exchanges, for the in-test mock: it opens
// requests and writes replies with its own code (RSA private-key decryption,
// CFB built on the AES block function), sharing nothing with the client's
// sealing code.

#include <openssl/rsa.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vindle::astrill::testing {

struct ServiceKey {
  std::shared_ptr<RSA> rsa;
  std::string spkiDER;  // SubjectPublicKeyInfo of the public half
  std::string spkiBase64;
  std::string pem;
};

// A fresh key pair (cached per size for the life of the test process).
const ServiceKey& serviceKey(unsigned bits = 2048);

std::string cfb128(bool encrypt, std::string_view data, std::string_view key, std::string_view iv);

struct OpenedRequest {
  std::string secret;     // 68 bytes
  std::string message;    // inflated text
  std::string compressed;
};
std::optional<OpenedRequest> openSealedRequest(std::string_view body, const ServiceKey& key);
// token || MD5(compressed) || compressed, under the reply key and IV of the secret.
std::string sealReply(std::string_view compressed, std::string_view secret);
std::string deflateRaw(std::string_view data);

// Opens an authentication datagram: the 200-byte plaintext, or nullopt.
std::optional<std::string> openAuthRequest(std::string_view datagram, const ServiceKey& key);
// A reply datagram for a request plaintext: IV || CFB(P) with P laid out as
// the client expects; `tamper` flips one byte of P after the digest is made;
// `trailing` bytes follow the used length.
std::string makeAuthReply(std::string_view requestPlaintext, std::string_view payload, int status,
                          bool tamper = false, size_t trailing = 0);

}  // namespace vindle::astrill::testing
