#include "vpn/wireguard/wg_keys.h"

#include <openssl/mem.h>
#include <string.h>

#include <optional>
#include <string>
#include <string_view>

#include "support/base64.h"
#include "support/hex.h"

namespace vc::wg {
namespace {

// Wipes a decoded key (or its text) before the string lets go of it.
void wipe(std::optional<std::string>& bytes) {
  if (bytes) OPENSSL_cleanse(bytes->data(), bytes->size());
  bytes.reset();
}

}  // namespace

bool parse_key_text(const char* text, uint8_t out[32], const char** error) {
  if (text == nullptr) {
    if (error != nullptr) *error = "Illegal key size";
    return false;
  }
  std::string_view t(text);
  std::optional<std::string> bytes;
  if (t.size() == 64) {
    bytes = vindle::hexDecode(t);
  } else if (t.size() == 43 || t.size() == 44) {
    // Canonical base64 of exactly 32 bytes: 43 symbols, one "=", and the
    // last symbol's two low bits clear, which is the one text that encodes
    // back to itself.
    bytes = vindle::base64Decode(t);
    if (bytes && bytes->size() == 32) {
      std::optional<std::string> again = vindle::base64Encode(*bytes);
      bool canonical = *again == t;
      wipe(again);
      if (!canonical) wipe(bytes);
    } else {
      wipe(bytes);
    }
  } else {
    if (error != nullptr) *error = "Illegal key size";
    return false;
  }
  if (!bytes) {
    if (error != nullptr) *error = "Illegal character in key";
    return false;
  }
  memcpy(out, bytes->data(), 32);
  wipe(bytes);
  return true;
}

std::string key_to_base64(const uint8_t key[32]) {
  return vindle::base64Encode(std::string_view(reinterpret_cast<const char*>(key), 32));
}

}  // namespace vc::wg
