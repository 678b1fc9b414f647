// Shadowsocks backend against ss-server for each AEAD method, and a scripted
// server built on the native codecs' server side for the exact bytes sent
// and for a server speaking with another password.

#include "crypto/shadowsocks_cipher.h"
#include "harness.h"
#include "shadowsocks_backend.h"
#include "shadowsocks_stream.h"

namespace vc::alt::test {
namespace {

using vc::testing::ChildProcess;
using vc::testing::connect_loopback;
using vc::testing::wait_until_listening;

class ShadowsocksTest : public BackendTest<ShadowsocksBackend, ShadowsocksSettings> {
 protected:
  void SetUp() override {
    if (!have_program("socat")) GTEST_SKIP() << "socat is not installed";
    ASSERT_TRUE(start_echo_target());
  }
  bool start_ss_server(const std::string& method, const std::string& password) {
    if (!have_program("ss-server")) return false;
    ss_port_ = static_cast<std::uint16_t>(vc::testing::free_port());
    if (!ss_server_.start({"ss-server", "-s", "127.0.0.1", "-p", std::to_string(ss_port_), "-k", password, "-m",
                           method},
                          ChildProcess::Options{"/dev/null", false, true}))
      return false;
    return wait_until_listening(ss_port_);
  }

  ChildProcess ss_server_;
  std::uint16_t ss_port_ = 0;
};

class ShadowsocksMethodTest : public ShadowsocksTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ShadowsocksMethodTest, OneMebibyteEchoesIntactThroughSsServer) {
  if (!start_ss_server(GetParam(), "m3thod-pass")) GTEST_SKIP() << "ss-server is not installed";
  ASSERT_FALSE(start_backend({"127.0.0.1", ss_port_, "m3thod-pass", GetParam()}));
  int fd = connect_loopback(rig_.stack_.port(), 20000);
  ASSERT_GE(fd, 0);
  std::string data = random_bytes(1 << 20, 3);
  std::string back = echo_exactly(fd, data);
  ::close(fd);
  EXPECT_EQ(sha256(back), sha256(data));
  ASSERT_TRUE(Rig::eventually([&] { return rig_.records().size() == 1; }));
  EXPECT_EQ(rig_.records()[0].bytes_up, data.size());
  EXPECT_EQ(rig_.records()[0].bytes_down, data.size());
  EXPECT_FALSE(rig_.has_line("m3thod-pass"));

  auto dialed = dial_and_echo(rig_, *backend_, "127.0.0.1", echo_port_, "dialled through");
  ASSERT_FALSE(dialed.error) << dialed.error->text;
  EXPECT_EQ(dialed.echoed, "dialled through");
  EXPECT_EQ(backend_->active_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Methods, ShadowsocksMethodTest,
                         ::testing::Values("aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           std::string name = p.param;
                           for (auto& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

TEST_F(ShadowsocksTest, UnsupportedMethodFailsAtStart) {
  for (const char* method : {"aes-192-gcm", "rc4-md5", "2022-blake3-aes-128-gcm"}) {
    auto error = start_backend({"127.0.0.1", 9, "x", method});
    ASSERT_TRUE(error) << method;
    EXPECT_EQ(error->text, "unsupported method");
    EXPECT_EQ(rig_.stack_.port(), 0) << "nothing listens after a failed start";
    std::string why;
    EXPECT_EQ(ShadowsocksStream::create(method, "x", ss::Address::fromDomain("a", 1), &why), nullptr);
    EXPECT_EQ(why, "unsupported method");
  }
  backend_.reset();
}

// A server on the native codecs' server side: reads the request, answers
// with `reply` sealed under `password`.
struct CodecServer {
  CodecServer(const std::string& method, const std::string& password, std::size_t expect)
      : server([this, method, password, expect](int fd) {
          first = vc::testing::read_n(fd, expect);
          auto m = *ss::findMethod(method);
          auto key = *ss::deriveMasterKey(m, password);
          ss::StreamEncoder encoder(m, key, ss::Side::server, vindle::systemClock());
          Bytes sealed;
          std::string reply = "reply from a stranger";
          encoder.encode(std::span(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()), sealed);
          ::send(fd, sealed.data(), sealed.size(), MSG_NOSIGNAL);
          vc::testing::read_all(fd);
        }) {}
  std::string first;
  vc::testing::ScriptedServer server;
};

TEST_F(ShadowsocksTest, FirstSendCarriesTheHeaderInOneChunk) {
  CodecServer peer("aes-256-gcm", "pw", 181);
  rig_.sinks_.fake_domain = [](const std::string&) -> std::optional<std::string> { return "example.com"; };
  ASSERT_FALSE(start_backend({"127.0.0.1", static_cast<std::uint16_t>(peer.server.port()), "pw", "aes-256-gcm"}));
  rig_.target("198.18.0.9", 443);
  int fd = connect_loopback(rig_.stack_.port(), 5000);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(vc::testing::send_text(fd, std::string(100, 'a')));
  EXPECT_EQ(vc::testing::read_n(fd, 21), "reply from a stranger");
  ::close(fd);
  ASSERT_EQ(peer.first.size(), 181u);
  EXPECT_EQ(rig_.traffic_.tx_bytes(), 181u);
  EXPECT_TRUE(rig_.has_line("sending first payload with target header (115B)")) << rig_.all_lines();
  // The server's side of the codec reads the header and the bytes back.
  auto m = *ss::findMethod("aes-256-gcm");
  ss::StreamDecoder decoder(m, *ss::deriveMasterKey(m, "pw"), ss::Side::server, vindle::systemClock());
  Bytes plain;
  ASSERT_EQ(decoder.decode(std::span(reinterpret_cast<const std::uint8_t*>(peer.first.data()), peer.first.size()),
                           plain),
            ss::Error::none);
  ASSERT_TRUE(decoder.target());
  EXPECT_EQ(decoder.target()->host, "example.com");
  EXPECT_EQ(decoder.target()->port, 443);
  EXPECT_EQ(plain.size(), 100u);
}

TEST_F(ShadowsocksTest, WrongPasswordFailsDecryptionAndStoresNoRecord) {
  CodecServer peer("aes-256-gcm", "not-the-same", 1);
  ASSERT_FALSE(start_backend({"127.0.0.1", static_cast<std::uint16_t>(peer.server.port()), "pw", "aes-256-gcm"}));
  EXPECT_EQ(read_flow_to_end("hello"), "");
  EXPECT_TRUE(Rig::eventually([&] { return rig_.has_line("decryption FAILED (received "); })) << rig_.all_lines();
  EXPECT_TRUE(rig_.records().empty());
  EXPECT_TRUE(Rig::eventually([&] { return rig_.traffic_.active_connections() == 0; }));
}

}  // namespace
}  // namespace vc::alt::test

#include "ssr_backend.h"

namespace vc::alt::test {
namespace {

class ShadowsocksRTest : public ShadowsocksTest {
 protected:
  std::optional<Error> start_ssr(ShadowsocksRSettings settings) {
    ssr_ = std::make_shared<ShadowsocksRBackend>(rig_.context(), std::move(settings));
    return rig_.on_loop([this] { return ssr_->start(); });
  }
  void TearDown() override {
    if (ssr_) rig_.on_loop([this] { ssr_->stop(); });
    ShadowsocksTest::TearDown();
  }
  std::shared_ptr<ShadowsocksRBackend> ssr_;
};

TEST_F(ShadowsocksRTest, OriginPlainRelaysThroughSsServer) {
  if (!start_ss_server("aes-256-gcm", "ssr-pass")) GTEST_SKIP() << "ss-server is not installed";
  ASSERT_FALSE(start_ssr({"127.0.0.1", ss_port_, "ssr-pass", "aes-256-gcm", "ORIGIN", "", "plain", ""}));
  int fd = connect_loopback(rig_.stack_.port(), 10000);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(echo_exactly(fd, "through ShadowsocksR"), "through ShadowsocksR");
  ::close(fd);
  EXPECT_TRUE(rig_.has_line("SSR: protocol=origin obfs=plain method=aes-256-gcm"));
  EXPECT_TRUE(rig_.has_line("Proxying via ShadowsocksR"));
}

struct RefusedCase {
  const char* name;
  ShadowsocksRSettings settings;
  const char* line;
};

class ShadowsocksRRefusedTest : public ShadowsocksRTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ShadowsocksRRefusedTest, FailsAtStartAndLogsNoParameterValue) {
  const RefusedCase& c = GetParam();
  auto error = start_ssr(c.settings);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "SSR");
  EXPECT_EQ(rig_.stack_.port(), 0);
  EXPECT_TRUE(rig_.has_line(c.line)) << rig_.all_lines();
  EXPECT_FALSE(rig_.has_line("uid-secret"));
  EXPECT_FALSE(rig_.has_line("obfs-host.example"));
  EXPECT_FALSE(rig_.has_line("pw-secret"));
  auto dialed = dial_and_echo(rig_, *ssr_, "127.0.0.1", echo_port_, "x");
  ASSERT_TRUE(dialed.error);
  EXPECT_EQ(dialed.error->domain, "SSR");
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ShadowsocksRRefusedTest,
    ::testing::Values(
        RefusedCase{"AuthChainA",
                    {"127.0.0.1", 9, "pw-secret", "aes-256-gcm", "auth_chain_a", "1:uid-secret", "plain", ""},
                    "SSR: unsupported protocol auth_chain_a, using origin"},
        RefusedCase{"ListedProtocolStillChangesTheWire",
                    {"127.0.0.1", 9, "pw-secret", "aes-256-gcm", "auth_aes128_md5", "1:uid-secret", "plain", ""},
                    "SSR: protocolParam=set obfsParam=unset"},
        RefusedCase{"HttpSimpleObfs",
                    {"127.0.0.1", 9, "pw-secret", "aes-256-gcm", "origin", "", "http_simple", "obfs-host.example"},
                    "SSR: protocolParam=unset obfsParam=set"},
        RefusedCase{"StreamCipher", {"127.0.0.1", 9, "pw-secret", "aes-256-cfb", "origin", "", "plain", ""},
                    "unsupported method"}),
    [](const ::testing::TestParamInfo<RefusedCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vc::alt::test
