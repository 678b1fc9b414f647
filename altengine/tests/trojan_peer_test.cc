// Trojan backend against trojan and v2ray's Trojan inbound: 10 MiB keep
// their digest both ways, each flow leaves one record with real counts; a
// wrong password and an untrusted certificate end the flow.

#include "peers.h"
#include "simple_obfs_backend.h"
#include "trojan_backend.h"

namespace vc::alt::test {
namespace {

using vc::testing::ChildProcess;

constexpr char kPassword[] = "tr0jan-secret";

class TrojanTest : public BackendTest<TrojanBackend, TrojanSettings> {
 protected:
  void SetUp() override {
    if (!have_program("socat") || !have_program("openssl")) GTEST_SKIP() << "socat and openssl are needed";
    ASSERT_TRUE(start_echo_target());
    ASSERT_TRUE(dir_.make_cert());
  }
  static TrojanSettings settings(std::uint16_t port, bool insecure = true) {
    TrojanSettings s;
    s.transport.server_address = "127.0.0.1";
    s.transport.server_port = port;
    s.transport.sni = "127.0.0.1";
    s.transport.use_tls = true;
    s.transport.allow_insecure = insecure;
    s.password = kPassword;
    return s;
  }
  void carry_ten_mebibytes() { expect_ten_mebibytes(rig_, kPassword); }

  PeerDir dir_;
};

TEST_F(TrojanTest, TenMebibytesThroughTrojanServer) {
  ChildProcess trojan;
  auto port = start_trojan(trojan, dir_, kPassword, static_cast<std::uint16_t>(vc::testing::free_port()));
  if (port == 0) GTEST_SKIP() << "trojan is not installed";
  ASSERT_FALSE(start_backend(settings(port)));
  EXPECT_TRUE(rig_.has_line("Trojan: starting backend → 127.0.0.1:" + std::to_string(port) +
                            " tls=true sni=127.0.0.1 allowInsecure=true"));
  EXPECT_TRUE(rig_.has_line("file WARN: Trojan: certificate verification is OFF for 127.0.0.1:"));
  carry_ten_mebibytes();
  EXPECT_TRUE(rig_.has_line("TLS connection READY"));

  auto dialed = dial_and_echo(rig_, *backend_, "127.0.0.1", echo_port_, "dialled through trojan");
  ASSERT_FALSE(dialed.error) << dialed.error->text;
  EXPECT_EQ(dialed.echoed, "dialled through trojan");
}

TEST_F(TrojanTest, WrongPasswordClosesTheFlow) {
  ChildProcess trojan;
  // Unauthenticated connections go to a port where nothing listens.
  auto port = start_trojan(trojan, dir_, "another-password", static_cast<std::uint16_t>(vc::testing::free_port()));
  if (port == 0) GTEST_SKIP() << "trojan is not installed";
  ASSERT_FALSE(start_backend(settings(port)));
  EXPECT_EQ(read_flow_to_end("hello"), "");
  EXPECT_TRUE(Rig::eventually([&] { return rig_.traffic_.active_connections() == 0; }));
}

TEST_F(TrojanTest, UntrustedCertificateFailsWithoutAllowInsecure) {
  ChildProcess trojan;
  auto port = start_trojan(trojan, dir_, kPassword, static_cast<std::uint16_t>(vc::testing::free_port()));
  if (port == 0) GTEST_SKIP() << "trojan is not installed";
  ASSERT_FALSE(start_backend(settings(port, false)));
  EXPECT_FALSE(rig_.has_line("certificate verification is OFF"));
  EXPECT_EQ(read_flow_to_end(), "");
  EXPECT_TRUE(Rig::eventually([&] { return rig_.has_line("] TLS FAILED: "); })) << rig_.all_lines();
  EXPECT_TRUE(rig_.records().empty());
  EXPECT_TRUE(Rig::eventually([&] { return rig_.traffic_.active_connections() == 0; }));
}

TEST_F(TrojanTest, TenMebibytesThroughV2rayTrojanOverWebSocket) {
  ChildProcess v2ray;
  auto port = start_v2ray(v2ray, dir_, "trojan", std::string(R"({"clients":[{"password":")") + kPassword + R"("}]})",
                          v2ray_tls(dir_, "ws", R"(,"wsSettings":{"path":"/tunnel"})"));
  if (port == 0) GTEST_SKIP() << "v2ray is not installed";
  auto s = settings(port);
  s.transport.transport = "WebSocket";
  s.transport.ws_path = "tunnel";
  ASSERT_FALSE(start_backend(s));
  carry_ten_mebibytes();
}

TEST_F(TrojanTest, TheConnectionCapRefusesTheNextFlow) {
  // A server that accepts and holds: every flow stays open.
  vc::testing::ScriptedServer hold([](int fd) { vc::testing::read_all(fd); },
                                  vc::testing::ScriptedServer::Options{0});
  auto s = settings(static_cast<std::uint16_t>(hold.port()));
  s.transport.use_tls = false;
  ASSERT_FALSE(start_backend(s));
  EXPECT_TRUE(rig_.has_line("file WARN: Trojan: TLS is OFF for 127.0.0.1:"));
  std::vector<int> fds;
  ASSERT_NO_FATAL_FAILURE(fill_to_the_cap(rig_, *backend_, 5000, fds));
  read_flow_to_end();  // the one over the cap: ended at once
  EXPECT_TRUE(Rig::eventually([&] { return rig_.has_line("] Connection limit reached, rejecting"); }));
  for (int fd : fds) ::close(fd);
}

struct ObfsCase {
  const char* name;
  ObfsType type;
};

class SimpleObfsTest : public TrojanTest, public ::testing::WithParamInterface<ObfsCase> {};

TEST_P(SimpleObfsTest, TenMebibytesThroughObfsServerInFrontOfTrojan) {
  if (!have_program("obfs-server")) GTEST_SKIP() << "simple-obfs is not installed";
  ChildProcess trojan, obfs;
  auto trojan_port = start_trojan(trojan, dir_, kPassword, static_cast<std::uint16_t>(vc::testing::free_port()));
  if (trojan_port == 0) GTEST_SKIP() << "trojan is not installed";
  auto port = start_obfs_server(obfs, dir_, obfs_type_text(GetParam().type), trojan_port);
  ASSERT_NE(port, 0);
  backend_ = std::make_shared<TrojanBackend>(rig_.context(), settings(port));
  SimpleObfsBackend obfs_backend(GetParam().type, "cover.example", backend_, rig_.sinks_);
  ASSERT_FALSE(rig_.on_loop([&] { return obfs_backend.start(); }));
  EXPECT_TRUE(rig_.has_line(std::string("simple-obfs: type=") + obfs_type_text(GetParam().type) +
                            " host=cover.example"));
  carry_ten_mebibytes();
  auto dialed = dial_and_echo(rig_, obfs_backend, "127.0.0.1", echo_port_, "dialled under the disguise");
  ASSERT_FALSE(dialed.error) << dialed.error->text;
  EXPECT_EQ(dialed.echoed, "dialled under the disguise");
  auto channel = std::make_shared<CollectingChannel>();
  auto handler = upstream_echo(rig_, obfs_backend, channel, "127.0.0.1", echo_port_, "upstream under the disguise");
  ASSERT_TRUE(handler);
  EXPECT_EQ(channel->peer(), "upstream under the disguise");
  rig_.on_loop([&] {
    handler->on_inactive();
    return 0;
  });
}

INSTANTIATE_TEST_SUITE_P(Modes, SimpleObfsTest,
                         ::testing::Values(ObfsCase{"Http", ObfsType::http}, ObfsCase{"Tls", ObfsType::tls}),
                         [](const ::testing::TestParamInfo<ObfsCase>& p) { return std::string(p.param.name); });

TEST(SimpleObfsSettings, TypeTextAndHostChecks) {
  EXPECT_EQ(obfs_type_from("http"), ObfsType::http);
  EXPECT_EQ(obfs_type_from("tls"), ObfsType::tls);
  EXPECT_FALSE(obfs_type_from("TLS"));
  EXPECT_FALSE(obfs_type_from("http_post"));
  Rig rig;
  const std::string hosts[] = {"a\r\nX-Injected: 1", std::string("nul\0x", 5), "line\n", std::string(256, 'h')};
  for (const std::string& h : hosts) {
    auto base = std::make_shared<TrojanBackend>(rig.context(), TrojanSettings{});
    SimpleObfsBackend obfs(ObfsType::http, h, base, rig.sinks_);
    auto error = rig.on_loop([&] { return obfs.start(); });
    ASSERT_TRUE(error) << h.size();
    EXPECT_EQ(error->text, "Invalid obfs host");
    EXPECT_EQ(rig.stack_.port(), 0) << "the base never started";
  }
}

}  // namespace
}  // namespace vc::alt::test
