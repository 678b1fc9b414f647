#include "providers/provider_support.h"

#include <openssl/curve25519.h>
#include <openssl/mem.h>

#include "storage/app_logger.h"
#include "storage/server_repository.h"
#include "support/base64.h"
#include "support/text.h"
#include "support/url.h"

namespace vindle::providers {

std::optional<std::string> strictBase64Decode(std::string_view text) {
  auto decoded = base64Decode(text);
  if (!decoded || base64Encode(*decoded) != text) return std::nullopt;
  return decoded;
}

std::optional<Json> parseReply(std::string_view text, std::size_t maxDepth) {
  if (jsonNestingDepth(text) > maxDepth) return std::nullopt;
  return parseJSON(text);
}

std::string redact(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  static constexpr std::string_view kRedacted = "[redacted]";
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kRedacted.size())) {
    text.replace(at, secret.size(), kRedacted);
  }
  return text;
}

std::string trimmed(std::string_view text) {
  return std::string(ascii::trim(text));
}

std::optional<std::string> httpsBaseURL(std::string_view text) {
  auto url = parseURL(text);
  if (!url || !url->hasAuthority || url->percentEncodedHost.empty()) return std::nullopt;
  std::string scheme = ascii::toLower(url->scheme);
  if (scheme != "https" || url->percentEncodedQuery || url->percentEncodedFragment || url->percentEncodedUser) {
    return std::nullopt;
  }
  std::string out(text);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::string joinPath(const std::string& base, std::string_view path) {
  std::string out = base;
  while (!out.empty() && out.back() == '/') out.pop_back();
  if (path.empty() || path.front() != '/') out += '/';
  out += path;
  return out;
}

std::string loggableURL(const std::string& url) { return net::redactedURL(url); }

net::FetchRequest vendorRequest(std::string method, std::string url, bool carriesCredentials) {
  net::FetchRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.timeout = kVendorTimeout;
  request.maxBodyBytes = kVendorReplyCap;
  // A request with a key, token or password never leaves its origin; the
  // redirect comes back as the answer and is refused by the caller.
  request.redirects = carriesCredentials ? net::RedirectPolicy::none : net::RedirectPolicy::sameOrigin;
  return request;
}

void setJSONBody(net::FetchRequest& request, std::string json) {
  request.body = std::move(json);
  request.headers.emplace_back("Content-Type", "application/json");
}

std::optional<Json> CredentialItem::load() const {
  auto bytes = store_.read(name_);
  if (!bytes) return std::nullopt;
  auto json = parseReply(*bytes);
  if (!json || !json->is_object()) return std::nullopt;
  return json;
}

bool CredentialItem::save(const Json& record) const {
  std::string bytes;
  try {
    bytes = writeJSON(record);
  } catch (const JSONEncodingError&) {
    return false;  // nothing written
  }
  return store_.store(bytes, name_);
}

ServerSink repositorySink(storage::ServerRepository& servers) {
  return [&servers](const ProxyServer& server) {
    if (!servers.addServer(server)) {
      storage::coreLogger("ProviderAccounts").error("The server " + server.id.string() +
                                                    " could not be written to the server list");
    }
  };
}

ProxyServer accountWireGuardServer(const AccountWireGuardPeer& peer) {
  ProxyServer s;
  s.id = Uuid::random();
  s.type = ProxyProtocol::wireguard;
  s.name = peer.name;
  s.host = peer.host;
  s.port = peer.port;
  s.password = peer.peerPublicKey;
  s.uuid = peer.privateKey;
  s.remark = s.name;
  s.publicKey = peer.peerPublicKey;
  s.wgClientIP = peer.clientIP;
  s.wgDNS = peer.dns;
  s.wgKeepalive = 25;
  return s;
}

WireGuardKeyPair WireGuardKeyPair::generate() {
  std::uint8_t publicKey[32], privateKey[32];
  X25519_keypair(publicKey, privateKey);
  WireGuardKeyPair pair{base64Encode(std::string_view(reinterpret_cast<char*>(privateKey), 32)),
                        base64Encode(std::string_view(reinterpret_cast<char*>(publicKey), 32))};
  OPENSSL_cleanse(privateKey, sizeof privateKey);
  return pair;
}

}  // namespace vindle::providers
