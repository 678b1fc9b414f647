// HTTP/1.1 message pieces for intercepted traffic, without I/O: header
// lookups, body framing, the request and status lines, chunked bodies.
// Every function takes untrusted bytes and bounds what it reads.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <string_view>

#include "http1_codec/head.h"

namespace vc::mitm::http {

// Body framing of a message.
inline constexpr int64_t kChunked = -2;
inline constexpr int64_t kUntilClose = -1;

// The value of the first header line `name` (any case) at the start of the
// text or right after a line feed, followed at once by ":"; leading spaces and
// tabs skipped, up to CR or LF, at most `capacity - 1` bytes. nullopt when
// absent; an empty value is present.
std::optional<std::string> header_value(std::string_view head, std::string_view name, size_t capacity = 1024);

// What the relay counts for a body framed so: -2 chunked, the length, 0
// for none, -1 until the peer closes.
int64_t body_left(const vc::http1::Framing& framing);

// body_left of a whole head (up to its blank line) as the strict HTTP/1 head
// reader frames it: 0 for requests without a length and for bodiless
// responses (1xx, 204, 304), -1 for other responses without one; 0 for a
// head the reader refuses.
int64_t body_length(std::string_view head, bool is_response, int status);

// True when the header frames its body two ways: Content-Length together with
// Transfer-Encoding, or Content-Length lines that differ (also a head the
// strict reader refuses). Such a message is relayed as it came and never
// rebuilt.
bool framed_ambiguously(std::string_view head);

struct RequestLine {
  std::string method;  // at most 15 characters
  std::string target;  // at most 1023 characters
};
RequestLine request_line(std::string_view head);

// The decimal digits after the first token and the spaces that follow it (0 when none).
int status_code(std::string_view head);

// Whether the text may stand as a header name or method (the shared HTTP/1
// head codec's token rule).
bool is_token(std::string_view text);
// Whether header text may go on the wire: no CR, LF or NUL.
bool is_clean_value(std::string_view text);
// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool is_utf8(std::string_view bytes);

// Where a header line's value stands in `text`: from `from` on, past the
// spaces and tabs there, up to CR, LF or `stop`.
struct ValueSpan {
  size_t start = 0;
  size_t end = 0;
};
ValueSpan value_span(std::string_view text, size_t from, size_t stop);

// One header line of a header block (after the start line, up to the empty
// line): offsets of the line, the next line and the value's span.
struct LineSpan {
  size_t start = 0;
  size_t next = 0;
  size_t value_start = 0;
  size_t value_end = 0;
};
std::optional<LineSpan> find_header_line(std::string_view head, std::string_view name, size_t from = 0);

// The header text with the values of Authorization, Proxy-Authorization,
// Cookie and Set-Cookie replaced by "•••• (n bytes)".
std::string mask_secrets(std::string_view head);

// A message whose body is rebuilt (a chunked body held whole, a script's
// body) is framed again by its length: the header lines of `head` after its
// start line, up to the empty line, without Content-Length and
// Transfer-Encoding, are appended to `out`, which ends_with_length then
// closes with the one Content-Length line and the empty line.
void append_unframed_fields(std::string& out, std::string_view head);
void end_with_length(std::string& out, size_t body_length);

enum class ChunkedResult { kIncomplete, kComplete, kMalformed };
struct ChunkedBody {
  ChunkedResult result = ChunkedResult::kIncomplete;
  std::string decoded;
  size_t consumed = 0;  // bytes of the chunked encoding, trailers included (when complete)
};
// Decodes a chunked body held whole so far; chunk sizes above `max_chunk` are malformed.
ChunkedBody decode_chunked(const uint8_t* body, size_t length, size_t max_chunk);

}  // namespace vc::mitm::http
