// The one reader of HTTP/1 message heads: the engine's relay and the
// interception server read intercepted traffic with it, the client layers
// (CONNECT, WebSocket upgrade) read their peers' answers. It finds the head, splits
// its lines and says how the body is framed, refusing every form that lets
// two parties disagree on where a message ends (RFC 9112 sections 2.2 and
// 6.3): bare CR or LF line ends, NUL bytes, folded lines, header names that
// are not tokens, more than one Content-Length, Content-Length with
// Transfer-Encoding, a length that is not all digits, a last coding other
// than chunked, and in requests more than one Host. A refused message gets a 400 (requests) and the connection
// closes. Pure: no I/O, no state.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vc::http1 {

// RFC 9110 token characters (header names, methods).
bool is_token(std::string_view text);
// Holds no CR, LF or NUL: a value that cannot end its line or split a head
// when it is written into one.
bool is_clean_value(std::string_view text);
// Fields whose values are credentials (Authorization, Proxy-Authorization,
// Cookie, Set-Cookie; any case): captured heads show them masked.
bool is_credential_field(std::string_view name);
// What a captured head shows for a credential value of `length` bytes:
// "\u2022\u2022\u2022\u2022 (n bytes)".
std::string masked_credential(size_t length);

// The largest head read; a longer one is refused.
inline constexpr size_t kMaxHeadBytes = 64 * 1024;

struct Field {
  std::string_view name;
  std::string_view value;  // without surrounding spaces and tabs
};

enum class HeadStatus {
  kOk,
  kIncomplete,  // no blank line yet, and nothing seen so far is wrong
  kRefused,     // malformed or ambiguous: the connection must not go on
};

struct Head {
  HeadStatus status = HeadStatus::kIncomplete;
  size_t size = 0;  // bytes up to and including the blank line
  std::string_view start_line;
  std::vector<Field> fields;
  const char* reason = "";  // why it was refused
};

// Reads the head at the start of `bytes` (views point into it). A bare LF
// is refused as soon as it is seen, before the head is complete.
Head read_head(std::string_view bytes, size_t max_head = kMaxHeadBytes);

// What a head's framing lines say, read once: the only place the names
// Content-Length and Transfer-Encoding are read. Callers with their own
// policy (a local server that takes one length at its word, a relay that
// refuses what two parties could read two ways) decide from these counts;
// body_framing below is the strict policy.
struct FramingFields {
  int length_lines = 0;          // Content-Length lines
  bool length_is_number = false;  // the first one's value is all digits (at most 18)
  uint64_t length = 0;            // that value, when it is a number
  bool lengths_differ = false;    // two Content-Length lines hold different values
  int coding_lines = 0;           // Transfer-Encoding lines
  bool chunked_last = false;      // the last coding named (on the last line) is chunked
};
FramingFields framing_fields(const std::vector<Field>& fields);

// Whether a field frames the body (Content-Length, Transfer-Encoding, any
// case): a message whose body is rebuilt drops these and frames it anew.
bool is_framing_field(std::string_view name);

// The head text `head` (up to and including its blank line) with the value
// of its first Content-Length line set to `length`; false (and `head`
// unchanged) when the strict reader refuses the head or it has no such line.
bool set_content_length(std::string& head, uint64_t length);

// The body length a recorded header block declares: its lines as a capture
// keeps them (a start line or not, the last line end or not), the one
// Content-Length when it is all digits; none otherwise and for a block the
// strict reader refuses.
std::optional<uint64_t> declared_length(std::string_view block);

enum class BodyKind { kNone, kLength, kChunked, kUntilClose };

struct Framing {
  BodyKind kind = BodyKind::kNone;
  uint64_t length = 0;  // kLength
};

// How the body after a head with these fields ends; false with `reason`
// set when the head frames it ambiguously. Without Content-Length or
// Transfer-Encoding the body is empty, or runs until the peer closes when
// `until_close_default` (responses).
bool body_framing(const std::vector<Field>& fields, bool until_close_default, Framing& out, const char** reason);

// How a response's body ends, given its status and the request it answers
// (RFC 9112 section 6.3): none for interim answers (1xx), 204, 304 and
// answers to HEAD, otherwise (also for a status outside 100..999, which a
// lenient reader may have let through) as its fields frame it. A 101 and a 2xx to
// CONNECT end HTTP on the connection: the caller turns it opaque.
Framing response_framing(const Framing& fields_framing, int status, bool answers_head);

// Both together: the status of read_head, turned into kRefused when the
// framing is ambiguous.
struct Message {
  Head head;
  Framing framing;
};
Message read_message_head(std::string_view bytes, bool until_close_default, size_t max_head = kMaxHeadBytes);

// What a request's head must hold besides its framing (RFC 9112 section
// 3.2): at most one Host line, whose value is clean, since the origin and a
// relay could each take a different one. False with `reason` set otherwise.
bool request_fields_ok(const std::vector<Field>& fields, const char** reason);
// read_message_head for a request: its framing and the request checks.
Message read_request_head(std::string_view bytes, size_t max_head = kMaxHeadBytes);

// A response's first line, "HTTP/<d>.<d> <three digits>[ <reason>]".
struct StatusLine {
  int major = 0;  // HTTP/major.minor
  int minor = 0;
  int code = 0;  // 100..999
  std::string_view reason;
};
// False when the line has any other shape (no version, a code that is not
// three digits or starts with 0, no space between the code and a reason).
bool parse_status_line(std::string_view line, StatusLine& out);

// A request's first line, "<method> <target> HTTP/<d>.<d>".
struct RequestLine {
  std::string_view method;
  std::string_view target;
  int major = 0;
  int minor = 0;
};
// False when the method is not a token, the target is empty or holds other
// than visible ASCII, or the version is missing.
bool parse_request_line(std::string_view line, RequestLine& out);

// The first field called `name`, in any case; null when there is none.
const Field* find_field(const std::vector<Field>& fields, std::string_view name);
// Whether some field called `name` lists `token` among its comma-separated
// values, both in any case ("Connection: keep-alive, Upgrade").
bool has_token(const std::vector<Field>& fields, std::string_view name, std::string_view token);

}  // namespace vc::http1
