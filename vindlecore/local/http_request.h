// Pure pieces of the local proxy's HTTP side: the request head reader and
// rewriter, and the body framing tracker that finds where a request ends.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

namespace vc::localproxy {

struct RequestHead {
  std::string method;
  std::string url;
  bool connect = false;
  std::string host;  // without brackets
  uint16_t port = 0;
  std::string path;  // plain requests
  int64_t content_length = -1;
  bool chunked = false;
};

// Parses the head (everything before the blank line). False when malformed.
bool parse_request_head(std::string_view head, RequestHead& out);

// The request line and headers sent upstream for a plain request: the path
// form of the URL, proxy-only headers dropped, "Connection: close".
std::string rewrite_plain_request(std::string_view head, const RequestHead& req);

// Splits a "host:port" authority; "[v6]:port" loses its brackets. The port
// is default_port when absent or outside 1..65535.
void split_authority(std::string_view authority, uint16_t default_port, std::string& host, uint16_t& port);

// Follows the body of one request (none, Content-Length, or chunked).
class BodyTracker {
 public:
  void reset(int64_t content_length, bool chunked);
  // How many of the n bytes belong to the body; the rest follow the request.
  size_t consume(const uint8_t* data, size_t n);
  bool done() const { return state_ == State::kDone; }
  bool failed() const { return state_ == State::kError; }

 private:
  enum class State { kLength, kSize, kSizeExt, kSizeLf, kData, kDataCr, kDataLf, kTrailerStart, kTrailerLine,
                     kTrailerLf, kFinalLf, kDone, kError };
  State state_ = State::kDone;
  uint64_t remaining_ = 0;
  int size_digits_ = 0;
};

}  // namespace vc::localproxy
