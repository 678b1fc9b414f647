#include "links/ssh_host_key.h"

#include <openssl/sha.h>

#include <cstdint>
#include <vector>

#include "model/text.h"
#include "support/base64.h"

namespace vindle::links {

namespace {

std::string sha256Fingerprint(std::string_view blob) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(blob.data()), blob.size(), digest);
  return "SHA256:" + base64Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest),
                                  Base64Alphabet::standard, false);
}

// The algorithms a server may sign with for a key of this type.
std::string algorithmsFor(std::string_view type) {
  if (type == "ssh-rsa") return "rsa-sha2-512,rsa-sha2-256,ssh-rsa";
  return std::string(type);
}

bool isKeyType(std::string_view word) {
  return word.starts_with("ssh-") || word.starts_with("ecdsa-sha2-") || word.starts_with("sk-");
}

// "type base64": the blob must start with its own type name.
std::optional<SshHostKey> fromPublicKey(std::string_view type, std::string_view encoded) {
  auto blob = base64Decode(encoded, {.requirePadding = false});
  if (!blob || blob->size() < 4) return std::nullopt;
  const auto* b = reinterpret_cast<const unsigned char*>(blob->data());
  std::uint32_t length = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
  if (length != type.size() || blob->size() < 4 + length + 4 || std::string_view(*blob).substr(4, length) != type)
    return std::nullopt;
  return SshHostKey{sha256Fingerprint(*blob), algorithmsFor(type)};
}

std::optional<SshHostKey> fromFingerprint(std::string_view word) {
  std::string_view body = word.substr(7);
  while (!body.empty() && body.back() == '=') body.remove_suffix(1);
  auto digest = base64Decode(body, {.requirePadding = false});
  if (!digest || digest->size() != SHA256_DIGEST_LENGTH) return std::nullopt;
  return SshHostKey{"SHA256:" + base64Encode(*digest, Base64Alphabet::standard, false), {}};
}

std::optional<SshHostKey> readOne(std::string_view text) {
  std::vector<std::string> w = splitOnWhitespace(text);
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (w[i].size() > 7 && (w[i].starts_with("SHA256:") || w[i].starts_with("sha256:"))) return fromFingerprint(w[i]);
    if (isKeyType(w[i]) && i + 1 < w.size()) return fromPublicKey(w[i], w[i + 1]);
  }
  return std::nullopt;
}

}  // namespace

std::optional<SshHostKey> readSshHostKey(std::string_view text) {
  while (!text.empty()) {
    std::size_t end = text.find_first_of(",\n");
    if (auto key = readOne(text.substr(0, end))) return key;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace vindle::links
