// One TLS endpoint (BoringSSL over memory BIOs) with no I/O of its own, for
// the interception server's tests (their clients and origins): the owner
// feeds the bytes that arrived and sends what take_output() returns. The
// client end is made as the engine's interception makes its origin ends
// (vindlecore/interception_tls.h).
#pragma once

#include <openssl/base.h>
#include <openssl/ssl.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vindle::interception {

using Bytes = std::vector<std::uint8_t>;

class TlsPipe {
 public:
  // A client for `host`, made as the engine's interception sessions make
  // their origin end: the host sent as SNI and the certificate held to it,
  // verified against `trust_file`, or SSL_CERT_FILE, or the system bundle.
  // Null with the reason on failure.
  static std::unique_ptr<TlsPipe> client(const std::string& host, const std::string& trust_file, std::string* why);
  // A server on a context of the caller's.
  static std::unique_ptr<TlsPipe> server(SSL_CTX* context, std::string* why);

  enum class Step { done, more, failed };

  void feed(std::span<const std::uint8_t> ciphertext);
  Step handshake();
  // Decrypts what it can into `plain`; `ended` on close_notify. Failed on a
  // TLS error.
  Step read(Bytes& plain, bool& ended);
  bool write(std::span<const std::uint8_t> plain);
  void shutdown();
  // The bytes to send to the peer, moved out.
  Bytes take_output();
  // Why the last step failed (verification result included).
  std::string error_text() const { return error_; }

 private:
  TlsPipe() = default;
  // `ssl` with two memory BIOs.
  static std::unique_ptr<TlsPipe> attach(bssl::UniquePtr<SSL> ssl, std::string* why);
  void note_error(int rc);

  bssl::UniquePtr<SSL> ssl_;
  BIO* in_ = nullptr;   // owned by ssl_
  BIO* out_ = nullptr;  // owned by ssl_
  std::string error_;
};

}  // namespace vindle::interception
