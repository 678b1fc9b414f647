// The encrypted upstreams' TLS context over the system's CA bundle holds no
// root parsed: each upstream a resolver sets up at start would otherwise
// keep every root of the bundle (about 930 KiB of them) for its lifetime.
#include "dns/dns_socket.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <string>

namespace vindle::dns {
namespace {

TEST(UpstreamTls, TheSystemBundleIsTrustedWithoutItsRootsParsed) {
  if (::access("/etc/ssl/certs/ca-certificates.crt", R_OK) != 0) GTEST_SKIP() << "no system CA bundle";
  std::string why;
  std::shared_ptr<asio::ssl::context> first = makeTlsContext(UpstreamOptions{}, &why);
  std::shared_ptr<asio::ssl::context> second = makeTlsContext(UpstreamOptions{}, &why);
  ASSERT_TRUE(first && second) << why;
  for (const auto& context : {first, second}) {
    X509_STORE* store = SSL_CTX_get_cert_store(context->native_handle());
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store)), 0u);
    EXPECT_NE(X509_STORE_get_get_issuer(store), nullptr);
  }
}

}  // namespace
}  // namespace vindle::dns
