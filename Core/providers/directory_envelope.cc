#include "providers/directory_envelope.h"

#include <openssl/curve25519.h>

#include "providers/provider_support.h"

namespace vindle::providers {

std::optional<DirectoryEnvelope> DirectoryEnvelope::fromJSON(std::string_view bytes) {
  if (bytes.size() > kDirectoryCap) return std::nullopt;
  auto json = parseReply(bytes);
  if (!json || !json->is_object()) return std::nullopt;
  auto payload = stringMember(*json, "payload");
  auto signature = stringMember(*json, "signature");
  auto keyId = stringMember(*json, "keyId");
  if (!payload || !signature || !keyId) return std::nullopt;
  return DirectoryEnvelope{std::move(*payload), std::move(*signature), std::move(*keyId)};
}

std::string DirectoryEnvelope::toJSON() const {
  Json j = Json::object();
  j["payload"] = payload;
  j["signature"] = signature;
  j["keyId"] = keyId;
  return writeJSON(j);
}

std::optional<ProviderDirectory> verifyDirectoryEnvelope(std::string_view bytes, const TrustTable& trustedKeys) {
  auto envelope = DirectoryEnvelope::fromJSON(bytes);
  if (!envelope) return std::nullopt;
  auto trusted = trustedKeys.find(envelope->keyId);
  if (trusted == trustedKeys.end()) return std::nullopt;
  auto key = strictBase64Decode(trusted->second);
  if (!key) return std::nullopt;
  auto payload = strictBase64Decode(envelope->payload);
  if (!payload) return std::nullopt;
  auto signature = strictBase64Decode(envelope->signature);
  if (!signature || key->size() != 32 || signature->size() != 64) return std::nullopt;
  if (ED25519_verify(reinterpret_cast<const std::uint8_t*>(payload->data()), payload->size(),
                     reinterpret_cast<const std::uint8_t*>(signature->data()),
                     reinterpret_cast<const std::uint8_t*>(key->data())) != 1) {
    return std::nullopt;
  }
  auto document = parseReply(*payload);
  if (!document) return std::nullopt;
  return ProviderDirectory::fromJSON(*document);
}

std::optional<TrustTable> trustTableFromJSON(std::string_view text) {
  auto json = parseReply(text);
  if (!json || !json->is_object()) return std::nullopt;
  TrustTable table;
  for (auto it = json->begin(); it != json->end(); ++it) {
    if (!it.value().is_string()) return std::nullopt;
    table[it.key()] = it.value().get<std::string>();
  }
  return table;
}

}  // namespace vindle::providers
