// One TLS endpoint (BoringSSL over memory BIOs) with no I/O of its own: the
// owner feeds the bytes that arrived and sends what take_output() returns.
#pragma once

#include <openssl/base.h>
#include <openssl/ssl.h>

#include <memory>
#include <span>
#include <string>

#include "interception/http_message.h"

namespace vindle::interception {

class TlsPipe {
 public:
  // A client for `host` (sent as SNI, checked against the certificate with
  // SSL_set1_host) verifying against `trust_file`, or SSL_CERT_FILE, or the
  // system bundle. Null with the reason on failure.
  static std::unique_ptr<TlsPipe> client(const std::string& host, const std::string& trust_file, std::string* why);
  // A server presenting `certificate` with `key`, TLS 1.2 or later, no ALPN.
  static std::unique_ptr<TlsPipe> server(EVP_PKEY* key, X509* certificate, std::string* why);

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
  // A new SSL on ctx_ with its two memory BIOs.
  bool attach(std::string* why);
  void note_error(int rc);

  bssl::UniquePtr<SSL_CTX> ctx_;
  bssl::UniquePtr<SSL> ssl_;
  BIO* in_ = nullptr;   // owned by ssl_
  BIO* out_ = nullptr;  // owned by ssl_
  std::string error_;
};

}  // namespace vindle::interception
