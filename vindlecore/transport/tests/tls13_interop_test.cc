// The in-house TLS 1.3 client against openssl s_server (an Ed25519
// certificate): each browser row completes with ALPN h2 and reads the page;
// a server that insists on another group (HelloRetryRequest) is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "common/log.h"
#include "stream/socket_layers.h"
#include "testing/child_process.h"
#include "testing/log_capture.h"
#include "testing/thread_log.h"
#include "testing/net_helpers.h"
#include "transport/tls13_client.h"

namespace {

using namespace vc::testing;

struct AnyLeaf final : vc::tls13::Client::Hooks {
  void seal_client_hello(uint8_t*, size_t, const uint8_t*) override {}
  bool check_leaf(const uint8_t*, size_t length) override {
    leaf_seen = length > 0;
    return true;
  }
  bool leaf_seen = false;
};

class Tls13Interop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "the openssl command is needed";
    char tmpl[] = "/tmp/vc-tls13-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::string q = " >/dev/null 2>&1";
    ASSERT_EQ(std::system(("openssl genpkey -algorithm ed25519 -out " + dir_ + "/ed.key" + q).c_str()), 0);
    ASSERT_EQ(std::system(("openssl req -x509 -new -key " + dir_ + "/ed.key -out " + dir_ +
                           "/ed.pem -days 2 -subj /CN=tls.test" + q)
                              .c_str()),
              0);
    named_log_.emplace(log_);
  }
  void TearDown() override {
    named_log_.reset();
    server_.stop();
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }

  int start_server(const std::vector<std::string>& extra) {
    int port = free_port();
    std::vector<std::string> args = {"/usr/bin/openssl",
                                     "s_server",
                                     "-accept",
                                     std::to_string(port),
                                     "-tls1_3",
                                     "-cert",
                                     dir_ + "/ed.pem",
                                     "-key",
                                     dir_ + "/ed.key",
                                     "-alpn",
                                     "h2",
                                     "-www"};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_TRUE(server_.start(args, ChildProcess::Options{.output = dir_ + "/out", .stdin_from_null = true}));
    int probe = connect_loopback(port);
    EXPECT_GE(probe, 0);
    ::close(probe);
    return port;
  }

  // Fetches the status page; the page, or "" when the client failed.
  static std::string fetch(vc::tls13::Client& c, int fd) {
    const std::string req = "GET / HTTP/1.0\r\n\r\n";
    std::string page;
    bool sent = false;
    uint8_t buf[16384];
    for (int idle = 0; idle < 250;) {
      if (!sent) {
        ssize_t w = c.write(reinterpret_cast<const uint8_t*>(req.data()), req.size());
        if (w < 0) return "";
        sent = w > 0;
      }
      if (c.flush() < 0) return "";
      ssize_t n = c.read(buf, sizeof buf);
      if (n < 0) return c.done() ? page : "";
      if (n > 0) {
        page.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
        continue;
      }
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 20);
      ++idle;
    }
    return page;
  }

  // A non-blocking connection to the server (*fd) and the socket layer on it.
  static vc_sock_io_t* connect_io(int port, int* fd) {
    *fd = connect_loopback(port);
    fcntl(*fd, F_SETFL, fcntl(*fd, F_GETFL) | O_NONBLOCK);
    return vc_sock_io_new(*fd);
  }

  std::string dir_;
  LogCapture log_;
  std::optional<vc::testing::ThreadLog> named_log_;  // the layers on this thread log here
  ChildProcess server_;
};

TEST_F(Tls13Interop, BrowserRowsCompleteWithAlpnAndReadThePage) {
  int port = start_server({});
  for (uint32_t row : {0u, 1u, 2u}) {
    int fd = -1;
    vc_sock_io_t* io = connect_io(port, &fd);
    AnyLeaf hooks;
    vc::tls13::HelloOptions options;
    options.server_name = "tls.test";
    options.alpn = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    options.fingerprint = row;
    {
      vc::tls13::Client client(io, options, &hooks, "[TLS13]");
      std::string page = fetch(client, fd);
      EXPECT_NE(page.find("HTTP/1.0 200"), std::string::npos) << "row " << row;
      EXPECT_STREQ(client.alpn(), "h2") << "row " << row;
      EXPECT_TRUE(hooks.leaf_seen) << "row " << row;
    }
    io->close(io);
  }
}

TEST_F(Tls13Interop, HelloRetryRequestFailsWithItsLine) {
  int port = start_server({"-groups", "P-256"});
  int fd = -1;
  vc_sock_io_t* io = connect_io(port, &fd);
  AnyLeaf hooks;
  vc::tls13::HelloOptions options;
  options.server_name = "tls.test";
  {
    vc::tls13::Client client(io, options, &hooks, "[TLS13]");
    EXPECT_EQ(fetch(client, fd), "");
    EXPECT_FALSE(client.done());
  }
  EXPECT_TRUE(log_.contains("[TLS13] error: the server asked for another key share (HelloRetryRequest)"));
  io->close(io);
}

}  // namespace
