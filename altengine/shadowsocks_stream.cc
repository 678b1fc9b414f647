#include "shadowsocks_stream.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>

#include "socks5_codec.h"
#include "support/text.h"

namespace vc::alt {

namespace {

std::optional<ss::Method> supported_method(std::string name) {
  name = vindle::ascii::toLower(name);
  if (name != "aes-128-gcm" && name != "aes-256-gcm" && name != "chacha20-ietf-poly1305") return std::nullopt;
  return ss::findMethod(name);
}

}  // namespace

std::optional<ss::Address> shadowsocks_target(const std::string& host, std::uint16_t port) {
  // The SOCKS address form decides the type; one rule for both protocols.
  auto encoded = encode_socks5_address(host, port);
  if (!encoded) return std::nullopt;
  ss::Address address;
  if (ss::decodeAddress(*encoded, address) != encoded->size()) return std::nullopt;
  return address;
}

std::unique_ptr<ShadowsocksStream> ShadowsocksStream::create(const std::string& method, const std::string& password,
                                                             const ss::Address& target, std::string* error) {
  auto found = supported_method(method);
  if (!found) {
    if (error) *error = "unsupported method";
    return nullptr;
  }
  auto key = ss::deriveMasterKey(*found, password);
  if (!key) {
    if (error) *error = "invalid key";
    return nullptr;
  }
  return std::unique_ptr<ShadowsocksStream>(new ShadowsocksStream(*found, *key, target));
}

ShadowsocksStream::ShadowsocksStream(const ss::Method& method, const ss::Key& key, const ss::Address& target)
    : encoder_(method, key, ss::Side::client, vindle::systemClock()),
      decoder_(method, key, ss::Side::client, vindle::systemClock()) {
  encoder_.setTarget(target);
  Bytes header;
  ss::encodeAddress(target, header);
  header_size_ = header.size();
}

bool ShadowsocksStream::encrypt(std::span<const std::uint8_t> plaintext, Bytes& out) {
  return encoder_.encode(plaintext, out) == ss::Error::none;
}

bool ShadowsocksStream::decrypt(std::span<const std::uint8_t> in, Bytes& out) {
  return decoder_.decode(in, out) == ss::Error::none;
}

}  // namespace vc::alt
