// SOCKS5 backend against danted (methods none and username, the latter with a
// test account visible only inside a mount namespace the test creates) and
// scripted servers for replies danted never sends.

#include <fstream>

#include "harness.h"
#include "socks5_backend.h"

namespace vc::alt::test {
namespace {

using vc::testing::connect_loopback;

// danted on a loopback port. With a user, the account exists only in the
// private /etc/passwd and /etc/shadow that the daemon's mount namespace sees.
class Danted : public PeerProgram {
 public:
  bool start(const std::string& method, const std::string& user = {}, const std::string& password = {}) {
    if (!prepare("danted")) return false;
    std::ofstream(dir_ + "/danted.conf") << "logoutput: " << dir_ << "/danted.log\n"
                                         << "internal: 127.0.0.1 port = " << port_ << "\n"
                                         << "external: 127.0.0.1\n"
                                         << "clientmethod: none\n"
                                         << "socksmethod: " << method << "\n"
                                         << "user.privileged: root\nuser.unprivileged: nobody\n"
                                         << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                                         << "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n";
    std::string mounts;
    if (!user.empty()) {
      std::string hash_cmd = "openssl passwd -6 '" + password + "' > " + dir_ + "/hash";
      if (std::system(hash_cmd.c_str()) != 0) return false;
      std::string hash;
      std::getline(std::ifstream(dir_ + "/hash"), hash);
      // The account files reach the daemon through an overlay on the whole
      // of /etc (the shared script says why not binds over the files).
      const std::string upper = dir_ + "/etc";
      if (std::system(("mkdir -p " + upper + " && cp /etc/passwd /etc/shadow " + upper).c_str()) != 0) return false;
      std::ofstream(upper + "/passwd", std::ios::app) << user << ":x:64041:64041::/nonexistent:/usr/sbin/nologin\n";
      std::ofstream(upper + "/shadow", std::ios::app) << user << ":" << hash << ":19000:0:99999:7:::\n";
      mounts = std::string("sh '") + VINDLE_ETC_OVERLAY_SCRIPT + "' " + upper + " " + dir_ + "/etc-work && ";
    }
    return run({"unshare", "-m", "--propagation", "private", "sh", "-c",
                mounts + "exec danted -f " + dir_ + "/danted.conf"});
  }
};

class Socks5Test : public BackendTest<Socks5Backend, Socks5Settings> {
 protected:
  void SetUp() override {
    if (!have_program("socat") || !have_program("danted")) GTEST_SKIP() << "socat or danted is not installed";
    ASSERT_TRUE(start_echo_target());
  }
  std::string relay(const std::string& text) {
    int fd = connect_loopback(rig_.stack_.port(), 20000);
    if (fd < 0) return "(no connection)";
    std::string back = echo_through(fd, text);
    ::close(fd);
    return back;
  }
};

TEST_F(Socks5Test, RelaysThroughDantedWithoutAuthentication) {
  Danted danted;
  ASSERT_TRUE(danted.start("none"));
  ASSERT_EQ(start_backend({"127.0.0.1", danted.port(), std::nullopt, std::nullopt}), std::nullopt);
  std::string data = random_bytes(1 << 20, 7);
  EXPECT_EQ(sha256(relay(data)), sha256(data));
  ASSERT_TRUE(Rig::eventually([&] { return rig_.records().size() == 1; }));
  EXPECT_EQ(rig_.records()[0].policy, "proxy");
  EXPECT_EQ(rig_.records()[0].destination_ip, "127.0.0.1");
  EXPECT_EQ(rig_.records()[0].bytes_down, data.size());
}

TEST_F(Socks5Test, UsernameMethodRelaysAndAWrongPasswordFails) {
  Danted danted;
  ASSERT_TRUE(danted.start("username", "vindletest", "s3cret"));
  ASSERT_EQ(start_backend({"127.0.0.1", danted.port(), std::string("vindletest"), std::string("s3cret")}), std::nullopt);
  EXPECT_EQ(relay("through with a password"), "through with a password");
  rig_.on_loop([this] { backend_->stop(); });

  rig_.stack_.set_default_target({boost::asio::ip::make_address_v4("127.0.0.1"), echo_port_});
  ASSERT_EQ(start_backend({"127.0.0.1", danted.port(), std::string("vindletest"), std::string("wrong")}), std::nullopt);
  EXPECT_EQ(relay("refused"), "");
  EXPECT_TRUE(rig_.has_line("SOCKS5 username/password auth failed")) << rig_.all_lines();
  EXPECT_FALSE(rig_.has_line("wrong"));
  auto dialed = dial_and_echo(rig_, *backend_, "127.0.0.1", echo_port_, "x");
  ASSERT_TRUE(dialed.error);
  EXPECT_EQ(dialed.error->text, "SOCKS5 Auth failed");
}

// TLS to the SOCKS5 server (stunnel in front of danted): verified against
// the trust store and the server's address, with no unverified fallback.
TEST_F(Socks5Test, TlsToTheServerIsVerified) {
  Danted danted;
  ASSERT_TRUE(danted.start("none"));
  TlsFront front;
  if (!front.start(danted.port())) GTEST_SKIP() << "stunnel4 or openssl is not installed";
  for (const TlsCase& c : tls_cases()) {
    trust_for(c, front);
    Socks5Settings settings{c.server, front.port(), std::nullopt, std::nullopt};
    settings.use_tls = true;
    ASSERT_EQ(start_backend(settings), std::nullopt);
    std::string data = random_bytes(100000, 9);
    std::string back = relay(data);
    expect_tls_case(rig_, backend_, echo_port_, c, data, back);
  }
  unsetenv("SSL_CERT_FILE");
  EXPECT_TRUE(rig_.has_line("Starting SOCKS5 backend → 127.0.0.1:" + std::to_string(front.port()) + " (TLS: 1)"))
      << rig_.all_lines();
}

TEST_F(Socks5Test, DialsStayOutOfTheConnectionCount) {
  Danted danted;
  ASSERT_TRUE(danted.start("none"));
  ASSERT_EQ(start_backend({"127.0.0.1", danted.port(), std::nullopt, std::nullopt}), std::nullopt);
  for (int i = 0; i < 300; ++i) {
    auto dialed = dial_and_echo(rig_, *backend_, "127.0.0.1", echo_port_, "dial " + std::to_string(i));
    ASSERT_FALSE(dialed.error) << i << ": " << dialed.error->text;
    ASSERT_EQ(dialed.echoed, "dial " + std::to_string(i));
  }
  EXPECT_EQ(backend_->active_count(), 0u);
  EXPECT_EQ(relay("still admitted"), "still admitted");
}

// Replies danted does not send, from a scripted server.
struct ScriptedCase {
  const char* name;
  std::string reply;        // after the greeting (and CONNECT when scripted)
  bool reply_to_connect;    // the reply answers the CONNECT request
  const char* client_gets;  // bytes the client reads
  const char* line;         // accept-road line
  const char* dial_error;   // dial road's error text, empty when it succeeds
};

class Socks5ScriptedTest : public Socks5Test, public ::testing::WithParamInterface<ScriptedCase> {};

TEST_P(Socks5ScriptedTest, Replies) {
  const ScriptedCase& c = GetParam();
  vc::testing::ScriptedServer server([&c](int fd) {
    char greeting[3];
    if (vc::testing::read_n(fd, 3).size() != 3) return;
    (void)greeting;
    if (c.reply_to_connect) {
      vc::testing::send_text(fd, std::string("\x05\x00", 2));
      std::string head = vc::testing::read_n(fd, 4);
      if (head.size() != 4) return;
      vc::testing::read_n(fd, head[3] == 1 ? 6 : static_cast<std::size_t>(head[3] == 4 ? 18 : 0));
    }
    vc::testing::send_text(fd, c.reply);
    vc::testing::read_all(fd);
  });
  ASSERT_EQ(start_backend({"127.0.0.1", static_cast<std::uint16_t>(server.port()), std::nullopt, std::nullopt}), std::nullopt);
  int fd = connect_loopback(rig_.stack_.port(), 5000);
  ASSERT_GE(fd, 0);
  std::size_t want = std::string(c.client_gets).size();
  std::string got = vc::testing::read_n(fd, want == 0 ? 1 : want);
  ::close(fd);
  EXPECT_EQ(got, c.client_gets);
  if (*c.line) {
    EXPECT_TRUE(Rig::eventually([&] { return rig_.has_line(c.line); }, 5s)) << rig_.all_lines();
  }
  auto dialed = dial_and_echo(rig_, *backend_, "127.0.0.1", 9, "");
  if (*c.dial_error) {
    ASSERT_TRUE(dialed.error);
    EXPECT_EQ(dialed.error->text, c.dial_error);
    EXPECT_EQ(dialed.error->domain, "SOCKS5Backend");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Socks5, Socks5ScriptedTest,
    ::testing::Values(
        ScriptedCase{"NoAcceptableMethod", std::string("\x05\xff", 2), false, "",
                     "SOCKS5 server rejected all auth methods (selected: 255)", "No supported SOCKS5 auth method"},
        ScriptedCase{"WrongVersion", std::string("\x04\x00", 2), false, "", "SOCKS5 invalid greeting response",
                     "Invalid SOCKS5 greeting"},
        ScriptedCase{"AuthWithoutCredentials", std::string("\x05\x02", 2), false, "",
                     "SOCKS5 server requires auth but no credentials provided", "Credentials missing"},
        ScriptedCase{"ConnectRefused", std::string("\x05\x05\x00\x01\0\0\0\0\0\0", 10), true, "",
                     "SOCKS5 connect failed", "SOCKS5 Connect failed"},
        ScriptedCase{"PayloadAfterConnectReply", std::string("\x05\x00\x00\x01\x7f\0\0\x01\x04\x38hello", 15), true,
                     "hello", "", ""}),
    [](const ::testing::TestParamInfo<ScriptedCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vc::alt::test
