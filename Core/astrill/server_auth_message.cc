#include "astrill/server_auth_message.h"

#include <arpa/inet.h>
#include <openssl/rand.h>

#include <algorithm>

#include "astrill/provisioning_error.h"
#include "support/base64.h"
#include "support/join.h"
#include "support/text.h"
#include "support/url.h"

namespace vindle::astrill {

namespace {

void putU16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 255));
}

void putU32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 255));
}

unsigned byteAt(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

bool allZero(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == 0; });
}

std::uint32_t uniformBelow(std::uint32_t bound) {
  std::uint32_t value = 0;
  // Rejection sampling over the whole 32-bit range.
  std::uint32_t limit = UINT32_MAX - (UINT32_MAX % bound);
  do {
    RAND_bytes(reinterpret_cast<std::uint8_t*>(&value), sizeof value);
  } while (value >= limit);
  return value % bound;
}

}  // namespace

std::string versionBytes(std::string_view text) {
  std::vector<std::uint16_t> numbers;
  for (std::string_view piece : ascii::splitOmittingEmpty(text, '.')) {
    if (piece.front() == '+') piece.remove_prefix(1);
    std::uint32_t n = 0;
    bool ok = !piece.empty();
    for (char c : piece) {
      if (c < '0' || c > '9' || n > 65535) {
        ok = false;
        break;
      }
      n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    numbers.push_back(ok && n <= 65535 ? static_cast<std::uint16_t>(n) : 0);
  }
  numbers.resize(4, 0);
  std::string out;
  for (auto n : numbers) putU16(out, n);
  return out;
}

std::string fixedWidth(std::string_view bytes, size_t count) {
  std::string out(bytes.substr(0, count));
  out.resize(count, '\0');
  return out;
}

std::string ServerAuthRequest::plaintext(std::string_view nonce, std::string_view replyKey) const {
  if (nonce.size() != 8 || replyKey.size() != 16) throw ServerAuthError::invalidParameters("nonce/key length");
  if (clientPublicKey.size() != 32) throw ServerAuthError::invalidParameters("client public key must be 32 bytes");
  std::string body(kAuthMarker);
  body.push_back('\x01');
  body.push_back('\x03');
  body += nonce;
  body += replyKey;
  body.push_back('\x02');
  body += versionBytes(clientVersion);
  body += versionBytes(kAuthProtocolVersion);
  putU32(body, sid);
  putU32(body, flags);
  putU16(body, port);
  body += fixedWidth(authData, 32);
  body += fixedWidth(sessionID, 16);
  body += clientPublicKey;
  body += fixedWidth(ipKey, 6);
  putU32(body, sharedFlags);
  putU16(body, mtu);
  body += fixedWidth(userID, 32);
  body.push_back(static_cast<char>(cipher));
  std::string out;
  putU16(out, 200);
  out += md5(body);
  out += body;
  return out;
}

size_t paddingLength(std::uint16_t mtu, size_t sealedLength) {
  std::int64_t budget = mtu == 0 ? 1332 : static_cast<std::int64_t>(mtu) + 32;
  std::int64_t room = budget - static_cast<std::int64_t>(sealedLength);
  if (room < 1) return 100;
  return std::max<size_t>(uniformBelow(static_cast<std::uint32_t>(room)), 100);
}

std::string ServerAuthRequest::seal(const RecipientKey& recipient, std::string_view nonce, std::string_view replyKey,
                                    std::optional<size_t> padding) const {
  std::string p = plaintext(nonce, replyKey);
  auto sealed = recipient.encrypt(p);
  if (!sealed) throw ServerAuthError(ServerAuthError::Kind::sealingFailed);
  size_t count = padding ? *padding : paddingLength(mtu, sealed->size());
  std::string tail;
  if (!randomBytes(count, tail)) throw ServerAuthError(ServerAuthError::Kind::sealingFailed);
  return *sealed + tail;
}

ServerAuthResult ServerAuthResult::open(std::string_view reply, std::string_view replyKey, std::string_view nonce) {
  ServerAuthError corrupted(ServerAuthError::Kind::corruptedReply);
  if (reply.size() <= 50) throw corrupted;
  auto plain = aes128CFB(false, reply.substr(16), replyKey, reply.substr(0, 16));
  if (!plain) throw corrupted;
  std::string_view p(*plain);
  size_t used = byteAt(p, 0) << 8 | byteAt(p, 1);
  if (used < 34 || used > p.size()) throw corrupted;
  if (p.substr(18, 4) != kAuthMarker) throw corrupted;
  if (!constantTimeEquals(p.substr(2, 16), md5(p.substr(18, used - 18)))) throw corrupted;
  if (byteAt(p, 22) != 0x81) throw corrupted;
  if (p.substr(24, 8) != nonce) throw corrupted;
  ServerAuthResult result = fromPayload(p.substr(34, used - 34));
  result.status = static_cast<int>(byteAt(p, 32) << 8 | byteAt(p, 33));
  return result;
}

ServerAuthResult ServerAuthResult::fromPayload(std::string_view payload) {
  std::string b = fixedWidth(payload, 161);
  ServerAuthResult r;
  r.presharedKey = b.substr(0, 32);
  r.serverPublicKey = b.substr(32, 32);
  r.headerObfuscation = b.substr(64, 16);
  if (b[80] == 4) {
    r.endpoint = ipv4Text(b, 81);
  } else if (b[80] == 6) {
    r.endpoint = ipv6Text(b, 81);
  }
  std::string_view v4 = std::string_view(b).substr(99, 4);
  std::string_view v6 = std::string_view(b).substr(112, 16);
  if (!allZero(v4)) {
    r.allowedIPs.push_back("0.0.0.0/0");
    if (b[107] != 0) r.addresses.push_back(ipv4Text(b, 99) + "/" + std::to_string(byteAt(b, 107)));
  }
  if (!allZero(v6)) {
    r.allowedIPs.push_back("::/0");
    if (b[144] != 0) r.addresses.push_back(ipv6Text(b, 112) + "/" + std::to_string(byteAt(b, 144)));
  }
  return r;
}

std::string ipv4Text(std::string_view bytes, size_t at) {
  return std::to_string(byteAt(bytes, at)) + "." + std::to_string(byteAt(bytes, at + 1)) + "." +
         std::to_string(byteAt(bytes, at + 2)) + "." + std::to_string(byteAt(bytes, at + 3));
}

std::string ipv6Text(std::string_view bytes, size_t at) {
  char text[46] = {};
  if (!inet_ntop(AF_INET6, bytes.data() + at, text, sizeof text)) return {};
  return text;
}

std::string configurationText(std::string_view privateKey, std::string_view host, std::uint16_t port,
                              std::uint16_t mtu, const std::optional<std::string>& dns, std::int64_t cipher,
                              const ServerAuthResult& result) {
  std::vector<std::string> lines;
  lines.push_back("[Interface]");
  lines.push_back("PrivateKey = " + base64Encode(privateKey));
  if (!allZero(result.headerObfuscation)) {
    lines.push_back("HeaderObfuscation = " + base64Encode(result.headerObfuscation));
  }
  if (!result.addresses.empty()) lines.push_back("Address = " + join(result.addresses, ","));
  if (mtu != 0) lines.push_back("MTU = " + std::to_string(mtu));
  if (dns && !dns->empty()) lines.push_back("DNS = " + *dns);
  lines.emplace_back();
  lines.push_back("[Peer]");
  lines.push_back("PublicKey = " + base64Encode(result.serverPublicKey));
  if (!allZero(result.presharedKey)) lines.push_back("PresharedKey = " + base64Encode(result.presharedKey));
  if (cipher == 1) lines.push_back("Cipher = aes128-gcm");
  std::string endpointHost = bracketedHost(result.endpoint ? *result.endpoint : std::string(host));
  lines.push_back("Endpoint = " + endpointHost + ":" + std::to_string(port));
  std::string routes = join(result.allowedIPs, ", ");
  lines.push_back("AllowedIPs = " + (routes.empty() ? std::string("0.0.0.0/0") : routes));
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

}  // namespace vindle::astrill
