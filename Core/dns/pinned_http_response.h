#pragma once

// Reads one HTTP/1.x response from the bytes received so far on a keep-alive
// connection. Pure: the transport calls it again after every read.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace vindle::dns {

struct ParsedResponse {
  enum class State { incomplete, malformed, complete };
  State state = State::incomplete;
  int status = 0;
  std::map<std::string, std::string> headers;  // names as received; a later line replaces an earlier one
  std::vector<std::uint8_t> body;
  bool keepAlive = false;
  // Bytes after the end of this response (a peer that sent more than one
  // answer): such a connection is out of step and is never reused.
  bool trailingBytes = false;
};

// `closed`: the peer has ended the connection, so what is missing never comes.
ParsedResponse parseResponse(std::span<const std::uint8_t> buffer, bool closed);

}  // namespace vindle::dns
