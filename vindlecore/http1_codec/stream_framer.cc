#include "http1_codec/stream_framer.h"

#include <algorithm>

namespace vc::http1 {
bool StreamFramer::answer_to(std::string_view method) {
  if (waiting_.size() >= kMaxWaiting) return false;
  waiting_.push_back(method == "HEAD" ? Asked::kHead : method == "CONNECT" ? Asked::kConnect : Asked::kOther);
  return true;
}

void StreamFramer::switch_to_raw() {
  if (state_ != State::kRefused) state_ = State::kRaw;
}

StreamFramer::Span StreamFramer::refuse(const char* reason) {
  state_ = State::kRefused;
  reason_ = reason;
  held_.clear();
  head_ = Head{};
  Span span;
  span.kind = Kind::kRefused;
  span.reason = reason;
  return span;
}

StreamFramer::Span StreamFramer::next(std::string_view& in) {
  if (emitted_) {
    held_.clear();
    scanned_ = 0;
    emitted_ = false;
  }
  Span span;
  switch (state_) {
    case State::kRefused:
      span.kind = Kind::kRefused;
      span.reason = reason_;
      return span;
    case State::kHead:
      return take_head(in);
    case State::kRaw:
      span.kind = Kind::kBody;
      if (!held_.empty()) {  // bytes held as a head when the stream was switched
        span.bytes = held_;
        emitted_ = true;
        return span;
      }
      span.bytes = in;
      in = {};
      return span;
    case State::kLength: {
      size_t take = static_cast<size_t>(std::min<uint64_t>(left_, in.size()));
      span.kind = Kind::kBody;
      span.bytes = in.substr(0, take);
      in.remove_prefix(take);
      left_ -= take;
      if (left_ == 0) {
        span.message_end = true;
        state_ = State::kHead;
      }
      return span;
    }
    case State::kChunked: {
      if (in.empty()) return span;
      size_t used = 0;
      ChunkScanner::Result r = chunks_.scan(reinterpret_cast<const uint8_t*>(in.data()), in.size(), used);
      if (r == ChunkScanner::Result::kMalformed) return refuse("malformed chunked body");
      span.kind = Kind::kBody;
      span.bytes = in.substr(0, used);
      in.remove_prefix(used);
      if (r == ChunkScanner::Result::kDone) {
        span.message_end = true;
        chunks_ = ChunkScanner{};
        state_ = State::kHead;
      }
      return span;
    }
  }
  return span;
}

StreamFramer::Span StreamFramer::take_head(std::string_view& in) {
  Span span;
  if (in.empty()) return span;
  if (!response_) {
    // Empty lines before a request line (a client's stray CR LF after a
    // body) are dropped, as RFC 9112 section 2.2 lets a server do: they
    // belong to no message, and an origin might read them as a bad request.
    if (held_ == "\r" && in[0] == '\n') {
      held_.clear();
      scanned_ = 0;
      in.remove_prefix(1);
    }
    while (held_.empty() && in.size() >= 2 && in[0] == '\r' && in[1] == '\n') in.remove_prefix(2);
    if (in.empty()) return span;
  }
  const size_t start = held_.size();
  const size_t take = std::min(in.size(), max_head_ - std::min(max_head_, start));
  held_.append(in.data(), take);
  size_t end = 0;
  for (size_t i = scanned_; i < held_.size(); ++i) {
    if (held_[i] != '\n') continue;
    if (i == 0 || held_[i - 1] != '\r') return refuse("bare LF line end");
    if (i >= 3 && held_[i - 2] == '\n') {
      end = i + 1;
      break;
    }
  }
  if (end == 0) {
    scanned_ = held_.size();
    in.remove_prefix(take);
    if (held_.size() >= max_head_) return refuse("head over the size limit");
    return span;
  }
  in.remove_prefix(end - start);
  held_.resize(end);
  head_ = read_head(held_, max_head_);
  if (head_.status != HeadStatus::kOk) return refuse(head_.reason);
  span.kind = Kind::kHead;
  span.bytes = held_;
  emitted_ = true;
  if (!frame_body(span)) return refuse(span.reason);
  return span;
}

bool StreamFramer::frame_body(Span& span) {
  Framing framing;
  const char* reason = "";
  auto fail = [&](const char* why) {
    span.reason = why;
    return false;
  };
  if (!response_) {
    RequestLine line;
    if (!parse_request_line(head_.start_line, line)) return fail("malformed request line");
    method_ = line.method;
    if (!request_fields_ok(head_.fields, &reason)) return fail(reason);
    if (!body_framing(head_.fields, false, framing, &reason)) return fail(reason);
  } else {
    StatusLine line;
    if (!parse_status_line(head_.start_line, line)) return fail("malformed status line");
    status_ = line.code;
    if (!body_framing(head_.fields, true, framing, &reason)) return fail(reason);
    if (status_ < 200 && status_ != 101) {  // an interim answer: the final one follows
      span.message_end = true;
      return true;
    }
    Asked asked = Asked::kOther;
    if (!waiting_.empty()) {
      asked = waiting_.front();
      waiting_.pop_front();
    }
    if (status_ == 101 || (asked == Asked::kConnect && status_ < 300)) {
      span.message_end = true;
      state_ = State::kRaw;
      return true;
    }
    framing = response_framing(framing, status_, asked == Asked::kHead);
  }
  switch (framing.kind) {
    case BodyKind::kNone: span.message_end = true; break;
    case BodyKind::kLength:
      left_ = framing.length;
      state_ = State::kLength;
      break;
    case BodyKind::kChunked: state_ = State::kChunked; break;
    case BodyKind::kUntilClose: state_ = State::kRaw; break;
  }
  return true;
}

}  // namespace vc::http1
