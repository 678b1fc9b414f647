#include "certs/certificate_manager.h"

#include <openssl/bio.h>
#include <openssl/bytestring.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/obj.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>

#include "storage/credential_store.h"
#include "storage/file_logger.h"
#include "support/hex.h"
#include "support/process_role.h"
#include "support/text.h"

namespace vindle::certs {

namespace {

constexpr std::int64_t kLeafFreshMarginSeconds = 5 * 86400;
constexpr std::int64_t kRootRenewalMarginSeconds = 30 * 86400;
constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

void log(const std::string& message, const char* level) { storage::FileLogger::shared().log(message, level); }

void cleanse(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
}

std::int64_t seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

KeyAndCertificate copyOf(const KeyAndCertificate& pair) {
  return {bssl::UpRef(pair.key), bssl::UpRef(pair.certificate)};
}

}  // namespace

std::optional<std::string> CredentialFileRootStore::read(std::string_view account) {
  std::lock_guard guard(storage::credentialsFileLock());
  storage::CredentialItems items = storage::KeychainStore::readCredentialsFile();
  std::optional<std::string> found;
  if (auto it = items.find(std::string(account)); it != items.end()) found = it->second;
  for (auto& [name, value] : items) cleanse(value);
  return found;
}

bool CredentialFileRootStore::writePair(std::string_view keyAccount, std::string_view key,
                                        std::string_view certAccount, std::string_view cert) {
  std::lock_guard guard(storage::credentialsFileLock());
  auto result = storage::KeychainStore::updateCredentialsFile([&](storage::CredentialItems& items) {
    items[std::string(keyAccount)] = std::string(key);
    items[std::string(certAccount)] = std::string(cert);
    return true;
  });
  return result == storage::CredentialWrite::written;
}

CertificateManager::CertificateManager(std::unique_ptr<RootItemStore> store)
    : CertificateManager(std::move(store), Options{}) {}

CertificateManager::CertificateManager(std::unique_ptr<RootItemStore> store, Options options)
    : store_(std::move(store)), options_(options) {
  if (options_.maxLeafEntries == 0) options_.maxLeafEntries = 1;
}

CertificateManager& CertificateManager::shared() {
  static CertificateManager instance(std::make_unique<CredentialFileRootStore>(),
                                     Options{nullptr, !isTunnelHelper(), 100});
  return instance;
}

std::chrono::system_clock::time_point CertificateManager::now() const {
  return (options_.clock ? *options_.clock : systemClock()).now();
}

std::optional<KeyAndCertificate> CertificateManager::loadStoredLocked() {
  std::optional<std::string> keyBytes = store_->read(kRootKeyAccount);
  if (!keyBytes) return std::nullopt;
  bssl::UniquePtr<EVP_PKEY> key = detail::parsePrivateKeyX963(*keyBytes);
  cleanse(*keyBytes);
  if (!key) {
    log("[MITM] stored root key is unreadable", "WARNING");
    return std::nullopt;
  }
  std::optional<std::string> certBytes = store_->read(kRootCertAccount);
  bssl::UniquePtr<X509> cert = certBytes ? detail::fromDER(*certBytes) : nullptr;
  if (!cert) {
    log("[MITM] stored root certificate is missing or unreadable", "WARNING");
    return std::nullopt;
  }
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    log("[MITM] stored root certificate does not match its key", "WARNING");
    return std::nullopt;
  }
  auto end = detail::notAfter(cert.get());
  if (!end || *end <= seconds(now()) + kRootRenewalMarginSeconds) {
    log("[MITM] stored root certificate has expired or expires within 30 days", "WARNING");
    return std::nullopt;
  }
  return KeyAndCertificate{std::move(key), std::move(cert)};
}

KeyAndCertificate CertificateManager::loadOrCreateLocked() {
  if (root_) return copyOf(*root_);
  if (auto stored = loadStoredLocked()) {
    root_ = std::move(*stored);
    return copyOf(*root_);
  }
  if (!options_.mayCreateRoot) {
    // Once per process: every flow would otherwise repeat it.
    if (!reportedMissing_) log("[MITM] no usable interception root; the application creates it", "ERROR");
    reportedMissing_ = true;
    throw CertificateError("no usable interception root");
  }
  KeyAndCertificate created;
  created.key = detail::generateP256Key();
  created.certificate = detail::buildRootCertificate(created.key.get(), now());
  SecretBytes keyBytes = detail::privateKeyX963(created.key.get());
  std::vector<std::uint8_t> der = detail::toDER(created.certificate.get());
  bool stored = store_->writePair(
      kRootKeyAccount, std::string_view(reinterpret_cast<const char*>(keyBytes.bytes.data()), keyBytes.bytes.size()),
      kRootCertAccount, std::string_view(reinterpret_cast<const char*>(der.data()), der.size()));
  if (!stored) {
    log("[MITM] the new interception root could not be stored", "ERROR");
    throw CertificateError("the interception root could not be stored");
  }
  log("[MITM] created a new interception root", "INFO");
  // Leaves of an earlier root would no longer chain to the one people trust.
  leafCache_.clear();
  leafCacheKeys_.clear();
  root_ = std::move(created);
  return copyOf(*root_);
}

KeyAndCertificate CertificateManager::loadOrCreateRootCA() {
  std::lock_guard guard(lock_);
  return loadOrCreateLocked();
}

std::pair<std::vector<std::uint8_t>, SecretBytes> CertificateManager::exportRootCADER() {
  KeyAndCertificate root = loadOrCreateRootCA();
  std::vector<std::uint8_t> der = detail::toDER(root.certificate.get());
  bssl::ScopedCBB cbb;
  std::uint8_t* out = nullptr;
  std::size_t length = 0;
  if (!CBB_init(cbb.get(), 128) || !EVP_marshal_private_key(cbb.get(), root.key.get()) ||
      !CBB_finish(cbb.get(), &out, &length))
    throw CertificateError("certificate authority: key encoding failed");
  SecretBytes key(std::vector<std::uint8_t>(out, out + length));
  OPENSSL_cleanse(out, length);
  OPENSSL_free(out);
  return {std::move(der), std::move(key)};
}

std::vector<std::uint8_t> CertificateManager::rootCertificateDER() {
  KeyAndCertificate root = loadOrCreateRootCA();
  return detail::toDER(root.certificate.get());
}

std::string CertificateManager::exportRoot(RootFormat format) {
  KeyAndCertificate root = loadOrCreateRootCA();
  if (format == RootFormat::der) {
    auto der = detail::toDER(root.certificate.get());
    return std::string(der.begin(), der.end());
  }
  return toPEM(root.certificate.get());
}

std::string toPEM(const X509* certificate) {
  bssl::UniquePtr<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || !PEM_write_bio_X509(bio.get(), const_cast<X509*>(certificate)))
    throw CertificateError("certificate authority: PEM encoding failed");
  const std::uint8_t* data = nullptr;
  std::size_t length = 0;
  if (!BIO_mem_contents(bio.get(), &data, &length)) throw CertificateError("certificate authority: PEM encoding failed");
  return std::string(reinterpret_cast<const char*>(data), length);
}

namespace {

std::string oneLine(const X509_NAME* name) {
  std::string out;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
    const char* key = OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)));
    if (!out.empty()) out += ", ";
    out += std::string(key ? key : "?") + "=" +
           std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)), ASN1_STRING_length(value));
  }
  return out;
}

std::int64_t epochOf(const ASN1_TIME* t) { return detail::epochSeconds(t).value_or(0); }

}  // namespace

CertificateSummary summarize(const X509* certificate) {
  CertificateSummary summary;
  summary.subject = oneLine(X509_get_subject_name(certificate));
  summary.issuer = oneLine(X509_get_issuer_name(certificate));
  auto der = detail::toDER(certificate);
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(der.data(), der.size(), digest);
  summary.sha256Fingerprint = hexEncode(digest, sizeof digest, HexCase::upper, ':');
  summary.notBefore = epochOf(X509_get0_notBefore(certificate));
  summary.notAfter = epochOf(X509_get0_notAfter(certificate));
  return summary;
}

bool CertificateManager::isRootCATrusted() {
  bssl::UniquePtr<X509> certificate;
  try {
    certificate = std::move(loadOrCreateRootCA().certificate);
  } catch (const std::exception&) {
    return false;
  }
  bssl::UniquePtr<X509_STORE> trust(X509_STORE_new());
  if (!trust) return false;
  const char* file = std::getenv("SSL_CERT_FILE");
  if (!X509_STORE_load_locations(trust.get(), file && *file ? file : kSystemBundle, nullptr)) return false;
  bssl::UniquePtr<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
  if (!ctx || !X509_STORE_CTX_init(ctx.get(), trust.get(), certificate.get(), nullptr)) return false;
  X509_STORE_CTX_set_time(ctx.get(), 0, static_cast<time_t>(seconds(now())));
  return X509_verify_cert(ctx.get()) == 1;
}

void CertificateManager::cacheLeafLocked(const std::string& cacheKey, KeyAndCertificate leaf) {
  if (auto it = leafCache_.find(cacheKey); it != leafCache_.end()) {
    it->second = std::move(leaf);
    return;
  }
  if (leafCacheKeys_.size() >= options_.maxLeafEntries) {
    leafCache_.erase(leafCacheKeys_.front());
    leafCacheKeys_.erase(leafCacheKeys_.begin());
  }
  leafCacheKeys_.push_back(cacheKey);
  leafCache_.emplace(cacheKey, std::move(leaf));
}

KeyAndCertificate CertificateManager::leafCertificate(std::string_view host) {
  std::lock_guard guard(lock_);
  std::string cacheKey = ascii::toLower(host);
  auto time = now();
  if (auto it = leafCache_.find(cacheKey); it != leafCache_.end()) {
    auto end = detail::notAfter(it->second.certificate.get());
    if (end && *end > seconds(time) + kLeafFreshMarginSeconds) return copyOf(it->second);
    // A stale leaf leaves both the map and the order list.
    leafCache_.erase(it);
    leafCacheKeys_.erase(std::find(leafCacheKeys_.begin(), leafCacheKeys_.end(), cacheKey));
  }
  KeyAndCertificate root = loadOrCreateLocked();
  KeyAndCertificate leaf;
  leaf.key = detail::generateP256Key();
  leaf.certificate = detail::buildLeafCertificate(host, leaf.key.get(), root.certificate.get(), root.key.get(), time);
  cacheLeafLocked(cacheKey, copyOf(leaf));
  return leaf;
}

std::size_t CertificateManager::leafCacheSize() {
  std::lock_guard guard(lock_);
  return leafCache_.size();
}

}  // namespace vindle::certs
