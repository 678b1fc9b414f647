// The SHA-256 of test data, to compare what came back through a chain with
// what was sent without printing megabytes when they differ.
#pragma once

#include <openssl/sha.h>
#include <stdint.h>

#include <string>

namespace vc::testing {

// The 32 raw bytes of the digest.
inline std::string sha256(const std::string& data) {
  uint8_t d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(data.data()), data.size(), d);
  return std::string(reinterpret_cast<char*>(d), sizeof d);
}

}  // namespace vc::testing
