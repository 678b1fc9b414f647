// Frames one direction of an HTTP/1 connection as its bytes stream past,
// for relays that pass messages on unchanged: each head is held until it is
// whole and checked by the strict head reader, then handed out at once;
// body bytes are handed out as they come, counted against Content-Length or
// read through the chunk scanner, so the relay always knows where a message
// ends and where the next head begins. Whatever two parsers could read two
// ways (see head.h), a malformed chunk, an over-long head or a malformed
// start line refuses the stream for good: nothing after it may go on.
//
// A response's body depends on the request it answers (HEAD, CONNECT), so
// the response side is told each request's method in order. A 101 or a 2xx
// to CONNECT turns the response side into an opaque stream; the relay turns
// the request side opaque too (switch_to_raw). Pure: no I/O.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <string>
#include <string_view>

#include "http1_codec/chunk.h"
#include "http1_codec/head.h"

namespace vc::http1 {

class StreamFramer {
 public:
  enum class Kind {
    kMore,     // all input was taken; nothing to pass on yet
    kHead,     // a whole, checked head (held by the framer until the next call)
    kBody,     // body bytes as they came (a view of the input)
    kRefused,  // the stream cannot go on: `reason`
  };
  struct Span {
    Kind kind = Kind::kMore;
    std::string_view bytes;
    bool message_end = false;  // these bytes end a message
    const char* reason = "";
  };

  // Requests waiting for their answers on the response side, at most.
  static constexpr size_t kMaxWaiting = 1024;

  explicit StreamFramer(bool response, size_t max_head = kMaxHeadBytes) : response_(response), max_head_(max_head) {}

  // The next span from the front of `in`, which is advanced past the bytes
  // it took. Call again while `in` is not empty.
  Span next(std::string_view& in);

  // Response side: the next request, in order, was made with `method`.
  // False (nothing noted) when kMaxWaiting requests already wait.
  bool answer_to(std::string_view method);
  // Everything from now on passes unframed (a switched protocol, a tunnel).
  void switch_to_raw();

  // The head of the last kHead span, while its bytes are valid.
  const Head& head() const { return head_; }
  int status() const { return status_; }  // responses
  std::string_view method() const { return method_; }  // requests
  bool raw() const { return state_ == State::kRaw; }
  // Between messages with nothing held: a different reader may take over.
  bool at_boundary() const { return state_ == State::kHead && (held_.empty() || emitted_); }
  // The start of a head is held: a stream ending now ends inside a head.
  bool holds_partial_head() const { return state_ == State::kHead && !held_.empty() && !emitted_; }

 private:
  enum class State { kHead, kLength, kChunked, kRaw, kRefused };
  enum class Asked : uint8_t { kOther, kHead, kConnect };

  Span take_head(std::string_view& in);
  Span refuse(const char* reason);
  // Where the body after the checked head `head_` ends; false when refused.
  bool frame_body(Span& span);

  bool response_;
  size_t max_head_;
  State state_ = State::kHead;
  const char* reason_ = "";
  std::string held_;  // the head so far (up to its blank line once whole)
  size_t scanned_ = 0;
  bool emitted_ = false;  // held_ was handed out: clear it at the next call
  Head head_;
  int status_ = 0;
  std::string_view method_;
  uint64_t left_ = 0;
  ChunkScanner chunks_;
  std::deque<Asked> waiting_;
};

}  // namespace vc::http1
