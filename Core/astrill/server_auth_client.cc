#include "astrill/server_auth_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/curve25519.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "support/base64.h"
#include "support/unique_fd.h"

namespace vindle::astrill {

namespace {

using Kind = ServerAuthError::Kind;

std::string fresh(size_t n) {
  std::string bytes;
  if (!randomBytes(n, bytes)) throw ServerAuthError(Kind::sealingFailed);
  return bytes;
}

std::uint32_t asWord(std::optional<std::int64_t> value) {
  std::int64_t v = value.value_or(0);
  if (v < 0 || v > 0xFFFFFFFFll) throw ServerAuthError::invalidParameters("server number out of range");
  return static_cast<std::uint32_t>(v);
}

// One datagram from `from` within `wait`; EINTR resumes with the time left.
// nullopt on time-out; throws socket errors.
std::optional<std::string> receiveFrom(int fd, const sockaddr_in& from, std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  char buffer[2048];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    sockaddr_in source{};
    socklen_t length = sizeof source;
    ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&source), &length);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 1) throw ServerAuthError::socket(n < 0 ? errno : 0);
    if (length != sizeof source || source.sin_family != AF_INET || source.sin_addr.s_addr != from.sin_addr.s_addr ||
        source.sin_port != from.sin_port) {
      continue;  // not the server: keep waiting for its answer
    }
    return std::string(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

std::uint16_t ServerAuthClient::pickPort(const std::vector<std::int64_t>& ports) {
  if (!ports.empty() && ports.front() >= 1 && ports.front() <= 65535) return static_cast<std::uint16_t>(ports.front());
  std::uint32_t r = 0;
  do {
    RAND_bytes(reinterpret_cast<std::uint8_t*>(&r), sizeof r);
    r &= 0xFFFF;
  } while (r == 0);
  return static_cast<std::uint16_t>(r);
}

std::string ServerAuthClient::authDataBytes(const std::optional<std::string>& authData) {
  if (!authData) return {};
  std::string_view text(*authData);
  if (text.starts_with('#')) text.remove_prefix(1);
  if (text.size() % 2 == 0) {
    if (auto bytes = hexBytes(text)) return *bytes;
  }
  if (auto bytes = base64Decode(text)) return *bytes;
  return {};
}

ServerAuthRequestParts ServerAuthClient::makeRequest(const ProvisioningServer& server, const LoginReply& reply,
                                                     std::optional<std::uint16_t> port,
                                                     const std::optional<std::string>& privateKey,
                                                     const std::string& clientVersion) {
  if (server.proto != ProvisioningServer::Proto::wireGuard || !server.ip) {
    throw ServerAuthError::invalidParameters("not a decodable wg server");
  }
  auto psk = server.psk ? hexBytes(*server.psk) : std::nullopt;
  auto session = hexBytes(reply.sessionID);
  if (!psk || !session || session->size() != 16 || !reply.userID) {
    throw ServerAuthError::invalidParameters("reply lacks psk/sessionid/userid");
  }
  std::optional<std::string> keyDER;
  if (server.rsaKeyID) {
    if (auto it = reply.rsaKeys.find(*server.rsaKeyID); it != reply.rsaKeys.end()) keyDER = base64Decode(it->second);
  }
  if (!keyDER) throw ServerAuthError::invalidParameters("no rsa key for server");
  RecipientKey serverKey = RecipientKey::fromDER(*keyDER);

  std::string secret(32, '\0');
  std::string publicKey(32, '\0');
  auto* pub = reinterpret_cast<std::uint8_t*>(publicKey.data());
  if (privateKey) {
    if (privateKey->size() != 32) throw ServerAuthError::invalidParameters("private key must be 32 bytes");
    secret = *privateKey;
    X25519_public_from_private(pub, reinterpret_cast<const std::uint8_t*>(secret.data()));
  } else {
    X25519_keypair(pub, reinterpret_cast<std::uint8_t*>(secret.data()));
  }

  ServerAuthRequest request;
  request.sid = asWord(server.sid);
  request.flags = asWord(server.serverFlags);
  request.port = port ? *port : pickPort(server.ports);
  request.authData = authDataBytes(server.authData);
  request.sessionID = *session;
  request.clientPublicKey = publicKey;
  request.ipKey = *psk;
  request.sharedFlags = asWord(server.sharedFlags);
  request.mtu = 0;
  request.userID = *reply.userID;
  request.cipher = static_cast<std::uint8_t>(server.cipher.value_or(0) & 0xFF);
  request.clientVersion = clientVersion;
  return {std::move(request), *server.ip, std::move(serverKey), std::move(secret)};
}

ServerAuthOutcome ServerAuthClient::authenticate(const ProvisioningServer& server, const LoginReply& reply,
                                                 std::optional<std::uint16_t> port,
                                                 std::optional<std::string> privateKey, bool keepSocket) const {
  auto parts = makeRequest(server, reply, port, privateKey, clientVersion_);
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_port = htons(parts.request.port);
  if (inet_pton(AF_INET, parts.host.c_str(), &destination.sin_addr) != 1) {
    throw ServerAuthError::invalidParameters("bad host " + parts.host);
  }
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!fd) throw ServerAuthError::socket(errno);
  if (mark_) {
    std::uint32_t mark = *mark_;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) throw ServerAuthError::socket(errno);
  }

  int attempts = tries_ >= 2 ? tries_ : 1;
  std::string nonce = fresh(8);
  for (int n = 1;; ++n) {
    std::string replyKey = fresh(16);
    std::string datagram = parts.request.seal(parts.serverKey, nonce, replyKey);
    ssize_t sent = ::sendto(fd.get(), datagram.data(), datagram.size(), 0,
                            reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
    if (sent != static_cast<ssize_t>(datagram.size())) throw ServerAuthError::socket(errno);

    std::optional<ServerAuthError> attemptError;
    try {
      auto answer = receiveFrom(fd.get(), destination, std::chrono::milliseconds(n > 3600 ? 0 : 3600 / n));
      if (!answer) {
        attemptError = ServerAuthError(Kind::timedOut);
      } else {
        auto result = ServerAuthResult::open(*answer, replyKey, nonce);
        bool refused = std::all_of(result.serverPublicKey.begin(), result.serverPublicKey.end(),
                                   [](char c) { return c == 0; });
        if (refused) throw ServerAuthError::rejected(result.status);
        ServerAuthOutcome outcome;
        outcome.config = configurationText(parts.privateKey, parts.host, parts.request.port, 0, std::nullopt,
                                           server.cipher.value_or(0), result);
        outcome.result = std::move(result);
        outcome.privateKey = parts.privateKey;
        outcome.host = parts.host;
        outcome.port = parts.request.port;
        outcome.cipher = server.cipher.value_or(0);
        outcome.socket = keepSocket ? fd.release() : -1;
        return outcome;
      }
    } catch (const ServerAuthError& e) {
      if (e.kind() == Kind::rejected) throw;
      attemptError = e;
    }
    if (n >= attempts) throw *attemptError;
    nonce = fresh(8);
  }
}

}  // namespace vindle::astrill
