// The server name at the start of a TLS connection, read from the first
// record's ClientHello without consuming anything: the one peek of
// interception that has only the client's bytes to go by. Pure: no I/O. The peek never looks past
// the first record: at most 5 + 16,384 bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vc::mitm {

inline constexpr std::size_t kMaxFirstRecord = 5 + 16384;

// The name of the first host_name entry of the server_name extension, exactly
// as sent, or none; reads only the given bytes.
std::optional<std::string> extract_server_name(std::span<const std::uint8_t> bytes);

enum class PeekState {
  need_more,  // the first record is not complete yet
  found,      // `name` holds a valid host name
  refused,    // not a TLS handshake, no usable name in the whole first record
};

struct PeekResult {
  PeekState state = PeekState::need_more;
  std::string name;
  std::string reason;
};

// What the bytes received so far say: a name as soon as one can be read,
// more wanted while the first record (as its header declares, at most 16,384
// bytes) is incomplete, else refused.
PeekResult peek_server_name(std::span<const std::uint8_t> bytes);

// A DNS host name: LDH labels of 1..63 bytes, at most 253 bytes, an optional
// final dot, not an address literal.
bool is_valid_host_name(std::string_view name);

}  // namespace vc::mitm
