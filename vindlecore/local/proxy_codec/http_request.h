// Pure pieces of the local proxies' HTTP side, shared by the engine's
// listener and the helper's: the request head reader and rewriter, and the
// body framing tracker that finds where a request ends. No I/O.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

#include "http1_codec/chunk.h"

namespace vc::localproxy {

// Why a head that names its target still may not be forwarded as a plain
// request (each is a way to make two parsers disagree on where it ends).
enum class HeadProblem {
  kNone,
  kNulByte,           // a NUL anywhere in the head
  kBareCr,            // a CR not followed by LF
  kLengthAndChunked,  // Content-Length together with Transfer-Encoding
  kConflictingLength,  // several Content-Length values that differ, or one that is not a number
  kMalformedField,     // a folded line, a line without a colon, a name that is not a token
  kDuplicateHost,      // more than one Host line
  kUnknownCoding,      // Transfer-Encoding whose last coding is not chunked: no end can be found
};

struct RequestHead {
  std::string method;
  std::string url;
  bool connect = false;
  std::string host;  // without brackets
  uint16_t port = 0;
  bool port_given = false;  // the authority carried a valid port of its own
  std::string authority;    // plain requests: host[:port] as written in the URL
  std::string path;         // plain requests
  int64_t content_length = -1;
  bool chunked = false;
  bool transfer_encoding = false;
  HeadProblem problem = HeadProblem::kNone;
};

// Parses the head (everything before the blank line). False when it names no
// target; a head that does may still carry a problem (RequestHead::problem).
bool parse_request_head(std::string_view head, RequestHead& out);

// The request line and headers sent upstream for a plain request: the path
// form of the URL, proxy-only headers dropped, Host taken from the URL (any
// Host line the client sent is replaced), "Connection: close".
std::string rewrite_plain_request(std::string_view head, const RequestHead& req);

// Splits a "host:port" authority; "[v6]:port" loses its brackets. The port
// is default_port when absent or outside 1..65535 (an optional sign is
// accepted); the result tells whether the authority carried a valid port.
bool split_authority(std::string_view authority, uint16_t default_port, std::string& host, uint16_t& port);

// Follows the body of one request (none, Content-Length, or chunked, read by
// the shared strict chunk reader).
class BodyTracker {
 public:
  void reset(int64_t content_length, bool chunked);
  // How many of the n bytes belong to the body; the rest follow the request.
  size_t consume(const uint8_t* data, size_t n);
  bool done() const { return state_ == State::kDone; }
  bool failed() const { return state_ == State::kError; }

 private:
  enum class State { kLength, kChunked, kDone, kError };
  State state_ = State::kDone;
  uint64_t remaining_ = 0;
  vc::http1::ChunkScanner chunks_;
};

}  // namespace vc::localproxy
