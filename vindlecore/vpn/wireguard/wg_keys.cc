#include "vpn/wireguard/wg_keys.h"

#include <string.h>

#include "support/hex.h"

namespace vc::wg {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Canonical base64 of exactly 32 bytes: 43 symbols, one "=", and the last
// symbol's two low bits clear.
bool decode_base64_32(const char* t, size_t n, uint8_t out[32]) {
  if (n != 44 || t[43] != '=') return false;
  uint32_t acc = 0;
  int bits = 0;
  size_t o = 0;
  for (size_t i = 0; i < 43; ++i) {
    int v = b64_value(t[i]);
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[o++] = static_cast<uint8_t>(acc >> bits);
      acc &= (1u << bits) - 1;
    }
  }
  return o == 32 && acc == 0;
}

}  // namespace

bool parse_key_text(const char* text, uint8_t out[32], const char** error) {
  const char* illegal_char = "Illegal character in key";
  if (text == nullptr) {
    if (error != nullptr) *error = "Illegal key size";
    return false;
  }
  size_t n = strlen(text);
  uint8_t tmp[32];
  if (n == 64) {
    for (size_t i = 0; i < 32; ++i) {
      int hi = vindle::hexDigitValue(text[2 * i]);
      int lo = vindle::hexDigitValue(text[2 * i + 1]);
      if (hi < 0 || lo < 0) {
        if (error != nullptr) *error = illegal_char;
        return false;
      }
      tmp[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
  } else if (n == 43 || n == 44) {
    if (!decode_base64_32(text, n, tmp)) {
      if (error != nullptr) *error = illegal_char;
      return false;
    }
  } else {
    if (error != nullptr) *error = "Illegal key size";
    return false;
  }
  memcpy(out, tmp, 32);
  memset(tmp, 0, sizeof tmp);
  return true;
}

std::string key_to_base64(const uint8_t key[32]) {
  std::string s;
  s.reserve(44);
  for (size_t i = 0; i < 33; i += 3) {
    uint32_t v = static_cast<uint32_t>(key[i]) << 16;
    if (i + 1 < 32) v |= static_cast<uint32_t>(key[i + 1]) << 8;
    if (i + 2 < 32) v |= key[i + 2];
    s += kAlphabet[(v >> 18) & 63];
    s += kAlphabet[(v >> 12) & 63];
    s += i + 1 < 32 ? kAlphabet[(v >> 6) & 63] : '=';
    s += i + 2 < 32 ? kAlphabet[v & 63] : '=';
  }
  return s;
}

}  // namespace vc::wg
