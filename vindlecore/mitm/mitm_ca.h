// The engine's side of HTTPS interception certificates: the installed root
// (certificate and key), one ready TLS server context per host signed by it,
// and the hosts whose clients refused our certificate (relayed untouched from
// then on). One per services object, guarded by one lock: the host installs
// the root from its own thread while loop threads ask for contexts.
#pragma once

#include <openssl/ssl.h>
#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace vc::mitm {

inline constexpr size_t kLeafCacheEntries = 128;
inline constexpr size_t kRejectingHosts = 256;
inline constexpr size_t kMaxHostLength = 255;

// Any thread.
class Certificates {
 public:
  Certificates() = default;
  Certificates(const Certificates&) = delete;
  Certificates& operator=(const Certificates&) = delete;

  // Certificate DER and private key DER (PKCS #8, or the key type's own DER);
  // any null or empty argument clears the root. 0 when installed, else -1.
  // Installing or clearing empties the leaf cache; installing also empties
  // the rejecting-host list.
  int install(const uint8_t* cert, size_t cert_len, const uint8_t* key, size_t key_len);
  bool installed() const;

  // Case-insensitive; a null or empty host is never rejected.
  bool host_rejected(const char* host) const;
  void forget_rejected();
  // Called when a client failed the handshake on our certificate.
  void remember_rejected(const char* host);

  // The TLS server context for `host` (TLS 1.2 and later, ALPN "http/1.1"
  // only, the root in the chain it sends), shared with the cache; null
  // without a root or when the leaf cannot be made (logged once per attempt).
  bssl::UniquePtr<SSL_CTX> leaf_context(std::string_view host);
  // The DER of the host's leaf (made when missing): -1 without a root or
  // leaf, 0 when `out` is null or too small, else the length copied to `out`.
  int leaf_der(const char* host, uint8_t* out, size_t capacity);
  // The number of cached leaves (tests).
  size_t leaf_count() const;

  struct Leaf {
    std::string host;  // lower case
    bssl::UniquePtr<SSL_CTX> context;
    bssl::UniquePtr<X509> certificate;
    int64_t not_after = 0;
  };

 private:
  // Under the lock: the cached or a new leaf; null without a root.
  Leaf* leaf_for(std::string_view host);

  mutable std::mutex mu_;
  bssl::UniquePtr<X509> root_;
  bssl::UniquePtr<EVP_PKEY> root_key_;
  std::deque<Leaf> leaves_;            // oldest first
  std::deque<std::string> rejecting_;  // oldest first
};

}  // namespace vc::mitm
