// HTTP/1.x message heads as the interception server reads and writes them.
// A head is the start line and the header lines up to the blank line; the
// header list keeps every line as written (name case, order, duplicates).
// Parsing refuses the forms that let two parties disagree on where a message
// ends (RFC 9112 section 6.3), so that what is forwarded is never read in two
// ways. Pure: no I/O, no state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vindle::interception {

using Bytes = std::vector<std::uint8_t>;

// The largest head read; a longer one is refused.
inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};
using HeaderList = std::vector<Header>;

struct HttpRequest {
  std::string method;
  std::string url;
  std::string version;
  HeaderList headers;
  Bytes body;
  bool operator==(const HttpRequest&) const = default;
};

struct HttpResponse {
  std::string version;
  int status_code = 0;  // exactly three digits on the wire
  std::string status_message;
  HeaderList headers;
  Bytes body;
  bool operator==(const HttpResponse&) const = default;
};

// How the body after a head ends.
enum class BodyKind { none, length, chunked, until_close };

struct Framing {
  BodyKind kind = BodyKind::none;
  std::uint64_t length = 0;  // for BodyKind::length
};

enum class ParseStatus {
  ok,
  incomplete,  // no blank line yet (and the head is still under the cap)
  refused,     // malformed or ambiguous: the connection must not go on
};

template <typename Message>
struct Parsed {
  ParseStatus status = ParseStatus::incomplete;
  Message message;            // head fields; body = the bytes after the head
  std::size_t head_size = 0;  // bytes up to and including the blank line
  Framing framing;
  std::string reason;  // why it was refused
};

// Reads the head at the start of `bytes`; the message's body is every byte
// after the blank line (framing says how many of them belong to it).
Parsed<HttpRequest> parse_request(std::span<const std::uint8_t> bytes);
// `request_method` is the method of the request this answers (HEAD answers
// carry no body) when known.
Parsed<HttpResponse> parse_response(std::span<const std::uint8_t> bytes, std::string_view request_method = {});

// The message as bytes: start line, header lines as "name: value", blank
// line, body. Nothing is added or recomputed.
Bytes serialize(const HttpRequest& request);
Bytes serialize(const HttpResponse& response);
std::string serialize_head(const HttpRequest& request);
std::string serialize_head(const HttpResponse& response);

// RFC 9110 token characters (field names, methods).
bool is_token(std::string_view text);
// A value that can be written in a header line: no CR, LF or NUL.
bool is_safe_value(std::string_view text);
bool is_utf8(std::span<const std::uint8_t> bytes);

// Sets every Content-Length line to `length`. None is added unless
// `add_when_missing` asks for it and the body is not empty (a script's new
// body on a message that had none).
void set_content_length(HeaderList& headers, std::uint64_t length, bool add_when_missing = false);

// The header lines joined with line feeds, for logs: the values of
// Authorization, Proxy-Authorization, Cookie and Set-Cookie become
// "\u2022\u2022\u2022\u2022 (n bytes)".
std::string masked_header_text(const HeaderList& headers);

}  // namespace vindle::interception
