// The HTTP/3 CONNECT exchange that opens every request stream of the
// Hysteria 2 backend, as bytes: the request (one HEADERS frame whose QPACK
// field section uses the static table only, no Huffman coding: :method
// CONNECT, :authority "host:port" and the password in "hysteria-auth") and
// the reader of the answer, which must carry :status 200. After the answer
// the stream carries the flow's bytes raw; bytes the server sent after the
// HEADERS frame are handed on, not dropped. No I/O here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "alt_types.h"

namespace vc::alt::h3 {

// QUIC variable-length integer (RFC 9000 16): 1, 2 or 4 bytes (values below
// 2^30).
void append_varint(std::uint64_t value, Bytes& out);
// QPACK prefix integer (RFC 7541 5.1) with an N-bit prefix; the first byte's
// bits above the prefix are zero (callers OR in their flags).
void append_prefixed_integer(std::uint64_t value, int prefix_bits, Bytes& out);

// (value, length) or nothing when the bytes end before the integer does.
std::optional<std::pair<std::uint64_t, std::size_t>> read_varint(std::span<const std::uint8_t> in, std::size_t at);
// Nothing also for a value that does not fit 62 bits.
std::optional<std::pair<std::uint64_t, std::size_t>> read_prefixed_integer(std::span<const std::uint8_t> in,
                                                                           std::size_t at, int prefix_bits);

struct ConnectRequest {
  Bytes frame;
  // Bytes of the frame before the first byte of the password's value: the
  // most a log line may show.
  std::size_t loggable = 0;
};
ConnectRequest build_connect(const std::string& host, std::uint16_t port, const std::string& auth);

// The frame's first bytes as hex text for the log: at most 32, never a byte
// of the password.
std::string loggable_hex(const ConnectRequest& request);

// The :status of a HEADERS frame's field section: 0 when none is named, an
// error (code -2) for a section shorter than 2 bytes or one that cannot be
// read.
struct StatusResult {
  std::optional<Error> error;
  std::uint64_t status = 0;
};
StatusResult parse_status(std::span<const std::uint8_t> field_section);

// Reads the answer as it arrives in pieces of any size: frames of other
// types before the HEADERS frame are skipped; a HEADERS frame may be split
// across pieces.
class ConnectAnswerReader {
 public:
  // The largest HEADERS frame waited for.
  static constexpr std::size_t kMaxHeaders = 16384;

  enum class State { need_more, accepted, refused };
  // accepted: surplus holds the bytes after the HEADERS frame (flow bytes).
  // refused: error holds the reason (domain "Hysteria2"; code the status,
  // or -2 for an answer that cannot be read).
  State feed(std::span<const std::uint8_t> bytes);
  const std::optional<Error>& error() const { return error_; }
  Bytes take_surplus() { return std::move(surplus_); }
  // Frames of other types skipped so far.
  std::size_t skipped_frames() const { return skipped_; }

 private:
  State refuse(int code, std::string text);

  Bytes buffer_;
  Bytes surplus_;
  std::optional<Error> error_;
  std::size_t skip_ = 0;  // bytes of a skipped frame still to come
  std::size_t skipped_ = 0;
  State state_ = State::need_more;
};

}  // namespace vc::alt::h3
