// The QUIC transport against ngtcp2's example server (GnuTLS build): an
// HTTP/3 GET of 64 MiB with nghttp3 on top, a missing path, the server's idle
// timeout lowering the keep-alive, certificate trust and pins, and the
// DATAGRAM size limit.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "support/hex.h"
#include "testing/child_process.h"
#include "testing/net_helpers.h"
#include "transport/quic/tests/h3_get.h"
#include "transport/quic/tests/quic_harness.h"

namespace {

using namespace vc::testing;

constexpr const char* kServer = "/usr/sbin/gtlsserver";

int free_udp_port() {
  uint16_t port = 0;
  int fd = bind_loopback(SOCK_DGRAM, &port);
  ::close(fd);
  return port;
}

class QuicInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kServer, X_OK) != 0) GTEST_SKIP() << "ngtcp2-server is needed (scripts/install-deps.sh)";
    char tmpl[] = "/tmp/vc-quic-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_TRUE(make_test_certificate(dir_)) << "openssl is needed";
    ::mkdir((dir_ + "/www").c_str(), 0755);
    std::mt19937_64 rng(30);
    std::ofstream big(dir_ + "/www/big.bin", std::ios::binary);
    std::vector<uint64_t> block(8192);
    for (int i = 0; i < 1024; ++i) {  // 64 MiB
      for (auto& w : block) w = rng();
      big.write(reinterpret_cast<const char*>(block.data()), static_cast<long>(block.size() * 8));
    }
    big.close();
    std::string cmd = "sha256sum " + dir_ + "/www/big.bin | cut -c1-64 > " + dir_ + "/big.sha";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream(dir_ + "/big.sha") >> sha_;
    port_ = free_udp_port();
    ASSERT_TRUE(server_.start({kServer, "-q", "-d", dir_ + "/www", "--timeout=10s", "127.0.0.1",
                               std::to_string(port_), dir_ + "/server.key", dir_ + "/server.pem"},
                              dir_ + "/server.log"));
    usleep(300000);
  }
  void TearDown() override {
    server_.stop();
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }
  vc::quic::TlsOptions tls(const std::string& ca) {
    vc::quic::TlsOptions t;
    t.server_name = "127.0.0.1";
    t.alpn = {"h3"};
    t.ca_file = ca;
    return t;
  }

  std::string dir_;
  std::string sha_;
  int port_ = 0;
  ChildProcess server_;
};

TEST_F(QuicInterop, GetsSixtyFourMebibytesAndAMissingPath) {
  H3GetResult r = h3_get("127.0.0.1", port_, "/big.bin", tls(dir_ + "/server.pem"), 120000);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body_bytes, 64u << 20);
  EXPECT_EQ(r.body_sha256_hex, sha_);
  // The server's 10 s idle timeout lowers the 15 s keep-alive to 5 s.
  EXPECT_EQ(r.keep_alive_ms, 5000u);
  EXPECT_TRUE(r.datagram_1201_refused);

  H3GetResult missing = h3_get("127.0.0.1", port_, "/nothing-here", tls(dir_ + "/server.pem"), 20000);
  EXPECT_EQ(missing.error, "");
  EXPECT_EQ(missing.status, 404);
}

TEST_F(QuicInterop, TrustAndPins) {
  std::string other = dir_ + "/other";
  ::mkdir(other.c_str(), 0700);
  ASSERT_TRUE(make_test_certificate(other));
  H3GetResult wrong_ca = h3_get("127.0.0.1", port_, "/", tls(other + "/server.pem"), 20000);
  EXPECT_NE(wrong_ca.error.find("certificate"), std::string::npos) << wrong_ca.error;

  auto pinned = tls(other + "/server.pem");
  pinned.allow_insecure = true;
  pinned.spki_pin = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  H3GetResult wrong_pin = h3_get("127.0.0.1", port_, "/", pinned, 20000);
  EXPECT_NE(wrong_pin.error.find("pin mismatch"), std::string::npos) << wrong_pin.error;

  auto insecure = tls(other + "/server.pem");
  insecure.allow_insecure = true;
  H3GetResult off = h3_get("127.0.0.1", port_, "/nothing-here", insecure, 20000);
  EXPECT_EQ(off.error, "");
  EXPECT_EQ(off.status, 404);

  // A certificate fingerprint holds while the chain goes unchecked.
  auto fingerprint = tls(other + "/server.pem");
  fingerprint.allow_insecure = true;
  fingerprint.cert_sha256 = std::string(32, '\0');
  H3GetResult wrong_fingerprint = h3_get("127.0.0.1", port_, "/", fingerprint, 20000);
  EXPECT_NE(wrong_fingerprint.error.find("fingerprint mismatch"), std::string::npos) << wrong_fingerprint.error;
  std::string cmd = "openssl x509 -in " + dir_ + "/server.pem -outform DER | sha256sum | cut -c1-64 > " + dir_ +
                    "/cert.sha";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string hex;
  std::ifstream(dir_ + "/cert.sha") >> hex;
  ASSERT_EQ(hex.size(), 64u);
  fingerprint.cert_sha256 = vindle::hexDecode(hex).value_or("");
  H3GetResult right_fingerprint = h3_get("127.0.0.1", port_, "/nothing-here", fingerprint, 20000);
  EXPECT_EQ(right_fingerprint.error, "");
  EXPECT_EQ(right_fingerprint.status, 404);
}

}  // namespace
