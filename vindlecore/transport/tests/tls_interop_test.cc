// The TLS layer against openssl s_server on loopback, with a CA, server and
// client certificates made by the test.
#include <fcntl.h>
#include <openssl/sha.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.h"
#include "testing/child_process.h"
#include "testing/log_capture.h"
#include "testing/thread_log.h"
#include "testing/net_helpers.h"
#include "transport/tls.h"

namespace {

using namespace vc::testing;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// openssl s_server with stdin from /dev/null and its output in a file.
class SServer {
 public:
  bool start(const std::vector<std::string>& args, const std::string& out) {
    out_ = out;
    return process_.start(args, ChildProcess::Options{.output = out, .truncate_output = true, .stdin_from_null = true});
  }
  std::string output() const { return slurp(out_); }

 private:
  ChildProcess process_;
  std::string out_;
};

class TlsInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/vc-tls-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::string d = dir_;
    std::ofstream(d + "/leaf.ext") << "subjectAltName=DNS:tls.test,IP:127.0.0.1\n";
    std::ofstream(d + "/client.ext") << "extendedKeyUsage=clientAuth\n";
    std::string q = " >/dev/null 2>&1";
    std::string cmds[] = {
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d + "/ca.key -out " + d +
            "/ca.pem -days 2 -subj /CN=Test-CA" + q,
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d + "/other.key -out " + d +
            "/other.pem -days 2 -subj /CN=Other-CA" + q,
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d + "/leaf.key -out " + d +
            "/leaf.csr -subj /CN=tls.test" + q,
        "openssl x509 -req -in " + d + "/leaf.csr -CA " + d + "/ca.pem -CAkey " + d + "/ca.key -CAcreateserial -out " +
            d + "/leaf.pem -days 2 -extfile " + d + "/leaf.ext" + q,
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d + "/client.key -out " + d +
            "/client.csr -subj /CN=client" + q,
        "openssl x509 -req -in " + d + "/client.csr -CA " + d + "/ca.pem -CAkey " + d +
            "/ca.key -CAcreateserial -out " + d + "/client.pem -days 2 -extfile " + d + "/client.ext" + q,
        "openssl pkcs12 -export -in " + d + "/client.pem -inkey " + d + "/client.key -passout pass:p12pw -certpbe " +
            "PBE-SHA1-3DES -keypbe PBE-SHA1-3DES -macalg sha1 -out " + d + "/client.p12" + q,
        "openssl x509 -in " + d + "/leaf.pem -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 "
            "-binary | base64 > " + d + "/pin.txt",
    };
    for (const auto& c : cmds) ASSERT_EQ(std::system(c.c_str()), 0) << c;
  }
  static void TearDownTestSuite() {
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }

  void SetUp() override {
    if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "the openssl command is needed";
    setenv("SSL_CERT_FILE", (dir_ + "/ca.pem").c_str(), 1);
    named_log_.emplace(log_);
  }
  void TearDown() override { named_log_.reset(); }

  int start_server(bool require_client_cert) {
    int port = free_port();
    // stdbuf: s_server's notes on the SNI it saw reach the file at once. The
    // second certificate's name is one no client sends, so every connection
    // stays on the first context (the one with ALPN).
    std::vector<std::string> args = {"/usr/bin/stdbuf", "-o0", "/usr/bin/openssl", "s_server", "-accept", std::to_string(port), "-cert",
                                     dir_ + "/leaf.pem", "-key", dir_ + "/leaf.key", "-servername", "unused.invalid",
                                     "-cert2", dir_ + "/leaf.pem", "-key2", dir_ + "/leaf.key", "-alpn", "h2",
                                     "-www"};
    if (require_client_cert) {
      for (const char* a : {"-Verify", "1", "-CAfile"}) args.push_back(a);
      args.push_back(dir_ + "/ca.pem");
    }
    EXPECT_TRUE(server_.start(args, dir_ + "/s_server.out"));
    int probe = connect_loopback(port);
    EXPECT_GE(probe, 0);
    ::close(probe);
    return port;
  }

  // A non-blocking loopback socket.
  static int dial(int port) {
    int fd = connect_loopback(port);
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
  }

  // Sends a request through the layer and reads the answer, driven by socket
  // readiness as the engine loop does; "" when the layer fails.
  static std::string exchange(vc_stream_t* s, int fd) {
    const std::string req = "GET / HTTP/1.0\r\n\r\n";
    if (s->write(s, reinterpret_cast<const uint8_t*>(req.data()), req.size()) < 0) return "";
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      if (s->flush(s) < 0) return "";
      uint8_t buf[4096];
      ssize_t n = s->read(s, buf, sizeof buf);
      if (n > 0) {
        got.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
        continue;
      }
      if (n < 0) break;
      struct pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 100);
    }
    return got;
  }

  static std::string dir_;
  SServer server_;
  LogCapture log_;
  std::optional<vc::testing::ThreadLog> named_log_;  // the layers on this thread log here
};
std::string TlsInterop::dir_;

TEST_F(TlsInterop, VerifiedConnectionsWithSniAlpnAndPins) {
  int port = start_server(false);
  std::string pin = slurp(dir_ + "/pin.txt");
  while (!pin.empty() && (pin.back() == '\n' || pin.back() == '\r')) pin.pop_back();
  struct {
    const char* name;
    const char* server_name;
    const char* peer_name;
    int insecure;
    const char* spki_pin;
    bool ok;
    bool sni_seen;
    const char* log;
  } cases[] = {
      {"name", "tls.test", nullptr, 0, nullptr, true, true, "[TLS] connected tls.test (proto=h2)"},
      {"ip literal", "127.0.0.1", nullptr, 0, nullptr, true, false, "accepted by the system trust store for '127.0.0.1'"},
      {"nosni with peer name", "nosni", "tls.test", 0, nullptr, true, false, "against peer name 'tls.test'"},
      {"wrong name", "wrong.test", nullptr, 0, nullptr, false, true, "[TLS] certificate REJECTED for 'wrong.test'"},
      {"no name at all", nullptr, nullptr, 0, nullptr, false, false, "no server name or peer name"},
      // Words for "no SNI" never switch the name check off.
      {"peer name off is no name", "nosni", "off", 0, nullptr, false, false, "no server name or peer name"},
      {"sni none is no name", "none", nullptr, 0, nullptr, false, false, "no server name or peer name"},
      {"sni none held to the peer name", "None", "tls.test", 0, nullptr, true, false, "against peer name 'tls.test'"},
      {"sni none with a wrong peer name", "none", "wrong.test", 0, nullptr, false, false,
       "[TLS] certificate REJECTED for 'wrong.test'"},
      {"only the insecure flag skips the check", "none", "none", 1, nullptr, true, false, "insecure=1"},
      {"right pin", "tls.test", nullptr, 0, pin.c_str(), true, true, "[TLS] cert pin OK for tls.test"},
      {"wrong pin while insecure", "tls.test", nullptr, 1, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", false,
       true, "[TLS] aborting: certificate pin mismatch"},
  };
  size_t sni_lines = 0;
  for (const auto& c : cases) {
    log_.clear();
    int fd = dial(port);
    ASSERT_GE(fd, 0);
    vc_stream_t* s = vc_tls_new(fd, c.server_name, "h2,http/1.1", c.insecure, 0, "firefox", c.spki_pin, nullptr, 0);
    ASSERT_NE(s, nullptr) << c.name;
    ASSERT_EQ(vc_tls_own_fd(s), 0);
    if (c.peer_name != nullptr) {
      EXPECT_EQ(vc_tls_set_peer_name(s, c.peer_name), 0);
    }
    std::string answer = exchange(s, fd);
    EXPECT_EQ(answer.find("HTTP/1.0 200 ok") == 0, c.ok) << c.name << ": " << answer.substr(0, 40);
    if (c.ok) {
      EXPECT_STREQ(vc_tls_get_alpn(s), "h2") << c.name;
    }
    EXPECT_TRUE(log_.contains(c.log)) << c.name;
    EXPECT_EQ(vc_tls_set_peer_name(s, "late.test"), -1);
    s->close(s);
    ::usleep(50000);
    std::string out = server_.output();
    size_t any = 0;
    for (size_t at = out.find("Hostname in TLS extension"); at != std::string::npos;
         at = out.find("Hostname in TLS extension", at + 1))
      ++any;
    EXPECT_EQ(any - sni_lines, c.sni_seen ? 1u : 0u) << c.name;
    sni_lines = any;
  }
}

TEST_F(TlsInterop, UntrustedCertificateIsRejected) {
  int port = start_server(false);
  setenv("SSL_CERT_FILE", (dir_ + "/other.pem").c_str(), 1);
  int fd = dial(port);
  vc_stream_t* s = vc_tls_new(fd, "tls.test", nullptr, 0, 0, nullptr, nullptr, nullptr, 0);
  vc_tls_own_fd(s);
  EXPECT_EQ(exchange(s, fd), "");
  EXPECT_TRUE(log_.contains("[TLS] certificate REJECTED for 'tls.test'"));
  s->close(s);
}

TEST_F(TlsInterop, ClientCertificatesForAServerThatRequiresThem) {
  int port = start_server(true);
  std::string pem = slurp(dir_ + "/client.pem") + slurp(dir_ + "/client.key");
  std::string p12_b64;
  {
    FILE* f = popen(("base64 -w0 " + dir_ + "/client.p12").c_str(), "r");
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) p12_b64.append(buf, n);
    pclose(f);
  }
  struct {
    const char* name;
    std::string credential;
    const char* password;
    bool ok;
  } cases[] = {
      {"none", "", nullptr, false},
      {"PEM", pem, nullptr, true},
      {"PKCS#12", p12_b64, "p12pw", true},
  };
  for (const auto& c : cases) {
    log_.clear();
    int fd = dial(port);
    vc_stream_t* s = vc_tls_new(fd, "tls.test", nullptr, 0, 0, nullptr, nullptr, nullptr, 0);
    vc_tls_own_fd(s);
    if (!c.credential.empty()) {
      EXPECT_EQ(vc_tls_set_client_cert(s, c.credential.c_str(), c.password), 0) << c.name;
    }
    std::string answer = exchange(s, fd);
    EXPECT_EQ(answer.find("HTTP/1.0 200 ok") == 0, c.ok) << c.name;
    s->close(s);
  }
}

TEST_F(TlsInterop, BlockingHandshakeForProbes) {
  int port = start_server(false);
  int fd = connect_loopback(port);
  vc_stream_t* s = vc_tls_new_sni(fd, "tls.test");
  vc_tls_own_fd(s);
  ASSERT_NE(s->handshake, nullptr);
  EXPECT_EQ(s->handshake(s), 0);
  EXPECT_GE(vc_tls_pending(s), 0);
  s->close(s);
}

}  // namespace
