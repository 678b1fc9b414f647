#include "mitm/mitm_ca.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "certs/certificate_builder.h"
#include "mitm/intercept_services.h"
#include "mitm/tests/test_root.h"
#include "mitm/tls_ends.h"

namespace {

using Root = vc::mitm::test::TestRoot;

// One in-memory TLS handshake: a client trusting `root` only, asking for
// `host` with the given ALPN list and highest version, against the leaf
// context. Returns the negotiated ALPN ("" for none) or nullopt on failure.
std::optional<std::string> handshake(SSL_CTX* server_ctx, const X509* root, const char* host,
                                     std::vector<uint8_t> alpn, uint16_t max_version = TLS1_3_VERSION) {
  bssl::UniquePtr<SSL_CTX> client_ctx(SSL_CTX_new(TLS_method()));
  X509_STORE_add_cert(SSL_CTX_get_cert_store(client_ctx.get()), const_cast<X509*>(root));
  SSL_CTX_set_verify(client_ctx.get(), SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_min_proto_version(client_ctx.get(), TLS1_VERSION);
  SSL_CTX_set_max_proto_version(client_ctx.get(), max_version);
  bssl::UniquePtr<SSL> client(SSL_new(client_ctx.get()));
  bssl::UniquePtr<SSL> server(SSL_new(server_ctx));
  SSL_set_tlsext_host_name(client.get(), host);
  X509_VERIFY_PARAM_set1_host(SSL_get0_param(client.get()), host, strlen(host));
  if (!alpn.empty()) SSL_set_alpn_protos(client.get(), alpn.data(), alpn.size());
  BIO *c_bio = nullptr, *s_bio = nullptr;
  BIO_new_bio_pair(&c_bio, 0, &s_bio, 0);
  SSL_set_bio(client.get(), c_bio, c_bio);
  SSL_set_bio(server.get(), s_bio, s_bio);
  SSL_set_connect_state(client.get());
  SSL_set_accept_state(server.get());
  for (int i = 0; i < 20; ++i) {
    int c = SSL_do_handshake(client.get());
    int s = SSL_do_handshake(server.get());
    if (c == 1 && s == 1) {
      const uint8_t* proto = nullptr;
      unsigned len = 0;
      SSL_get0_alpn_selected(client.get(), &proto, &len);
      return std::string(reinterpret_cast<const char*>(proto), len);
    }
    auto stuck = [](SSL* ssl, int r) {
      int e = SSL_get_error(ssl, r);
      return r != 1 && e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE;
    };
    if (stuck(client.get(), c) || stuck(server.get(), s)) break;
  }
  ERR_clear_error();
  return std::nullopt;
}

class MitmCaTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(root_.install(services_.certificates), 0); }
  std::vector<uint8_t> leafDer(const char* host) {
    std::vector<uint8_t> out(4096);
    int n = certs_.leaf_der(host, out.data(), out.size());
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }
  vc::mitm::InterceptServices services_;
  vc::mitm::Certificates& certs_ = services_.certificates;
  Root root_;
};

TEST_F(MitmCaTest, LeafContextServesTheHostWithHttp11) {
  struct Case {
    const char* name;
    std::vector<uint8_t> alpn;
    std::optional<std::string> selected;
  };
  const Case cases[] = {
      {"h2 and http/1.1", {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'}, "http/1.1"},
      {"h2 only", {2, 'h', '2'}, ""},
      {"no ALPN", {}, ""},
  };
  auto ctx = certs_.leaf_context("Web.Test");
  ASSERT_TRUE(ctx);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(handshake(ctx.get(), root_.cert.get(), "web.test", c.alpn), c.selected);
  }
  EXPECT_FALSE(handshake(ctx.get(), root_.cert.get(), "other.test", {}));
  EXPECT_FALSE(handshake(ctx.get(), root_.cert.get(), "web.test", {}, TLS1_1_VERSION)) << "below TLS 1.2";
  Root stranger;
  EXPECT_FALSE(handshake(ctx.get(), stranger.cert.get(), "web.test", {}));
}

TEST_F(MitmCaTest, HostsDifferingInCaseShareOneLeaf) {
  auto first = leafDer("Example.com");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(leafDer("example.COM"), first);
  EXPECT_EQ(certs_.leaf_count(), 1u);
  EXPECT_EQ(certs_.leaf_der("example.com", nullptr, 0), 0);
  uint8_t small[8];
  EXPECT_EQ(certs_.leaf_der("example.com", small, sizeof small), 0);
  EXPECT_EQ(certs_.leaf_der(nullptr, small, sizeof small), -1);
}

TEST_F(MitmCaTest, TheLeafCacheDropsItsOldestHost) {
  auto first = leafDer("host0.test");
  for (size_t i = 1; i < vc::mitm::kLeafCacheEntries; ++i) leafDer(("host" + std::to_string(i) + ".test").c_str());
  EXPECT_EQ(leafDer("host0.test"), first) << "a hit does not move it";
  leafDer("one-more.test");
  EXPECT_EQ(certs_.leaf_count(), vc::mitm::kLeafCacheEntries);
  EXPECT_NE(leafDer("host0.test"), first);
}

TEST_F(MitmCaTest, RootChangesEmptyTheCachesAndBadDataTurnsInterceptionOff) {
  auto first = leafDer("web.test");
  certs_.remember_rejected("Pinned.Test");
  EXPECT_TRUE(certs_.host_rejected("pinned.test"));
  Root next;
  ASSERT_EQ(next.install(certs_), 0);
  EXPECT_EQ(certs_.leaf_count(), 0u);
  EXPECT_FALSE(certs_.host_rejected("pinned.test"));
  auto second = leafDer("web.test");
  bssl::UniquePtr<X509> leaf = vindle::certs::detail::fromDER(std::string(second.begin(), second.end()));
  ASSERT_TRUE(leaf);
  EXPECT_EQ(X509_check_issued(next.cert.get(), leaf.get()), X509_V_OK);

  struct Case {
    const char* name;
    std::vector<uint8_t> cert, key;
  };
  auto mismatched = root_.pkcs8();
  const Case cases[] = {
      {"null", {}, {}},
      {"certificate not DER", {0x30, 0x03, 0x01}, next.pkcs8()},
      {"key not DER", next.der, {0x30, 0x00}},
      {"key of another root", next.der, mismatched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(next.install(certs_), 0);
    EXPECT_EQ(certs_.install(c.cert.empty() ? nullptr : c.cert.data(), c.cert.size(),
                             c.key.empty() ? nullptr : c.key.data(), c.key.size()),
              -1);
    EXPECT_FALSE(certs_.installed());
    EXPECT_FALSE(certs_.leaf_context("web.test"));
    EXPECT_EQ(certs_.leaf_der("web.test", nullptr, 0), -1);
  }
}

TEST_F(MitmCaTest, TheRejectingListDropsItsOldestHost) {
  EXPECT_FALSE(certs_.host_rejected(nullptr));
  certs_.remember_rejected("");
  EXPECT_FALSE(certs_.host_rejected(""));
  for (size_t i = 0; i < vc::mitm::kRejectingHosts; ++i)
    certs_.remember_rejected(("host" + std::to_string(i) + ".test").c_str());
  certs_.remember_rejected("HOST0.test");  // already there: not added again
  EXPECT_TRUE(certs_.host_rejected("host0.test"));
  certs_.remember_rejected("late.test");
  EXPECT_FALSE(certs_.host_rejected("host0.test"));
  EXPECT_TRUE(certs_.host_rejected("host1.test"));
  EXPECT_TRUE(certs_.host_rejected("late.test"));
  certs_.forget_rejected();
  EXPECT_FALSE(certs_.host_rejected("late.test"));
}

// Whether the two ends meet: the origin end `origin` against the server end
// `server`, in memory.
bool ends_meet(SSL* origin, SSL* server) {
  BIO *o_bio = nullptr, *s_bio = nullptr;
  BIO_new_bio_pair(&o_bio, 0, &s_bio, 0);
  SSL_set_bio(origin, o_bio, o_bio);
  SSL_set_bio(server, s_bio, s_bio);
  for (int i = 0; i < 20; ++i) {
    int o = SSL_do_handshake(origin);
    int s = SSL_do_handshake(server);
    if (o == 1 && s == 1) return true;
    auto stuck = [](SSL* ssl, int r) {
      int e = SSL_get_error(ssl, r);
      return r != 1 && e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE;
    };
    if (stuck(origin, o) || stuck(server, s)) break;
  }
  ERR_clear_error();
  return false;
}

std::filesystem::path pem_file(const X509* cert, const char* name) {
  auto path = std::filesystem::temp_directory_path() /
              (std::string(name) + "-" + std::to_string(::getpid()) + ".pem");
  bssl::UniquePtr<BIO> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), const_cast<X509*>(cert));
  const uint8_t* data = nullptr;
  size_t length = 0;
  BIO_mem_contents(bio.get(), &data, &length);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
  return path;
}

// The origin end verifies against the trust file it is given (the
// diagnostics server's --ca) and holds the certificate to its host; the
// client end shows the host's leaf.
TEST_F(MitmCaTest, TheOriginEndVerifiesAgainstTheGivenTrustFile) {
  Root stranger;
  auto ours = pem_file(root_.cert.get(), "mitm-ends-root");
  auto theirs = pem_file(stranger.cert.get(), "mitm-ends-stranger");
  struct Case {
    const char* name;
    const char* origin_host;
    std::string trust;
    bool meet;
  };
  const Case cases[] = {
      {"the root's file, the leaf's host", "web.test", ours.string(), true},
      {"the root's file, another host", "other.test", ours.string(), false},
      {"a file without the root", "web.test", theirs.string(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bssl::UniquePtr<SSL> server = vc::mitm::client_end(certs_, "web.test");
    bssl::UniquePtr<SSL> origin = vc::mitm::origin_end(services_.origins, c.origin_host, c.trust.c_str());
    ASSERT_TRUE(server && origin);
    EXPECT_EQ(ends_meet(origin.get(), server.get()), c.meet);
    if (!c.meet) EXPECT_NE(SSL_get_verify_result(origin.get()), X509_V_OK) << "refused by verification";
  }
  EXPECT_FALSE(vc::mitm::origin_end(services_.origins, "web.test", "/nonexistent/trust.pem"))
      << "an unreadable trust file";
  certs_.install(nullptr, 0, nullptr, 0);
  EXPECT_FALSE(vc::mitm::client_end(certs_, "web.test")) << "no root, no leaf";
  EXPECT_EQ(vc_mitm_client_end(&services_, nullptr), nullptr);
  std::filesystem::remove(ours);
  std::filesystem::remove(theirs);
}

// Two services objects (two hosts in one process) share no root, leaf or
// refused host.
TEST(InterceptServicesTest, EachHoldsItsOwnRootLeavesAndRefusedHosts) {
  vc::mitm::InterceptServices first, second;
  Root root;
  ASSERT_EQ(root.install(first.certificates), 0);
  EXPECT_EQ(vc_mitm_ca_installed(&first), 1);
  EXPECT_EQ(vc_mitm_ca_installed(&second), 0);
  EXPECT_TRUE(first.certificates.leaf_context("web.test"));
  EXPECT_FALSE(second.certificates.leaf_context("web.test"));
  EXPECT_EQ(second.certificates.leaf_count(), 0u);
  first.certificates.remember_rejected("pinned.test");
  EXPECT_FALSE(second.certificates.host_rejected("pinned.test"));
  bssl::UniquePtr<SSL> end(vc_mitm_client_end(&second, "web.test"));
  EXPECT_FALSE(end) << "no root in the second";
}

}  // namespace
