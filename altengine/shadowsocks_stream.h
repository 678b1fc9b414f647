// The client side of one Shadowsocks AEAD connection, over the native
// engine's codecs: the request direction is sealed with the target address
// header in front of the first bytes; the response direction is opened in
// slices of any size. Methods: aes-128-gcm, aes-256-gcm and
// chacha20-ietf-poly1305 (names compared without case); any other name is
// refused with "unsupported method", never replaced by another cipher.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "alt_types.h"
#include "crypto/shadowsocks_cipher.h"

namespace vc::alt {

// The target header's address: a dotted quad as IPv4, an IPv6 literal as
// IPv6, else the name. Nothing for an empty name or one over 255 bytes.
std::optional<ss::Address> shadowsocks_target(const std::string& host, std::uint16_t port);

class ShadowsocksStream {
 public:
  // Nothing, with *error set, for an unsupported method.
  static std::unique_ptr<ShadowsocksStream> create(const std::string& method, const std::string& password,
                                                   const ss::Address& target, std::string* error);

  // Appends the sealed form of plaintext (the salt and header first).
  bool encrypt(std::span<const std::uint8_t> plaintext, Bytes& out);
  // Appends the plaintext of every chunk now whole; false once the server's
  // bytes fail to open (final).
  bool decrypt(std::span<const std::uint8_t> in, Bytes& out);

  // The plaintext size of the header in front of the first bytes.
  std::size_t header_size() const { return header_size_; }

 private:
  ShadowsocksStream(const ss::Method& method, const ss::Key& key, const ss::Address& target);

  ss::StreamEncoder encoder_;
  ss::StreamDecoder decoder_;
  std::size_t header_size_ = 0;
};

}  // namespace vc::alt
