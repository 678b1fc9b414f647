#pragma once

// The signed envelope the provider directory is published in:
//
//   {"payload": base64 of the document's JSON bytes,
//    "signature": base64 of the Ed25519 signature over those bytes,
//    "keyId": the signing key's identifier in the trust table}
//
// All three members are required strings; others are ignored. Verification is
// a pure function of the bytes and the trust table: the signature is tested
// before the payload is read, and the directory is decoded from exactly the
// bytes that were signed.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "providers/provider_directory.h"

namespace vindle::providers {

// Key identifier -> the raw 32-byte Ed25519 public key as standard base64.
using TrustTable = std::map<std::string, std::string>;

// The largest envelope read from the network or the cache.
inline constexpr std::size_t kDirectoryCap = 1u << 20;

struct DirectoryEnvelope {
  std::string payload;
  std::string signature;
  std::string keyId;

  static std::optional<DirectoryEnvelope> fromJSON(std::string_view bytes);
  std::string toJSON() const;
};

// The directory, or nullopt for any rejection (the reasons are not told apart).
std::optional<ProviderDirectory> verifyDirectoryEnvelope(std::string_view bytes, const TrustTable& trustedKeys);

// Reads a trust table from JSON text: an object of key id -> base64 key.
// nullopt when the text is not such an object.
std::optional<TrustTable> trustTableFromJSON(std::string_view text);

}  // namespace vindle::providers
