#pragma once

// The per-server WireGuard authentication datagrams and the configuration
// text made from a good answer.
//
// Request plaintext, 200 bytes, integers big-endian:
//   0 len=200 (2) | 2 MD5(bytes 18..199) (16) | 18 marker C0 01 C0 D3 | 22 01 |
//   23 03 | 24 nonce (8) | 32 reply key (16) | 48 02 | 49 client version (8) |
//   57 protocol version 1.5.0.0 (8) | 65 sid (4) | 69 flags (4) | 73 port (2) |
//   75 auth data (32) | 107 session id (16) | 123 client public key (32) |
//   155 ip key (6) | 161 shared flags (4) | 165 mtu (2) | 167 user id (32) |
//   199 cipher (1)
// Datagram: RSA-PKCS#1-v1.5 of the plaintext, then random padding.
//
// Reply datagram: IV (16) then AES-128-CFB128 under the reply key of P:
//   0 X used length (2) | 2 MD5(P[18..X)) (16) | 18 marker | 22 81 | 23 - |
//   24 nonce echoed (8) | 32 status (2) | 34 payload
// Payload (zero-extended to 161): 0 preshared key (32) | 32 server public key
//   (32) | 64 header obfuscation (16) | 80 endpoint family 4/6 | 81 address |
//   99 tunnel IPv4 (4) | 107 IPv4 prefix | 112 tunnel IPv6 (16) | 144 prefix

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "astrill/sealed_payload.h"

namespace vindle::astrill {

inline constexpr std::string_view kAuthMarker{"\xC0\x01\xC0\xD3", 4};
inline constexpr std::string_view kAuthProtocolVersion = "1.5.0.0";

struct ServerAuthRequest {
  std::uint32_t sid = 0;
  std::uint32_t flags = 0;
  std::uint16_t port = 0;
  std::string authData;
  std::string sessionID;
  std::string clientPublicKey;
  std::string ipKey;
  std::uint32_t sharedFlags = 0;
  std::uint16_t mtu = 0;
  std::string userID;
  std::uint8_t cipher = 0;
  std::string clientVersion;

  bool operator==(const ServerAuthRequest&) const = default;

  // Throws ServerAuthError::invalidParameters.
  std::string plaintext(std::string_view nonce, std::string_view replyKey) const;
  // Throws ServerAuthError (invalidParameters, sealingFailed).
  std::string seal(const RecipientKey& recipient, std::string_view nonce, std::string_view replyKey,
                   std::optional<size_t> paddingLength = std::nullopt) const;
};

std::string versionBytes(std::string_view text);
std::string fixedWidth(std::string_view bytes, size_t count);
// 100 .. budget-1 random bytes (budget 1332, or mtu + 32).
size_t paddingLength(std::uint16_t mtu, size_t sealedLength);

struct ServerAuthResult {
  int status = 0;
  std::string presharedKey;
  std::string serverPublicKey;
  std::string headerObfuscation;
  std::optional<std::string> endpoint;
  std::vector<std::string> addresses;
  std::vector<std::string> allowedIPs;

  bool operator==(const ServerAuthResult&) const = default;

  // Throws ServerAuthError::corruptedReply.
  static ServerAuthResult open(std::string_view reply, std::string_view replyKey, std::string_view nonce);
  static ServerAuthResult fromPayload(std::string_view payload);
};

std::string ipv4Text(std::string_view bytes, size_t at);
std::string ipv6Text(std::string_view bytes, size_t at);

// The WireGuard configuration text of a good answer, with "HeaderObfuscation"
// and "Cipher" lines; ends with LF.
std::string configurationText(std::string_view privateKey, std::string_view host, std::uint16_t port,
                              std::uint16_t mtu, const std::optional<std::string>& dns, std::int64_t cipher,
                              const ServerAuthResult& result);

}  // namespace vindle::astrill
