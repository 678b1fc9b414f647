// The two TLS ends of one intercepted connection: toward the client, a
// server end with the host's leaf; toward the origin, a verified client end.
// The sessions (the tunnel's and the diagnostics server's) put their own
// BIOs on them: memory buffers toward the client, the outbound stream toward
// the origin. vindlecore/interception_tls.h hands them out bare.
#pragma once

#include <openssl/ssl.h>

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "vindlecore/interception_tls.h"

namespace vc::mitm {

class Certificates;

// The client contexts of origin ends, one per services object (any thread):
// one verifying against the system trust store, and one per trust file.
class OriginContexts {
 public:
  OriginContexts() = default;
  OriginContexts(const OriginContexts&) = delete;
  OriginContexts& operator=(const OriginContexts&) = delete;
  // The context verifying against `file` only, loaded once; null when the
  // file holds no certificate it can read.
  SSL_CTX* for_file(const std::string& file);
  // The context verifying against the system trust store or SSL_CERT_FILE
  // (made again when SSL_CERT_FILE names another file).
  bssl::UniquePtr<SSL_CTX> system_context();

 private:
  std::mutex mu_;
  std::map<std::string, bssl::UniquePtr<SSL_CTX>> contexts_;
  bssl::UniquePtr<SSL_CTX> system_;
  std::string system_file_;  // the trust file system_ was made with
};

// A server end on the host's leaf context, in accept state; null without a
// root or a leaf.
bssl::UniquePtr<SSL> client_end(Certificates& certificates, std::string_view host);
// A server end on a leaf context already in hand (the session takes the
// context first, so that a host without a leaf is relayed untouched).
bssl::UniquePtr<SSL> client_end(SSL_CTX* leaf);

// A client end toward `host`, in connect state: the TLS layer's verification
// against the system trust store or SSL_CERT_FILE, or against `trust_file`
// when one is given (its store loaded once per file); null when that file
// cannot be read.
bssl::UniquePtr<SSL> origin_end(OriginContexts& contexts, std::string_view host, const char* trust_file = nullptr);

}  // namespace vc::mitm
