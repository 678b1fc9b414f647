#pragma once

#include <openssl/base.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// P-256 keys and X.509 certificates for HTTPS interception, built with
// BoringSSL and nothing else: no storage, no I/O. Both the application's
// certificate authority and the engine's leaf cache build on it.
namespace vindle::certs {

inline constexpr std::string_view kRootCommonName = "Vindle Proxy Custom Root CA";
inline constexpr std::string_view kRootOrganization = "Vindle Proxy";

// Thrown when the root cannot be had (none stored and this process may not
// create one, the store refused it, or the crypto failed).
class CertificateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bytes that are wiped when they go away (private keys on their way out).
struct SecretBytes {
  std::vector<std::uint8_t> bytes;
  SecretBytes() = default;
  explicit SecretBytes(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
  SecretBytes(SecretBytes&&) = default;
  SecretBytes& operator=(SecretBytes&&) = default;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes();
};

// A P-256 key and the certificate made for it; both reference counted.
struct KeyAndCertificate {
  bssl::UniquePtr<EVP_PKEY> key;
  bssl::UniquePtr<X509> certificate;
};

namespace detail {
bssl::UniquePtr<EVP_PKEY> generateP256Key();
// X9.63 private form of a P-256 key (97 bytes), and back; nullptr when the
// bytes are not a valid key.
SecretBytes privateKeyX963(const EVP_PKEY* key);
bssl::UniquePtr<EVP_PKEY> parsePrivateKeyX963(std::string_view bytes);
bssl::UniquePtr<X509> buildRootCertificate(EVP_PKEY* key, std::chrono::system_clock::time_point now);
// A leaf for `host`: 30 days from an hour back, never past the root's end;
// an address literal gets an iPAddress name, anything else a dNSName.
bssl::UniquePtr<X509> buildLeafCertificate(std::string_view host, EVP_PKEY* leafKey, const X509* root,
                                           EVP_PKEY* rootKey, std::chrono::system_clock::time_point now);
std::vector<std::uint8_t> toDER(const X509* certificate);
bssl::UniquePtr<X509> fromDER(std::string_view der);
// Seconds since the epoch of a time field, or of a certificate's notAfter;
// nullopt when unreadable.
std::optional<std::int64_t> epochSeconds(const ASN1_TIME* time);
std::optional<std::int64_t> notAfter(const X509* certificate);
}  // namespace detail

}  // namespace vindle::certs
