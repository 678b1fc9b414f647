// The client contexts TLS sessions share: one per fingerprint profile, ALPN
// list, trust setting and CA file, each with the trust store of its file
// (loaded once). The host's services object holds one for all its engines;
// a session made without one builds a context of its own.
#pragma once

#include <openssl/ssl.h>

#include <map>
#include <mutex>
#include <string>

namespace vc::tls {

struct Profile;

// Any thread: the lock is held while a context or a store is made.
class Contexts {
 public:
  Contexts() = default;
  Contexts(const Contexts&) = delete;
  Contexts& operator=(const Contexts&) = delete;

  // The shared context for these settings, made on first use: a reference
  // of the caller's own; null when it cannot be made.
  bssl::UniquePtr<SSL_CTX> context(const Profile& profile, const char* alpn, int insecure);
  // How many contexts are held (tests).
  size_t size() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, bssl::UniquePtr<SSL_CTX>> contexts_;
  std::map<std::string, bssl::UniquePtr<X509_STORE>> stores_;
};

// The trust store of the CA file a verifying context uses: the system
// bundle, or SSL_CERT_FILE when set.
std::string ca_file();
// A new client context: TLS 1.2 and later, the profile's GREASE, the ALPN
// list, the verification of vc_tls_configure_verify, and `store` (a new
// reference is taken) unless insecure.
bssl::UniquePtr<SSL_CTX> make_client_context(const Profile& profile, const char* alpn, int insecure,
                                             X509_STORE* store);
// A trust store loaded from `file` (logged when it cannot be read).
bssl::UniquePtr<X509_STORE> load_trust_store(const std::string& file);
// A context for one session of a caller without shared contexts.
bssl::UniquePtr<SSL_CTX> own_context(const Profile& profile, const char* alpn, int insecure);

}  // namespace vc::tls
