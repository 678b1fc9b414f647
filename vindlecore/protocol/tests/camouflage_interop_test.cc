// Outbounds behind camouflage transports, end to end through the engine's
// local SOCKS5 listener: VLESS with REALITY and the Vision flow (in-test
// REALITY server relaying to an echo server), and Shadowsocks behind
// ShadowTLS or Cloak (in-test servers in front of ss-server).
#include <openssl/base64.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>

#include "protocol/tests/peers.h"
#include "protocol/tests/proxied_engine.h"
#include "testing/child_process.h"
#include "testing/digest.h"
#include "testing/engine_runner.h"
#include "testing/log_capture.h"
#include "testing/net_helpers.h"
#include "transport/tests/cloak_server.h"
#include "transport/tests/reality_server.h"
#include "transport/tests/shadowtls_server.h"

namespace {

using namespace vc::testing;

constexpr char kUuid[] = "b831381d-6324-4d53-ad4f-8cda48b30811";
const uint8_t kShortId[8] = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f, 0x60, 0x71};
constexpr size_t kBulk = 1 << 20;

class CamouflageInterop : public ProxiedEngineTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(prepare("vc-camouflage", 20261217, kBulk)); }
  void TearDown() override { engine_.stop(); }
};

TEST_F(CamouflageInterop, VlessOverRealityWithAndWithoutVision) {
  EchoServer echo;
  RealityServer server(kShortId, [](SSL* ssl, int fd) { vless_relay(ssl, fd, kUuid); });
  char pbk[64];
  size_t pbk_len = 0;
  EVP_EncodedLength(&pbk_len, 32);
  EVP_EncodeBlock(reinterpret_cast<uint8_t*>(pbk), server.public_key(), 32);
  for (const char* flow : {"xtls-rprx-vision", ""}) {
    start_engine(R"({"type":"vless","server":"127.0.0.1","port":)" + std::to_string(server.port()) + R"(,"uuid":")" +
                 kUuid + R"(","flow":")" + flow +
                 R"(","tls":{"enabled":true,"server_name":"www.example.com","reality":{"public_key":")" + pbk +
                 R"(","short_id":"0a1b2c3d4e5f6071","fingerprint":"firefox"}}})");
    EXPECT_EQ(echo_through(echo.port()), sha256(bulk_)) << flow;
    EXPECT_TRUE(log_.contains("[CHAIN] Building: TCP -> REALITY -> vless")) << flow;
    EXPECT_TRUE(log_.contains("[REALITY] handshake complete")) << flow;
    EXPECT_EQ(log_.contains("[Vision] uplink padding end cmd=1"), flow[0] != '\0') << flow;
    EXPECT_FALSE(log_.contains("0a1b2c3d4e5f6071")) << flow;
    engine_.stop();
  }
  EXPECT_EQ(server.refused(), 0);
}

TEST_F(CamouflageInterop, ShadowsocksBehindShadowTlsAndCloakThroughSsServer) {
  VC_SKIP_UNLESS_INSTALLED("/usr/bin/ss-server");
  EchoServer echo;
  SsServer ss(dir_ + "/ss.log", "ss-pw", "aes-256-gcm");
  ASSERT_NE(ss.port(), 0);
  for (int version : {3, 1}) {
    SCOPED_TRACE("ShadowTLS");
    ShadowTlsServer server("stls-pw", version, static_cast<uint16_t>(ss.port()));
    start_engine(ss_outbound(
        server.port(), "ss-pw", "aes-256-gcm",
        R"("shadowtls":{"version":)" + std::to_string(version) + R"(,"password":"stls-pw","sni":"cover.example"})"));
    EXPECT_EQ(echo_through(echo.port()), sha256(bulk_)) << "version " << version;
    EXPECT_EQ(server.authenticated(), 1) << "version " << version;
    EXPECT_FALSE(log_.contains("stls-pw")) << "version " << version;
    engine_.stop();
  }
  const uint8_t uid[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  CloakServer cloak(uid, static_cast<uint16_t>(ss.port()));
  char key[64], id[32];
  EVP_EncodeBlock(reinterpret_cast<uint8_t*>(key), cloak.public_key(), 32);
  EVP_EncodeBlock(reinterpret_cast<uint8_t*>(id), uid, 16);
  start_engine(ss_outbound(cloak.port(), "ss-pw", "aes-256-gcm",
                           R"("plugin":"cloak","pluginParam":{"uid":")" + std::string(id) + R"(","publicKey":")" + key +
                               R"(","serverName":"cover.example","encryptionMethod":"plain"})"));
  EXPECT_EQ(echo_through(echo.port()), sha256(bulk_)) << "Cloak";
  EXPECT_TRUE(log_.contains("[Cloak] handshake OK")) << "Cloak";
  EXPECT_EQ(cloak.rejected(), 0);
  engine_.stop();
}

}  // namespace
