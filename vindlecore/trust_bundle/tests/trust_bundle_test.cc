// The indexed bundle trusts what the file holds, finds a chain's root among
// roots of the same name, refuses what the usual loading refuses, follows
// the file when it changes, and keeps no root parsed between verifications.
#include "trust_bundle/trust_bundle.h"

#include <gtest/gtest.h>
#include <openssl/ec_key.h>
#include <openssl/evp.h>
#include <openssl/nid.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Issued {
  bssl::UniquePtr<EVP_PKEY> key;
  bssl::UniquePtr<X509> certificate;
};

bssl::UniquePtr<EVP_PKEY> new_key() {
  bssl::UniquePtr<EC_KEY> ec(EC_KEY_new_by_curve_name(NID_X9_62_prime256v1));
  bssl::UniquePtr<EVP_PKEY> key(EVP_PKEY_new());
  if (!ec || !key || !EC_KEY_generate_key(ec.get()) || !EVP_PKEY_assign_EC_KEY(key.get(), ec.release())) return nullptr;
  return key;
}

void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  bssl::UniquePtr<X509_EXTENSION> extension(X509V3_EXT_nconf_nid(nullptr, &context, nid, value));
  ASSERT_TRUE(extension);
  ASSERT_TRUE(X509_add_ext(certificate, extension.get(), -1));
}

// A certificate for `name` issued by `issuer` (itself when null), valid
// from `from` to `to` seconds from now, with key identifiers.
Issued issue(const char* name, const Issued* issuer, bool ca, long from = -3600, long to = 86400,
             EVP_PKEY* reuse_key = nullptr) {
  static long serial = 1;
  Issued made;
  if (reuse_key != nullptr) {
    EVP_PKEY_up_ref(reuse_key);
    made.key.reset(reuse_key);
  } else {
    made.key = new_key();
  }
  made.certificate.reset(X509_new());
  X509* c = made.certificate.get();
  X509_set_version(c, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial++);
  X509_gmtime_adj(X509_getm_notBefore(c), from);
  X509_gmtime_adj(X509_getm_notAfter(c), to);
  X509_NAME* subject = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer->certificate.get() : c;
  X509_set_issuer_name(c, X509_get_subject_name(signer));
  X509_set_pubkey(c, made.key.get());
  add_extension(c, signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  add_extension(c, signer, NID_subject_key_identifier, "hash");
  if (issuer != nullptr) add_extension(c, signer, NID_authority_key_identifier, "keyid:always");
  X509_sign(c, issuer != nullptr ? issuer->key.get() : made.key.get(), EVP_sha256());
  return made;
}

std::string pem(const X509* certificate) {
  bssl::UniquePtr<BIO> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), const_cast<X509*>(certificate));
  const uint8_t* data = nullptr;
  size_t length = 0;
  BIO_mem_contents(bio.get(), &data, &length);
  return std::string(reinterpret_cast<const char*>(data), length);
}

class TrustBundle : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/trust-bundle-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Each test's own file: the index of a path lives for the process.
  std::string write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }

  std::string dir_;
};

// X509_V_OK, or why the chain of `leaf` (with `untrusted` beside it) is refused.
int verify(X509_STORE* store, X509* leaf, const std::vector<X509*>& untrusted = {}) {
  bssl::UniquePtr<STACK_OF(X509)> chain(sk_X509_new_null());
  for (X509* c : untrusted) {
    X509_up_ref(c);
    sk_X509_push(chain.get(), c);
  }
  bssl::UniquePtr<X509_STORE_CTX> context(X509_STORE_CTX_new());
  if (!X509_STORE_CTX_init(context.get(), store, leaf, chain.get())) return -1;
  X509_verify_cert(context.get());
  return X509_STORE_CTX_get_error(context.get());
}

TEST_F(TrustBundle, VerifiesAgainstTheRootsOfTheFileOnly) {
  Issued other = issue("Other Root", nullptr, true);
  Issued root = issue("Test Root", nullptr, true);
  Issued intermediate = issue("Test Intermediate", &root, true);
  Issued stranger = issue("Stranger Root", nullptr, true);
  // A root of the same name as the file's but another key, and an expired
  // copy of the file's root (same name, same key) ahead of its valid one.
  Issued namesake = issue("Test Root", nullptr, true);
  Issued expired = issue("Test Root", nullptr, true, -20 * 86400, -86400, root.key.get());

  Issued direct = issue("direct.test", &root, false);
  Issued through = issue("through.test", &intermediate, false);
  Issued unknown = issue("unknown.test", &stranger, false);
  Issued of_namesake = issue("namesake.test", &namesake, false);

  std::string path = write("bundle.pem", pem(other.certificate.get()) + pem(expired.certificate.get()) +
                                             pem(root.certificate.get()));
  std::string error;
  bssl::UniquePtr<X509_STORE> store = vc::trust::bundle_store(path, &error);
  ASSERT_TRUE(store) << error;
  // The file loaded the usual way answers every case alike, once the
  // expired copy is out of it: that way takes the first root of the name
  // whatever its dates, and the chain of "direct.test" would have expired.
  std::string without_expired = write("loaded.pem", pem(other.certificate.get()) + pem(root.certificate.get()));
  bssl::UniquePtr<X509_STORE> loaded(X509_STORE_new());
  ASSERT_EQ(X509_STORE_load_locations(loaded.get(), without_expired.c_str(), nullptr), 1);

  struct Case {
    const char* name;
    X509* leaf;
    std::vector<X509*> untrusted;
    int expected;
  } cases[] = {
      {"issued by a root of the file", direct.certificate.get(), {}, X509_V_OK},
      {"through an intermediate the peer sends", through.certificate.get(), {intermediate.certificate.get()},
       X509_V_OK},
      {"intermediate missing", through.certificate.get(), {}, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"root not in the file", unknown.certificate.get(), {}, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"root's namesake sent by the peer", of_namesake.certificate.get(), {namesake.certificate.get()},
       X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN},
      {"a root of the file itself", root.certificate.get(), {}, X509_V_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int result = verify(store.get(), c.leaf, c.untrusted);
    EXPECT_EQ(result, c.expected) << X509_verify_cert_error_string(result);
    EXPECT_EQ(result, verify(loaded.get(), c.leaf, c.untrusted));
  }
  // Nothing stays parsed in the store after the verifications.
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store.get())), 0u);
  vc::trust::IndexFigures figures = vc::trust::index_figures(path);
  EXPECT_EQ(figures.certificates, 3u);
}

TEST_F(TrustBundle, RefusesWhatTheUsualLoadingRefuses) {
  Issued root = issue("Refused Root", nullptr, true);
  std::string good = pem(root.certificate.get());
  std::string damaged = good;
  damaged[good.size() / 2] = '*';
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {
      {"no such file", dir_ + "/missing.pem"},
      {"empty file", write("empty.pem", "")},
      {"no certificate in it", write("text.pem", "just some text\n")},
      {"a damaged block after a good one", write("damaged.pem", good + damaged)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(vc::trust::bundle_store(c.path, &error));
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
  }
}

TEST_F(TrustBundle, FollowsTheFileWhenItChanges) {
  Issued first = issue("First Root", nullptr, true);
  Issued second = issue("Second Root", nullptr, true);
  Issued of_first = issue("first.test", &first, false);
  Issued of_second = issue("second.test", &second, false);
  std::string path = write("changing.pem", pem(first.certificate.get()));
  bssl::UniquePtr<X509_STORE> before = vc::trust::bundle_store(path);
  ASSERT_TRUE(before);
  EXPECT_EQ(verify(before.get(), of_first.certificate.get()), X509_V_OK);

  // Replaced as update-ca-certificates does: a new file moved over it.
  std::string replacement = write("changing.pem.new", pem(second.certificate.get()) + pem(second.certificate.get()));
  std::filesystem::rename(replacement, path);
  bssl::UniquePtr<X509_STORE> after = vc::trust::bundle_store(path);
  ASSERT_TRUE(after);
  EXPECT_EQ(vc::trust::index_figures(path).certificates, 2u);
  for (X509_STORE* store : {before.get(), after.get()}) {
    EXPECT_EQ(verify(store, of_second.certificate.get()), X509_V_OK);
    EXPECT_EQ(verify(store, of_first.certificate.get()), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
  }

  // A file that no longer reads leaves the earlier stores trusting nothing.
  std::filesystem::rename(write("changing.pem.bad", "not a bundle\n"), path);
  EXPECT_FALSE(vc::trust::bundle_store(path));
  EXPECT_EQ(verify(after.get(), of_second.certificate.get()), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
}

// The system's own bundle: every root in it valid now is found as its own
// issuer, and the index keeps a fraction of what the parsed roots take.
TEST(SystemTrustBundle, EveryRootOfTheSystemBundleIsTrusted) {
  const std::string path = "/etc/ssl/certs/ca-certificates.crt";
  std::ifstream file(path);
  if (!file) GTEST_SKIP() << "no " << path;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::string error;
  bssl::UniquePtr<X509_STORE> store = vc::trust::bundle_store(path, &error);
  ASSERT_TRUE(store) << error;

  bssl::UniquePtr<BIO> bio(BIO_new_mem_buf(text.data(), text.size()));
  size_t roots = 0, checked = 0;
  while (bssl::UniquePtr<X509> root{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
    ++roots;
    if (X509_cmp_current_time(X509_get0_notAfter(root.get())) <= 0) continue;
    ++checked;
    char name[256];
    X509_NAME_oneline(X509_get_subject_name(root.get()), name, sizeof name);
    EXPECT_EQ(verify(store.get(), root.get()), X509_V_OK) << "root " << roots << ": " << name;
  }
  EXPECT_GT(checked, 0u);
  EXPECT_EQ(vc::trust::index_figures(path).certificates, roots);
  EXPECT_LT(vc::trust::index_figures(path).bytes, text.size());
}

}  // namespace
