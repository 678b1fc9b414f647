#pragma once

// The per-server WireGuard authentication over UDP: one sealed request to the
// server's IPv4 address per attempt, waits of 3600/n ms for attempt n, a new
// nonce and reply key each time. Only a datagram from the server's address
// and port is taken as its answer; others are dropped until the attempt's
// deadline. Blocking: run it on a worker thread.

#include <cstdint>
#include <optional>
#include <string>

#include "astrill/login_reply.h"
#include "astrill/server_auth_message.h"

namespace vindle::astrill {

struct ServerAuthOutcome {
  ServerAuthResult result;
  std::string privateKey;  // raw Curve25519, 32 bytes
  std::string host;
  std::uint16_t port = 0;
  std::int64_t cipher = 0;
  std::string config;
  int socket = -1;  // open and owned by the receiver when not -1
};

struct ServerAuthRequestParts {
  ServerAuthRequest request;
  std::string host;
  RecipientKey serverKey;
  std::string privateKey;
};

class ServerAuthClient {
 public:
  ServerAuthClient() = default;
  ServerAuthClient(int tries, std::string clientVersion) : tries_(tries), clientVersion_(std::move(clientVersion)) {}

  // SO_MARK for the socket before its first send, so the exchange leaves
  // outside the tunnel.
  void setSocketMark(std::optional<std::uint32_t> mark) { mark_ = mark; }

  // Throws ServerAuthError, or ProvisioningError::invalidRecipientKey.
  ServerAuthOutcome authenticate(const ProvisioningServer& server, const LoginReply& reply,
                                 std::optional<std::uint16_t> port, std::optional<std::string> privateKey,
                                 bool keepSocket) const;

  static ServerAuthRequestParts makeRequest(const ProvisioningServer& server, const LoginReply& reply,
                                            std::optional<std::uint16_t> port,
                                            const std::optional<std::string>& privateKey,
                                            const std::string& clientVersion);
  static std::uint16_t pickPort(const std::vector<std::int64_t>& ports);
  // The bytes of an entry's auth_data: "#"-less hex of even length, else
  // strict base64, else none.
  static std::string authDataBytes(const std::optional<std::string>& authData);

  int tries() const { return tries_; }

 private:
  int tries_ = 5;
  std::string clientVersion_ = kDefaultAppVersion;
  std::optional<std::uint32_t> mark_;
};

}  // namespace vindle::astrill
