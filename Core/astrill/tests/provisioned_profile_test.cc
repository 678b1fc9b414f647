// Provisioned WireGuard profiles: JSON and key=value replies, key injection
// and the server record.

#include <gtest/gtest.h>

#include "astrill/provisioned_profile.h"
#include "astrill/provisioning_error.h"

namespace vindle::astrill {
namespace {

using K = ProvisioningError::Kind;

std::optional<ProvisioningError> errorOf(std::string_view reply) {
  try {
    ProvisionedWireGuard::fromReply(reply);
  } catch (const ProvisioningError& e) {
    return e;
  }
  return std::nullopt;
}

TEST(ProvisionedProfileRead, Forms) {
  auto json = ProvisionedWireGuard::fromReply("  \n{\"name\":\"A\",\"mtu\":1420,\"extra\":1,\"dns\":null}");
  EXPECT_EQ(json.name, "A");
  EXPECT_EQ(json.mtu, 1420);
  EXPECT_FALSE(json.dns);
  auto kv = ProvisionedWireGuard::fromReply("result=ok\nmtu=1420\npersistentkeepalive=\nendpoint=\nname=B");
  EXPECT_EQ(kv.mtu, 1420);
  EXPECT_FALSE(kv.persistentKeepalive);
  EXPECT_EQ(kv.endpoint, "");
  EXPECT_EQ(ProvisionedWireGuard::fromReply(""), ProvisionedWireGuard{});
}

TEST(ProvisionedProfileRead, Refusals) {
  const std::pair<const char*, ProvisioningError> cases[] = {
      {"{\"mtu\":\"1420\"}", ProvisioningError(K::invalidResponse)},
      {"{\"name\":", ProvisioningError(K::invalidResponse)},
      {"mtu=abc", ProvisioningError(K::invalidResponse)},
      {"mtu= 1", ProvisioningError(K::invalidResponse)},
      {"mtu=+1", ProvisioningError(K::invalidResponse)},  // form decoding makes the plus a space
      {"result=fail\nerror=42\nerrormsg=Expired", ProvisioningError::server("42", "Expired")},
      {"result=fail", ProvisioningError::server(std::nullopt, std::nullopt)},
      {"\xff", ProvisioningError(K::invalidResponse)},
  };
  for (const auto& [reply, error] : cases) EXPECT_EQ(errorOf(reply), error) << reply;
}

TEST(ProvisionedProfile, InjectPrivateKey) {
  EXPECT_EQ(ProvisionedWireGuard::injectPrivateKey(
                "K", "# head\n[Interface]\nPrivateKey = A\nAddress = 10.0.0.2/32\n[Peer]\nPrivateKey = B\n"),
            "# head\n[Interface]\nPrivateKey = K\nAddress = 10.0.0.2/32\n[Peer]\nPrivateKey = B\n");
  EXPECT_EQ(ProvisionedWireGuard::injectPrivateKey("K", "[Peer]\r\nA=1"), "[Peer]\n\nA=1");
}

TEST(ProvisionedProfile, MakeServer) {
  ProvisionedWireGuard p;
  p.privateKey = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
  p.endpoint = "192.0.2.1:51820";
  p.peerPublicKey = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
  p.address = "10.0.0.2/32";
  auto server = p.makeServer();
  EXPECT_EQ(server.type, ProxyProtocol::wireguard);
  EXPECT_EQ(server.host, "192.0.2.1");
  EXPECT_EQ(server.port, 51820);
  p.name = "Named";
  p.headerObfuscation = "abc";
  EXPECT_EQ(p.makeServer().remark, "Named");
  EXPECT_EQ(p.makeServer().wgHeaderObfuscation, "abc");
  p.endpoint = "";
  EXPECT_THROW(p.makeServer(), ProvisioningError);
  ProvisionedWireGuard withConfig;
  withConfig.config = "[Interface]\nPrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\nAddress = 10.0.0.2/32\n"
                      "[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nEndpoint = 192.0.2.9:1\n";
  EXPECT_EQ(withConfig.makeServer().host, "192.0.2.9");
  ProvisionedWireGuard nothing;
  EXPECT_THROW(nothing.makeServer(), ProvisioningError);
}

}  // namespace
}  // namespace vindle::astrill
