#include "quic_commands.h"

#include <arpa/inet.h>

#include <algorithm>

#include "protocol/user_id.h"

namespace vc::alt {

bool safe_protocol_text(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; }

std::optional<std::string> quic_server_name(const std::string& server_address) {
  std::string bare = server_address;
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  std::uint8_t buffer[16];
  if (inet_pton(AF_INET, bare.c_str(), buffer) == 1 || inet_pton(AF_INET6, bare.c_str(), buffer) == 1)
    return std::nullopt;
  if (server_address.empty()) return std::nullopt;
  return server_address;
}

std::optional<Bytes> hysteria1_handshake(const std::string& auth, const std::string& host, std::uint16_t port) {
  if (!safe_protocol_text(host)) return std::nullopt;
  std::string text = auth + "\n" + host + ":" + std::to_string(port) + "\n";
  return Bytes(text.begin(), text.end());
}

std::optional<std::array<std::uint8_t, 16>> tuic_user_id(const std::string& uuid) {
  // The standard textual form only: 8-4-4-4-12 hexadecimal digits.
  if (uuid.size() != 36 || uuid[8] != '-' || uuid[13] != '-' || uuid[18] != '-' || uuid[23] != '-')
    return std::nullopt;
  std::array<std::uint8_t, 16> out{};
  if (!parse_user_id(uuid.c_str(), out.data())) return std::nullopt;
  return out;
}

Bytes tuic_auth_command(const std::array<std::uint8_t, 16>& user_id, const std::string& password) {
  Bytes out = {0x05, 0x00};
  out.insert(out.end(), user_id.begin(), user_id.end());
  std::size_t n = std::min<std::size_t>(password.size(), 255);
  out.push_back(static_cast<std::uint8_t>(n));
  out.insert(out.end(), password.begin(), password.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}

std::optional<Bytes> tuic_connect_command(const std::string& host, std::uint16_t port) {
  if (!safe_protocol_text(host)) return std::nullopt;
  Bytes out = {0x05, 0x01};
  std::uint8_t address[16];
  if (inet_pton(AF_INET, host.c_str(), address) == 1) {
    out.push_back(0x01);
    out.insert(out.end(), address, address + 4);
  } else if (inet_pton(AF_INET6, host.c_str(), address) == 1) {
    out.push_back(0x04);
    out.insert(out.end(), address, address + 16);
  } else {
    std::size_t m = std::min<std::size_t>(host.size(), 255);
    out.push_back(0x03);
    out.push_back(static_cast<std::uint8_t>(m));
    out.insert(out.end(), host.begin(), host.begin() + static_cast<std::ptrdiff_t>(m));
  }
  out.push_back(static_cast<std::uint8_t>(port >> 8));
  out.push_back(static_cast<std::uint8_t>(port));
  return out;
}

std::size_t TuicReplyReader::feed(std::span<const std::uint8_t> in) {
  if (state_ != State::need_more) return 0;
  std::size_t take = std::min(in.size(), wanted());
  for (std::size_t i = 0; i < take; ++i) reply_[have_++] = in[i];
  if (have_ == 2) {
    if (reply_[0] == 0x05 && reply_[1] == 0x00) {
      state_ = State::passed;
    } else {
      state_ = State::failed;
      error_ = command_ == Command::auth ? Error{"TUICBackend", 2, "Invalid auth response"}
                                         : Error{"TUICBackend", 3, "Invalid connect response"};
    }
  }
  return take;
}

void TuicReplyReader::end() {
  if (state_ != State::need_more) return;
  state_ = State::failed;
  error_ = Error{"TUICBackend", 4, "Connection closed before TUIC response"};
}

}  // namespace vc::alt
