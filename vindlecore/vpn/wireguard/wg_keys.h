// Text forms of WireGuard keys: 64 hexadecimal digits, or 44 characters of
// canonical padded base64 (RFC 4648, standard alphabet), for 32 bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace vc::wg {

// Parses a key text. On failure returns false and sets *error (when given)
// to "Illegal key size" or "Illegal character in key".
bool parse_key_text(const char* text, uint8_t out[32], const char** error = nullptr);

// The 44-character padded base64 text of a 32-byte key.
std::string key_to_base64(const uint8_t key[32]);

}  // namespace vc::wg
