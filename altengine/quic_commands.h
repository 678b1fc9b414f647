// The first bytes of the QUIC backends' streams, with no I/O: the Hysteria 1
// handshake text, the two TUIC commands and the reader of the TUIC reply,
// and the TLS server name both backends give their QUIC connection.
//
// Hosts and secrets are written into the protocol as they are; one holding
// CR, LF or NUL would change what the server reads, so it is refused: a
// host fails its flow, a secret fails the backend's start.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "alt_types.h"

namespace vc::alt {

// True when text holds no CR, LF or NUL.
bool safe_protocol_text(const std::string& text);

// The TLS server name for a server address: the address itself, or nothing
// for an IPv4 or IPv6 literal (an address is never a server name).
std::optional<std::string> quic_server_name(const std::string& server_address);

// auth LF host ":" port LF; nothing for an unsafe host.
std::optional<Bytes> hysteria1_handshake(const std::string& auth, const std::string& host, std::uint16_t port);

// The 16 bytes of a textual UUID; nothing when it is not one.
std::optional<std::array<std::uint8_t, 16>> tuic_user_id(const std::string& uuid);
// 05 00, the user id, one length byte and the password's first bytes (at
// most 255).
Bytes tuic_auth_command(const std::array<std::uint8_t, 16>& user_id, const std::string& password);
// 05 01, the address (01 and 4 bytes, 04 and 16 bytes, or 03, a length byte
// and at most 255 bytes of name) and the port; nothing for an unsafe host.
std::optional<Bytes> tuic_connect_command(const std::string& host, std::uint16_t port);

// Reads the two-byte reply 05 00 that answers each TUIC command. The caller
// asks the stream for at most wanted() bytes, so no flow byte is taken.
class TuicReplyReader {
 public:
  enum class Command { auth, connect };
  enum class State { need_more, passed, failed };

  explicit TuicReplyReader(Command command) : command_(command) {}
  std::size_t wanted() const { return 2 - have_; }
  // Takes at most wanted() bytes of in; returns how many it took.
  std::size_t feed(std::span<const std::uint8_t> in);
  // The stream ended.
  void end();
  State state() const { return state_; }
  // Domain "TUICBackend": code 2 "Invalid auth response", 3 "Invalid
  // connect response", 4 "Connection closed before TUIC response".
  const std::optional<Error>& error() const { return error_; }

 private:
  Command command_;
  std::uint8_t reply_[2] = {0, 0};
  std::size_t have_ = 0;
  State state_ = State::need_more;
  std::optional<Error> error_;
};

}  // namespace vc::alt
