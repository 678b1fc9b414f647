#pragma once

// A WireGuard profile handed out by the provisioning service: either a whole
// configuration text or its pieces, as JSON or key=value text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/proxy_server.h"

namespace vindle::astrill {

struct ProvisionedWireGuard {
  std::optional<std::string> name;
  std::optional<std::string> config;
  std::optional<std::string> privateKey;
  std::optional<std::string> endpoint;
  std::optional<std::string> peerPublicKey;
  std::optional<std::string> address;
  std::optional<std::string> dns;
  std::optional<std::string> presharedKey;
  std::optional<std::int64_t> mtu;
  std::optional<std::int64_t> persistentKeepalive;
  std::optional<std::string> headerObfuscation;

  bool operator==(const ProvisionedWireGuard&) const = default;

  // Throws ProvisioningError (invalidResponse, or server for a "result" that
  // is not OK).
  static ProvisionedWireGuard fromReply(std::string_view bytes);
  // Throws ProvisioningError::invalidResponse.
  ProxyServer makeServer(const std::optional<std::string>& privateKeyOverride = std::nullopt) const;
  // The configuration with `key` as the interface's only private key.
  static std::string injectPrivateKey(std::string_view key, std::string_view config);
};

}  // namespace vindle::astrill
