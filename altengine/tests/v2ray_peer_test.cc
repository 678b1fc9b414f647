// VLESS and VMess backends against v2ray over TCP, TLS and WebSocket: 10 MiB
// keep their digest both ways and each flow leaves one record; a dialled
// stream carries the target's bytes; settings that cannot work fail at start.

#include "peers.h"
#include "protocol/user_id.h"
#include "vless_backend.h"
#include "vmess_backend.h"

namespace vc::alt::test {
namespace {

using vc::testing::ChildProcess;

constexpr char kId[] = "b831381d-6324-4d53-ad4f-8cda48b30811";

struct Case {
  const char* name;
  const char* protocol;  // "vless" or "vmess"
  bool tls;
  bool websocket;
};

class V2rayRig : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_program("socat") || !have_program("openssl")) GTEST_SKIP() << "socat and openssl are needed";
    ASSERT_TRUE(start_echo(echo_, echo_port_));
    ASSERT_TRUE(dir_.make_cert());
    rig_.target("127.0.0.1", echo_port_);
  }
  void TearDown() override {
    if (backend_) rig_.on_loop([this] { backend_->stop(); });
  }
  TransportSettings transport(std::uint16_t port, const Case& c) {
    TransportSettings t;
    t.server_address = "127.0.0.1";
    t.server_port = port;
    t.use_tls = c.tls;
    t.allow_insecure = true;
    if (c.websocket) {
      t.transport = "ws";
      t.ws_path = "/tunnel";
    }
    return t;
  }
  template <typename Backend, typename Settings>
  std::optional<Error> start(Settings settings) {
    auto b = std::make_shared<Backend>(rig_.context(), std::move(settings));
    backend_ = b;
    dialer_ = b.get();
    return rig_.on_loop([b] { return b->start(); });
  }

  Rig rig_;
  PeerDir dir_;
  ChildProcess echo_;
  std::uint16_t echo_port_ = 0;
  std::shared_ptr<ListeningBackend> backend_;
  ProxyDialer* dialer_ = nullptr;
};

class V2rayTest : public V2rayRig, public ::testing::WithParamInterface<Case> {};

TEST_P(V2rayTest, TenMebibytesAndADialThroughV2ray) {
  const Case& c = GetParam();
  bool vless = std::string(c.protocol) == "vless";
  std::string settings = std::string(R"({"clients":[{"id":")") + kId +
                         (vless ? R"("}],"decryption":"none"})" : R"(","alterId":0}]})");
  std::string network = c.websocket ? "ws" : "tcp";
  std::string extra = c.websocket ? R"(,"wsSettings":{"path":"/tunnel"})" : "";
  std::string stream = c.tls ? v2ray_tls(dir_, network, extra) : R"({"network":")" + network + "\"" + extra + "}";
  ChildProcess v2ray;
  auto port = start_v2ray(v2ray, dir_, c.protocol, settings, stream);
  if (port == 0) GTEST_SKIP() << "v2ray is not installed";
  if (vless) {
    ASSERT_FALSE(start<VlessBackend>(VlessSettings{transport(port, c), kId}));
  } else {
    ASSERT_FALSE(start<VmessBackend>(VmessSettings{transport(port, c), kId, "aes-128-gcm"}));
  }
  expect_ten_mebibytes(rig_, kId);
  auto dialed = dial_and_echo(rig_, *dialer_, "127.0.0.1", echo_port_, "dialled through v2ray");
  ASSERT_FALSE(dialed.error) << dialed.error->text;
  EXPECT_EQ(dialed.echoed, "dialled through v2ray");
}

INSTANTIATE_TEST_SUITE_P(Transports, V2rayTest,
                         ::testing::Values(Case{"VlessTcp", "vless", false, false},
                                           Case{"VlessTls", "vless", true, false},
                                           Case{"VlessTlsWebSocket", "vless", true, true},
                                           Case{"VmessTcp", "vmess", false, false},
                                           Case{"VmessTls", "vmess", true, false},
                                           Case{"VmessWebSocket", "vmess", false, true}),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

struct RefusedCase {
  const char* name;
  bool vless;
  const char* uuid;
  const char* security;
  const char* text;
};

class RefusedAtStartTest : public V2rayRig, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedAtStartTest, NothingListensAndTheSecretIsNotLogged) {
  const RefusedCase& c = GetParam();
  TransportSettings t;
  t.server_address = "127.0.0.1";
  t.server_port = 9;
  std::optional<Error> error = c.vless ? start<VlessBackend>(VlessSettings{t, c.uuid})
                                       : start<VmessBackend>(VmessSettings{t, c.uuid, c.security});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text, c.text);
  EXPECT_EQ(rig_.stack_.port(), 0);
  EXPECT_FALSE(rig_.has_line(c.uuid));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, RefusedAtStartTest,
    ::testing::Values(RefusedCase{"VlessShortUuid", true, "b831381d-6324-4d53", "", "Invalid UUID"},
                      RefusedCase{"VmessNonHexUuid", false, "b831381d-6324-4d53-ad4f-8cda48b3081z", "aes-128-gcm",
                                  "Invalid UUID"},
                      RefusedCase{"VmessSecurityNone", false, kId, "none", "Unsupported security none"},
                      RefusedCase{"VmessSecurityAuto", false, kId, "auto", "Unsupported security auto"}),
    [](const ::testing::TestParamInfo<RefusedCase>& p) { return std::string(p.param.name); });

TEST_F(V2rayRig, UpstreamRoadCarriesAnInterceptedFlowThroughVmess) {
  ChildProcess v2ray;
  auto port = start_v2ray(v2ray, dir_, "vmess", std::string(R"({"clients":[{"id":")") + kId + R"(","alterId":0}]})",
                          R"({"network":"tcp"})");
  if (port == 0) GTEST_SKIP() << "v2ray is not installed";
  TransportSettings t;
  t.server_address = "127.0.0.1";
  t.server_port = port;
  auto vmess = std::make_shared<VmessBackend>(rig_.context(), VmessSettings{t, kId, "aes-128-gcm"});
  auto channel = std::make_shared<CollectingChannel>();
  std::string text = "via the VMess upstream road";
  auto handler = upstream_echo(rig_, *vmess, channel, "127.0.0.1", echo_port_, text);
  ASSERT_TRUE(handler);
  EXPECT_EQ(channel->peer(), text);
  EXPECT_TRUE(rig_.has_line("NIOVMessEgressHandler added to pipeline"));
  rig_.on_loop([&] {
    handler->on_inactive();
    return 0;
  });
  ASSERT_TRUE(Rig::eventually([&] { return rig_.records().size() == 1; }));
  EXPECT_EQ(rig_.records()[0].bytes_up, text.size());
  EXPECT_EQ(rig_.records()[0].bytes_down, text.size());
}

// A VMess backend whose connections start their chunk counter at 65,535.
class NearlyWrappedVmess final : public VmessBackend {
 public:
  using VmessBackend::VmessBackend;

 protected:
  std::unique_ptr<Session> make_session(const std::string& host, std::uint16_t port) override {
    std::uint8_t id[16];
    parse_user_id(kId, id);
    return vmess_session(VmessStreamCodec::create(id, false, host, port, 65535), false,
                         [this] { exhausted = true; });
  }

 public:
  std::atomic<bool> exhausted{false};
};

TEST_F(V2rayRig, AChunkCounterAboutToWrapEndsTheFlow) {
  vc::testing::ScriptedServer hold([](int fd) { vc::testing::read_all(fd); },
                                   vc::testing::ScriptedServer::Options{0});
  TransportSettings t;
  t.server_address = "127.0.0.1";
  t.server_port = static_cast<std::uint16_t>(hold.port());
  auto b = std::make_shared<NearlyWrappedVmess>(rig_.context(), VmessSettings{t, kId, "aes-128-gcm"});
  backend_ = b;
  ASSERT_FALSE(rig_.on_loop([b] { return b->start(); }));
  int fd = vc::testing::connect_loopback(rig_.stack_.port(), 5000);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(vc::testing::send_text(fd, "chunk 65535"));
  ASSERT_TRUE(Rig::eventually([&] { return rig_.traffic_.tx_bytes() > 0; }));
  ASSERT_TRUE(vc::testing::send_text(fd, "would reuse nonce 0"));
  bool eof = false;
  vc::testing::read_all(fd, &eof);
  EXPECT_TRUE(eof) << "the flow ends instead of repeating a nonce";
  ::close(fd);
  EXPECT_TRUE(b->exhausted.load());
  EXPECT_TRUE(Rig::eventually([&] { return rig_.traffic_.active_connections() == 0; }));
}

TEST_F(V2rayRig, LineBreaksInTransportSettingsFailAtStart) {
  TransportSettings t;
  t.server_address = "127.0.0.1";
  t.server_port = 9;
  t.transport = "ws";
  t.ws_host = "cover.example\r\nX-Injected: 1";
  auto error = start<VlessBackend>(VlessSettings{t, kId});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text, "Invalid transport setting");
  t.ws_host.reset();
  t.ws_path = std::string("/p\0ath", 6);
  error = start<VmessBackend>(VmessSettings{t, kId, "aes-128-gcm"});
  ASSERT_TRUE(error);
  EXPECT_EQ(rig_.stack_.port(), 0);
}

}  // namespace
}  // namespace vc::alt::test
