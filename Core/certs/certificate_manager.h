#pragma once

#include <openssl/base.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "certs/certificate_builder.h"
#include "support/clock.h"

namespace vindle::certs {

// Where the root's two items live. The key item holds the private key in its
// X9.63 form (0x04 || X || Y || d, 97 bytes); the certificate item the DER.
class RootItemStore {
 public:
  virtual ~RootItemStore() = default;
  virtual std::optional<std::string> read(std::string_view account) = 0;
  // Writes both items in one change; false when the store refused or failed.
  virtual bool writePair(std::string_view keyAccount, std::string_view key, std::string_view certAccount,
                         std::string_view cert) = 0;
};

// The root's items as two entries of the credential file ("credentials.plist",
// mode 0600), written together under the file's cross-process lock.
class CredentialFileRootStore final : public RootItemStore {
 public:
  std::optional<std::string> read(std::string_view account) override;
  bool writePair(std::string_view keyAccount, std::string_view key, std::string_view certAccount,
                 std::string_view cert) override;
};

inline constexpr std::string_view kRootKeyAccount = "com.tassowe.vindleproxy.rootCAKey";
inline constexpr std::string_view kRootCertAccount = "com.tassowe.vindleproxy.rootCACert";

enum class RootFormat { der, pem };

// The certificate authority for HTTPS interception: one P-256 root kept in the
// credential file, per-host leaves signed by it, and the root in the forms the
// rest of the system hands out. Every operation is serialised by one lock.
//
// Only the application creates a root. In the tunnel helper a missing or
// unusable root is an error: the helper reads what the application made.
class CertificateManager {
 public:
  struct Options {
    Clock* clock = nullptr;         // systemClock() when null
    bool mayCreateRoot = true;      // false in the tunnel helper
    std::size_t maxLeafEntries = 100;
  };

  explicit CertificateManager(std::unique_ptr<RootItemStore> store);
  CertificateManager(std::unique_ptr<RootItemStore> store, Options options);

  // The process's instance: the credential file, the system clock, creation
  // allowed only in the application role.
  static CertificateManager& shared();

  // Loads the root, or creates and stores a new one when none is usable.
  KeyAndCertificate loadOrCreateRootCA();
  // The root certificate's DER and its private key as PKCS #8 DER.
  std::pair<std::vector<std::uint8_t>, SecretBytes> exportRootCADER();
  std::vector<std::uint8_t> rootCertificateDER();
  // The root certificate alone, as DER or PEM; never the key.
  std::string exportRoot(RootFormat format);
  // Whether the trust store (SSL_CERT_FILE, else the system bundle) holds the
  // root: the root verified alone against it. Never throws.
  bool isRootCATrusted();
  // A fresh leaf for the host, from memory or newly issued. Leaves are kept in
  // memory only.
  KeyAndCertificate leafCertificate(std::string_view host);

  std::size_t leafCacheSize();

 private:
  KeyAndCertificate loadOrCreateLocked();
  std::optional<KeyAndCertificate> loadStoredLocked();
  void cacheLeafLocked(const std::string& cacheKey, KeyAndCertificate leaf);
  std::chrono::system_clock::time_point now() const;

  std::mutex lock_;
  std::unique_ptr<RootItemStore> store_;
  Options options_;
  std::optional<KeyAndCertificate> root_;
  std::map<std::string, KeyAndCertificate> leafCache_;
  std::vector<std::string> leafCacheKeys_;
  bool reportedMissing_ = false;
};

// What the command line and the settings show about a certificate.
struct CertificateSummary {
  std::string subject;             // one line, "CN=..., O=..."
  std::string issuer;
  std::string sha256Fingerprint;   // upper-case hex pairs joined by ':'
  std::int64_t notBefore = 0;      // seconds since the epoch
  std::int64_t notAfter = 0;
};
CertificateSummary summarize(const X509* certificate);
std::string toPEM(const X509* certificate);


}  // namespace vindle::certs
