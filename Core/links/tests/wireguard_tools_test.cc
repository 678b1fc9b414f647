// WireGuard configuration text as wg(8) tools write it, with keys the tools
// made. Skips when wireguard-tools is not installed.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "links/uri_parser.h"

namespace vindle {
namespace {

// Runs a shell command and returns its standard output without the final line break.
std::optional<std::string> capture(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  if (::pclose(pipe) != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(WireGuardTools, ConfigurationWithGeneratedKeys) {
  if (!capture("command -v wg >/dev/null 2>&1 && echo yes")) GTEST_SKIP() << "wireguard-tools not installed";
  auto clientKey = capture("wg genkey");
  auto serverKey = capture("wg genkey");
  auto presharedKey = capture("wg genpsk");
  ASSERT_TRUE(clientKey && serverKey && presharedKey);
  auto serverPublic = capture("echo '" + *serverKey + "' | wg pubkey");
  ASSERT_TRUE(serverPublic);

  // The layout of `wg showconf` with the wg-quick keys in the interface section.
  std::string config = "[Interface]\n"
                       "ListenPort = 51820\n"
                       "PrivateKey = " + *clientKey + "\n"
                       "Address = 10.8.0.2/32, fd86:ea04:1111::2/128\n"
                       "DNS = 10.8.0.1\n"
                       "MTU = 1420\n"
                       "\n"
                       "[Peer]\n"
                       "PublicKey = " + *serverPublic + "\n"
                       "PresharedKey = " + *presharedKey + "\n"
                       "AllowedIPs = 0.0.0.0/0, ::/0\n"
                       "Endpoint = 203.0.113.7:51821\n"
                       "PersistentKeepalive = 25\n";
  ProxyServer server = URIParser::parse(config);
  EXPECT_EQ(server.type, ProxyProtocol::wireguard);
  EXPECT_EQ(server.uuid, *clientKey);  // keys end in "=", which stays
  EXPECT_EQ(server.password, *serverPublic);
  EXPECT_EQ(server.publicKey, *serverPublic);
  EXPECT_EQ(server.wgPresharedKey, *presharedKey);
  EXPECT_EQ(server.host, "203.0.113.7");
  EXPECT_EQ(server.port, 51821);
  EXPECT_EQ(server.wgClientIP, "10.8.0.2/32, fd86:ea04:1111::2/128");
  EXPECT_EQ(server.wgDNS, "10.8.0.1");
  EXPECT_EQ(server.wgMTU, 1420);
  EXPECT_EQ(server.wgKeepalive, 25);

  // The private key read back derives the public key of the client.
  auto derived = capture("echo '" + *server.uuid + "' | wg pubkey");
  auto expected = capture("echo '" + *clientKey + "' | wg pubkey");
  ASSERT_TRUE(derived && expected);
  EXPECT_EQ(*derived, *expected);
}

}  // namespace
}  // namespace vindle
