#include "certs/certificate_manager.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/bytestring.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "cert_test_support.h"
#include "storage/file_logger.h"
#include "storage/shared_directory.h"
#include "support/process_role.h"
#include "support/system_log.h"
#include "testing/fake_clock.h"

namespace vindle::certs {
namespace {

namespace fs = std::filesystem;
using testing::derOf;
using testing::MemoryRootStore;
using namespace std::chrono_literals;

constexpr std::int64_t kStart = 1700000000;  // 2023-11-14 22:13:20 UTC
constexpr std::int64_t kDay = 86400;

std::int64_t timeOf(const ASN1_TIME* t) {
  bssl::UniquePtr<ASN1_TIME> epoch(ASN1_TIME_set(nullptr, 0));
  int days = 0, secs = 0;
  EXPECT_TRUE(ASN1_TIME_diff(&days, &secs, epoch.get(), t));
  return std::int64_t{days} * kDay + secs;
}

std::string extensionValue(const X509* x509, int nid) {
  int index = X509_get_ext_by_NID(x509, nid, -1);
  if (index < 0) return {};
  const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(X509_get_ext(x509, index));
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)), ASN1_STRING_length(data));
}

std::vector<int> extensionNids(const X509* x509) {
  std::vector<int> nids;
  for (int i = 0; i < X509_get_ext_count(x509); ++i) {
    X509_EXTENSION* ext = X509_get_ext(x509, i);
    EXPECT_FALSE(X509_EXTENSION_get_critical(ext));
    nids.push_back(OBJ_obj2nid(X509_EXTENSION_get_object(ext)));
  }
  return nids;
}

std::string nameEntry(const X509_NAME* name, int nid, int* type = nullptr) {
  int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return {};
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
  if (type) *type = ASN1_STRING_type(value);
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)), ASN1_STRING_length(value));
}

// BoringSSL's own chain check: the leaf against the root alone, at `when`.
int verifyLeaf(const X509* root, const X509* leaf, std::int64_t when, const char* host = nullptr) {
  bssl::UniquePtr<X509_STORE> store(X509_STORE_new());
  X509_STORE_add_cert(store.get(), const_cast<X509*>(root));
  bssl::UniquePtr<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
  X509_STORE_CTX_init(ctx.get(), store.get(), const_cast<X509*>(leaf), nullptr);
  X509_STORE_CTX_set_time(ctx.get(), 0, static_cast<time_t>(when));
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  if (host) {
    unsigned char ip[16];
    if (inet_pton(AF_INET, host, ip) == 1 || inet_pton(AF_INET6, host, ip) == 1)
      X509_VERIFY_PARAM_set1_ip_asc(param, host);
    else
      X509_VERIFY_PARAM_set1_host(param, host, strlen(host));
  }
  if (X509_verify_cert(ctx.get()) == 1) return X509_V_OK;
  return X509_STORE_CTX_get_error(ctx.get());
}

class CertificateManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { setSystemLogEnabled(false); }

  std::unique_ptr<CertificateManager> manager(bool mayCreate = true, std::size_t maxLeaves = 100,
                                              bool writable = true) {
    return std::make_unique<CertificateManager>(std::make_unique<MemoryRootStore>(&items_, writable),
                                                CertificateManager::Options{&clock_, mayCreate, maxLeaves});
  }

  std::map<std::string, std::string> items_;
  vindle::testing::FakeClock clock_{std::chrono::system_clock::time_point(std::chrono::seconds(kStart))};
};

TEST_F(CertificateManagerTest, RootHasTheFixedProfile) {
  auto root = manager()->loadOrCreateRootCA();
  const X509* x = root.certificate.get();
  EXPECT_EQ(X509_get_version(x), X509_VERSION_3);
  int type = 0;
  EXPECT_EQ(nameEntry(X509_get_subject_name(x), NID_commonName, &type), "Vindle Proxy Custom Root CA");
  EXPECT_EQ(type, V_ASN1_UTF8STRING);
  EXPECT_EQ(nameEntry(X509_get_subject_name(x), NID_organizationName), "Vindle Proxy");
  EXPECT_EQ(X509_NAME_entry_count(X509_get_subject_name(x)), 2);
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(x), X509_get_issuer_name(x)), 0);
  EXPECT_EQ(timeOf(X509_get0_notBefore(x)), kStart);
  EXPECT_EQ(timeOf(X509_get0_notAfter(x)), 2015619200);  // 2033-11-14 22:13:20 UTC
  EXPECT_EQ(X509_get_signature_nid(x), NID_ecdsa_with_SHA256);
  EXPECT_EQ(extensionNids(x), (std::vector<int>{NID_basic_constraints, NID_key_usage, NID_subject_key_identifier}));
  EXPECT_EQ(extensionValue(x, NID_basic_constraints), std::string("\x30\x06\x01\x01\xff\x02\x01\x00", 8));
  EXPECT_EQ(extensionValue(x, NID_key_usage), std::string("\x03\x02\x01\x06", 4));
  auto x963 = detail::privateKeyX963(root.key.get());
  EXPECT_EQ(extensionValue(x, NID_subject_key_identifier),
            std::string("\x04\x14", 2) + std::string(reinterpret_cast<const char*>(x963.bytes.data()), 20));
  // Compact key: Y is the smaller of y and p - y, so its low half never wins.
  bssl::UniquePtr<EVP_PKEY> pub(X509_get_pubkey(const_cast<X509*>(x)));
  EXPECT_EQ(X509_verify(const_cast<X509*>(x), pub.get()), 1);
  const ASN1_INTEGER* serial = X509_get0_serialNumber(x);
  EXPECT_NE(serial->type & V_ASN1_NEG, V_ASN1_NEG);
  EXPECT_LE(serial->length, 20);
  EXPECT_EQ(verifyLeaf(x, x, kStart + kDay), X509_V_OK);
}

TEST_F(CertificateManagerTest, TenYearsFromTheLeapDayEndOnTheLastDayOfFebruary) {
  auto key = detail::generateP256Key();
  auto root = detail::buildRootCertificate(key.get(), std::chrono::system_clock::time_point(951782400s));  // 2000-02-29
  EXPECT_EQ(timeOf(X509_get0_notAfter(root.get())), 1267315200);  // 2010-02-28
}

TEST_F(CertificateManagerTest, KeyFormRoundTripsAndRejectsOtherBytes) {
  auto key = detail::generateP256Key();
  auto bytes = detail::privateKeyX963(key.get());
  ASSERT_EQ(bytes.bytes.size(), 97u);
  std::string text(bytes.bytes.begin(), bytes.bytes.end());
  auto back = detail::parsePrivateKeyX963(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(EVP_PKEY_cmp(key.get(), back.get()), 1);
  std::string flipped = text;
  flipped[10] ^= 1;  // public point off the curve or not the scalar's
  for (const std::string& bad : {std::string(), text.substr(0, 96), flipped, std::string(97, '\0')})
    EXPECT_FALSE(detail::parsePrivateKeyX963(bad));
}

TEST_F(CertificateManagerTest, StoredRootIsReusedByEveryInstance) {
  std::string first = derOf(manager()->loadOrCreateRootCA().certificate.get());
  auto again = manager();
  EXPECT_EQ(derOf(again->loadOrCreateRootCA().certificate.get()), first);
  EXPECT_EQ(again->exportRoot(RootFormat::der), first);
  // The helper reads the same root; it may not make one.
  EXPECT_EQ(derOf(manager(false)->loadOrCreateRootCA().certificate.get()), first);
}

TEST_F(CertificateManagerTest, UnusableStoredRootIsReplacedWhole) {
  struct Case {
    const char* name;
    std::function<void(std::map<std::string, std::string>&)> spoil;
    bool replaced;
  };
  auto otherRoot = [](std::int64_t at) {
    auto key = detail::generateP256Key();
    auto cert = detail::buildRootCertificate(key.get(), std::chrono::system_clock::time_point(std::chrono::seconds(at)));
    auto bytes = detail::privateKeyX963(key.get());
    return std::make_pair(std::string(bytes.bytes.begin(), bytes.bytes.end()), derOf(cert.get()));
  };
  const std::int64_t tenYears = 2015619200 - kStart;
  const Case cases[] = {
      {"key missing", [](auto& m) { m.erase(std::string(kRootKeyAccount)); }, true},
      {"certificate missing", [](auto& m) { m.erase(std::string(kRootCertAccount)); }, true},
      {"key not a P-256 key", [](auto& m) { m[std::string(kRootKeyAccount)] = "garbage"; }, true},
      {"certificate not DER", [](auto& m) { m[std::string(kRootCertAccount)] = "\x30\x03"; }, true},
      {"certificate of another key",
       [&](auto& m) { m[std::string(kRootCertAccount)] = otherRoot(kStart).second; }, true},
      {"expired", [&](auto& m) {
         auto [k, c] = otherRoot(kStart - tenYears - kDay);
         m[std::string(kRootKeyAccount)] = k;
         m[std::string(kRootCertAccount)] = c;
       }, true},
      {"28 days left", [&](auto& m) {
         auto [k, c] = otherRoot(kStart - tenYears + 28 * kDay);
         m[std::string(kRootKeyAccount)] = k;
         m[std::string(kRootCertAccount)] = c;
       }, true},
      {"32 days left", [&](auto& m) {
         auto [k, c] = otherRoot(kStart - tenYears + 32 * kDay);
         m[std::string(kRootKeyAccount)] = k;
         m[std::string(kRootCertAccount)] = c;
       }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    items_.clear();
    manager()->loadOrCreateRootCA();
    c.spoil(items_);
    auto before = items_;
    if (c.replaced) {
      EXPECT_THROW(manager(false)->loadOrCreateRootCA(), CertificateError) << "the helper neither uses nor replaces it";
      EXPECT_EQ(items_, before);
      auto root = manager()->loadOrCreateRootCA();
      EXPECT_NE(items_.at(std::string(kRootKeyAccount)), before[std::string(kRootKeyAccount)]);
      EXPECT_NE(items_.at(std::string(kRootCertAccount)), before[std::string(kRootCertAccount)]);
      EXPECT_EQ(items_.at(std::string(kRootCertAccount)), derOf(root.certificate.get()));
    } else {
      EXPECT_EQ(derOf(manager(false)->loadOrCreateRootCA().certificate.get()), before[std::string(kRootCertAccount)]);
      EXPECT_EQ(items_, before);
    }
  }
}

TEST_F(CertificateManagerTest, RefusedStoreIsReportedAndNothingIsCached) {
  auto m = manager(true, 100, false);
  EXPECT_THROW(m->loadOrCreateRootCA(), CertificateError);
  EXPECT_THROW(m->leafCertificate("web.test"), CertificateError);
  EXPECT_TRUE(items_.empty());
  EXPECT_FALSE(m->isRootCATrusted());
}

TEST_F(CertificateManagerTest, HelperWithoutRootFails) {
  EXPECT_THROW(manager(false)->leafCertificate("web.test"), CertificateError);
  EXPECT_TRUE(items_.empty());
}

TEST_F(CertificateManagerTest, ExportsCarryTheCertificateAndNeverTheKeyInTheClear) {
  auto m = manager();
  std::string der = m->exportRoot(RootFormat::der);
  std::string pem = m->exportRoot(RootFormat::pem);
  EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
  EXPECT_EQ(pem.find("PRIVATE"), std::string::npos);
  auto certDer = m->rootCertificateDER();
  EXPECT_EQ(std::string(certDer.begin(), certDer.end()), der);
  auto [cert, key] = m->exportRootCADER();
  EXPECT_EQ(std::string(cert.begin(), cert.end()), der);
  CBS cbs;
  CBS_init(&cbs, key.bytes.data(), key.bytes.size());
  bssl::UniquePtr<EVP_PKEY> parsed(EVP_parse_private_key(&cbs));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(CBS_len(&cbs), 0u);
  EXPECT_EQ(X509_check_private_key(detail::fromDER(der).get(), parsed.get()), 1);
}

TEST_F(CertificateManagerTest, LeafChainsToTheRootWithTheRightNames) {
  struct Case {
    const char* host;
    int sanType;
    std::string sanBytes;
  };
  const Case cases[] = {
      {"Web.Test", GEN_DNS, "Web.Test"},
      {"192.0.2.1", GEN_IPADD, std::string("\xc0\x00\x02\x01", 4)},
      {"2001:db8::1", GEN_IPADD, std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + "\x01"},
  };
  auto m = manager();
  auto root = m->loadOrCreateRootCA();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto leaf = m->leafCertificate(c.host);
    const X509* x = leaf.certificate.get();
    EXPECT_EQ(verifyLeaf(root.certificate.get(), x, kStart, c.host), X509_V_OK);
    EXPECT_EQ(nameEntry(X509_get_subject_name(x), NID_commonName), c.host);
    EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(x), X509_get_subject_name(root.certificate.get())), 0);
    EXPECT_EQ(timeOf(X509_get0_notBefore(x)), kStart - 3600);
    EXPECT_EQ(timeOf(X509_get0_notAfter(x)), kStart + 30 * kDay);
    EXPECT_EQ(extensionNids(x), (std::vector<int>{NID_key_usage, NID_ext_key_usage, NID_subject_alt_name}));
    EXPECT_EQ(extensionValue(x, NID_key_usage), std::string("\x03\x02\x07\x80", 4));
    EXPECT_EQ(extensionValue(x, NID_ext_key_usage),
              std::string("\x30\x14\x06\x08\x2b\x06\x01\x05\x05\x07\x03\x01\x06\x08\x2b\x06\x01\x05\x05\x07\x03\x02", 22));
    bssl::UniquePtr<GENERAL_NAMES> names(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr)));
    ASSERT_TRUE(names);
    ASSERT_EQ(sk_GENERAL_NAME_num(names.get()), 1u);
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), 0);
    EXPECT_EQ(name->type, c.sanType);
    const ASN1_STRING* value = c.sanType == GEN_DNS ? name->d.dNSName : name->d.iPAddress;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)), ASN1_STRING_length(value)),
              c.sanBytes);
    bssl::UniquePtr<EVP_PKEY> pub(X509_get_pubkey(const_cast<X509*>(x)));
    EXPECT_EQ(EVP_PKEY_id(pub.get()), EVP_PKEY_EC);
    EXPECT_EQ(X509_check_private_key(const_cast<X509*>(x), leaf.key.get()), 1);
  }
  // Another host's name is not accepted.
  auto leaf = m->leafCertificate("web.test");
  EXPECT_NE(verifyLeaf(root.certificate.get(), leaf.certificate.get(), kStart, "other.test"), X509_V_OK);
}

TEST_F(CertificateManagerTest, HostsDifferingInCaseShareOneLeaf) {
  auto m = manager();
  auto first = m->leafCertificate("Example.com");
  auto second = m->leafCertificate("example.COM");
  EXPECT_EQ(derOf(second.certificate.get()), derOf(first.certificate.get()));
  EXPECT_EQ(nameEntry(X509_get_subject_name(second.certificate.get()), NID_commonName), "Example.com");
  EXPECT_EQ(m->leafCacheSize(), 1u);
}

TEST_F(CertificateManagerTest, CacheEvictsTheFirstInsertedHost) {
  auto m = manager(true, 3);
  std::string a = derOf(m->leafCertificate("a.test").certificate.get());
  std::string b = derOf(m->leafCertificate("b.test").certificate.get());
  m->leafCertificate("c.test");
  EXPECT_EQ(derOf(m->leafCertificate("a.test").certificate.get()), a);  // a hit does not move it
  m->leafCertificate("d.test");
  EXPECT_EQ(m->leafCacheSize(), 3u);
  EXPECT_EQ(derOf(m->leafCertificate("b.test").certificate.get()), b);
  EXPECT_NE(derOf(m->leafCertificate("a.test").certificate.get()), a);
}

TEST_F(CertificateManagerTest, LeafIsReissuedFiveDaysBeforeItsEnd) {
  auto m = manager(true, 2);
  std::string first = derOf(m->leafCertificate("web.test").certificate.get());
  clock_.advance(std::chrono::seconds(25 * kDay - 1));
  EXPECT_EQ(derOf(m->leafCertificate("web.test").certificate.get()), first);
  clock_.advance(1s);  // notAfter is now exactly five days ahead
  std::string second = derOf(m->leafCertificate("web.test").certificate.get());
  EXPECT_NE(second, first);
  // The stale entry left both the map and the order: two more hosts fit
  // before web.test is the one evicted.
  m->leafCertificate("other.test");
  EXPECT_EQ(derOf(m->leafCertificate("web.test").certificate.get()), second);
  EXPECT_EQ(m->leafCacheSize(), 2u);
}

TEST_F(CertificateManagerTest, LeafNeverOutlivesTheRoot) {
  auto m = manager();
  auto root = m->loadOrCreateRootCA();
  std::int64_t rootEnd = timeOf(X509_get0_notAfter(root.certificate.get()));
  clock_.setWall(std::chrono::system_clock::time_point(std::chrono::seconds(rootEnd - 40 * kDay)));
  auto leaf = m->leafCertificate("web.test");
  EXPECT_EQ(timeOf(X509_get0_notAfter(leaf.certificate.get())), rootEnd - 10 * kDay);
  auto key = detail::generateP256Key();
  auto late = detail::buildLeafCertificate("web.test", key.get(), root.certificate.get(), root.key.get(),
                                           std::chrono::system_clock::time_point(std::chrono::seconds(rootEnd - 3 * kDay)));
  EXPECT_EQ(timeOf(X509_get0_notAfter(late.get())), rootEnd);
}

TEST_F(CertificateManagerTest, TrustFollowsTheTrustStoreFile) {
  auto m = manager();
  fs::path dir = fs::temp_directory_path() / ("vindle-certs-trust-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "with-root.pem") << m->exportRoot(RootFormat::pem);
  std::map<std::string, std::string> otherItems;
  CertificateManager other(std::make_unique<MemoryRootStore>(&otherItems), CertificateManager::Options{&clock_, true, 100});
  std::ofstream(dir / "other.pem") << other.exportRoot(RootFormat::pem);
  const char* saved = std::getenv("SSL_CERT_FILE");
  std::string savedValue = saved ? saved : "";
  ::setenv("SSL_CERT_FILE", (dir / "with-root.pem").c_str(), 1);
  EXPECT_TRUE(m->isRootCATrusted());
  ::setenv("SSL_CERT_FILE", (dir / "other.pem").c_str(), 1);
  EXPECT_FALSE(m->isRootCATrusted());
  ::setenv("SSL_CERT_FILE", (dir / "missing.pem").c_str(), 1);
  EXPECT_FALSE(m->isRootCATrusted());
  if (saved) ::setenv("SSL_CERT_FILE", savedValue.c_str(), 1);
  else ::unsetenv("SSL_CERT_FILE");
  fs::remove_all(dir);
}

// The outside check: the OpenSSL command line accepts the leaf for its host
// with only the root as anchor.
TEST_F(CertificateManagerTest, OpensslCommandLineVerifiesLeaves) {
  if (::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl command not installed";
  vindle::testing::FakeClock real(std::chrono::system_clock::now());
  std::map<std::string, std::string> items;
  CertificateManager m(std::make_unique<MemoryRootStore>(&items), CertificateManager::Options{&real, true, 100});
  fs::path dir = fs::temp_directory_path() / ("vindle-certs-openssl-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "root.pem") << m.exportRoot(RootFormat::pem);
  struct Case {
    const char* host;
    const char* option;
  };
  for (const Case& c : {Case{"web.test", "-verify_hostname"}, Case{"192.0.2.1", "-verify_ip"}}) {
    SCOPED_TRACE(c.host);
    auto leaf = m.leafCertificate(c.host);
    {
      bssl::UniquePtr<BIO> bio(BIO_new_file((dir / "leaf.pem").c_str(), "w"));
      ASSERT_TRUE(bio);
      ASSERT_TRUE(PEM_write_bio_X509(bio.get(), leaf.certificate.get()));
    }
    std::string cmd = "openssl verify -purpose sslserver " + std::string(c.option) + " " + c.host +
                      " -CAfile " + (dir / "root.pem").string() + " " + (dir / "leaf.pem").string() + " >/dev/null 2>&1";
    EXPECT_EQ(::system(cmd.c_str()), 0) << cmd;
    std::string wrong = "openssl verify -purpose sslserver -verify_hostname other.test -CAfile " +
                        (dir / "root.pem").string() + " " + (dir / "leaf.pem").string() + " >/dev/null 2>&1";
    EXPECT_NE(::system(wrong.c_str()), 0);
  }
  fs::remove_all(dir);
}

// The product's real store: the credential file of the shared directory,
// mode 0600, read back by a second manager.
TEST_F(CertificateManagerTest, CredentialFileKeepsTheRoot) {
  char pattern[] = "/tmp/vindle-certs-XXXXXX";
  fs::path root = ::mkdtemp(pattern);
  ::setenv("VINDLE_PROXY_INSTALL_DIRECTORY", (root / "shared").c_str(), 1);
  storage::SystemExtensionContainer::resetForTesting();
  setProcessRole(ProcessRole::application);
  std::string der;
  {
    CertificateManager m(std::make_unique<CredentialFileRootStore>(), CertificateManager::Options{});
    der = m.exportRoot(RootFormat::der);
  }
  fs::path file = root / "shared" / "credentials.plist";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  CertificateManager again(std::make_unique<CredentialFileRootStore>(), CertificateManager::Options{});
  EXPECT_EQ(again.exportRoot(RootFormat::der), der);
  CertificateManager helper(std::make_unique<CredentialFileRootStore>(), CertificateManager::Options{nullptr, false, 100});
  EXPECT_EQ(helper.exportRoot(RootFormat::der), der);
  // "created a new interception root" goes to the shared directory's log on
  // the logger's own queue: let it land before removing the folder, or the
  // write races the removal (and makes the folder again).
  storage::FileLogger::shared().flush();
  fs::remove_all(root);
}

}  // namespace
}  // namespace vindle::certs
