#include "mitm/http_relay.h"

#include <cJSON.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <limits>

#include "common/log.h"
#include "http1_codec/head.h"
#include "mitm/http_message.h"
#include "mitm/local_answer.h"
#include "mitm/message_rewrite.h"
#include "mitm/script_hooks.h"
#include "route/router.h"

namespace vc::mitm {
namespace {

constexpr size_t kPiece = 16384;
constexpr size_t kHeadGiveUp = 65536;
constexpr size_t kHeadCopy = 8191;
constexpr size_t kRequestBodyCapture = 65536;
constexpr size_t kResponseBodyCapture = 262144;
constexpr int64_t kAfterNextMessage = -3;

// Credentials stay in captured heads only when the person chose so for the
// relay's engine.
std::string captured_head(const InterceptState& state, std::string_view head) {
  return state.reveal_credentials.load(std::memory_order_relaxed) ? std::string(head) : http::mask_secrets(head);
}

std::string_view view(const std::string& s, size_t n) { return std::string_view(s.data(), std::min(n, s.size())); }

// "https://" + host + target, or the target itself when it is absolute.
std::string url_of(std::string_view target, std::string_view host) {
  if (target.compare(0, 4, "http") == 0) return std::string(target);
  std::string url = "https://";
  url.append(host);
  url.append(!target.empty() && target[0] == '/' ? target : std::string_view("/"));
  return url;
}

}  // namespace

bool HttpRelay::Direction::grow(size_t n) {
  size_t need = data.size() + n;
  if (counted >= need) return true;
  size_t cap = counted != 0 ? counted : 8192;
  while (cap < need) cap *= 2;
  size_t more = cap - counted;
  if (cap > 65536 && limits->held() + more > static_cast<uint64_t>(limits->capture_budget())) return false;
  data.reserve(cap);
  limits->held_add(more);
  counted = cap;
  return true;
}

void HttpRelay::Direction::recount() {
  if (data.size() > counted) {
    limits->held_add(data.size() - counted);
    counted = data.size();
  }
}

void HttpRelay::Direction::release() {
  limits->held_sub(counted);
  counted = 0;
  std::string().swap(data);
  head_len = 0;
  send_off = 0;
}

struct HttpRelay::Capture {
  bool off = false;
  std::string req_head;
  bool req_seen = false;
  bool req_body_open = false;  // the captured request's body is still coming
  std::string method, target, host_hdr;
  std::string req_body;
  std::string resp_head;
  bool resp_seen = false;
  int status = 0;
  std::string resp_body;

  void reset() {
    req_head.clear();
    req_seen = false;
    req_body_open = false;
    method.clear();
    target.clear();
    host_hdr.clear();
    std::string().swap(req_body);
    resp_head.clear();
    resp_seen = false;
    status = 0;
    std::string().swap(resp_body);
  }
  void take_request(std::string_view head, const std::string& session_host) {
    http::RequestLine line = http::request_line(head);
    method = line.method;
    target = line.target;
    auto host = http::header_value(head, "Host", 256);
    host_hdr = host && !host->empty() ? *host : session_host;
    req_seen = true;
  }
};

HttpRelay::HttpRelay(std::string host, InterceptState& state)
    : host_(std::move(host)),
      state_(state),
      rules_(state.rules()),
      request_owner_(std::make_unique<Direction>()),
      response_owner_(std::make_unique<Direction>()),
      request_(*request_owner_),
      response_(*response_owner_),
      capture_(std::make_unique<Capture>()) {
  response_.is_response = true;
  request_.limits = response_.limits = &state_;
}

HttpRelay::~HttpRelay() {
  if (parked_) unpark_relay(state_, this);
  for (Direction* d : {&request_, &response_}) {
    if (d->script_id != 0) discard_script(state_, d->script_id);
    d->release();
  }
  if (capture_->resp_seen) report_exchange();
}

bool HttpRelay::scripts_active() const {
  return message_script_ != nullptr || (!rules_->scripts.empty() && state_.script_sink_set());
}

void HttpRelay::pump(Endpoint& client, Endpoint& origin) {
  if (failed_ || answered_) return;
  rules_ = state_.rules();
  // The mode changes only between messages: a head half read by one mode is
  // never finished by the other.
  bool rules = scripts_active() || !rules_->header_rules.empty() || !rules_->body_rules.empty();
  bool parsing = (rules && up_.at_boundary() && down_.at_boundary()) || !request_.idle() || !response_.idle();
  if (!parsing) {
    fast_relay(client, origin);
    return;
  }
  process(request_, client, origin, client);
  if (!failed_ && !answered_ && request_.state != DirState::kParked) process(response_, origin, client, client);
}

// ---- fast relay ------------------------------------------------------------

// One direction of the fast relay: pieces from `from` framed and written to
// `to`, each span handed to `seen` first (false from it stops the direction).
template <class Seen>
void HttpRelay::fast_direction(Piece& p, Endpoint& from, Endpoint& to, bool& ended, Seen seen) {
  auto read = [&](uint8_t* buffer, size_t room) -> ssize_t {
    if (ended) return RelayDirection::kSourceEnded;
    ssize_t n = from.read(buffer, room);
    if (n == Endpoint::kEndClean) {
      ended = true;
      // A torn head never goes on, so that no reader may take it whole.
      if (p.framer.holds_partial_head()) {
        Span torn;
        torn.kind = vc::http1::StreamFramer::Kind::kRefused;
        torn.reason = "the stream ended inside a head";
        (void)seen(torn);
      }
      return RelayDirection::kSourceEnded;
    }
    if (n < 0) {
      fail();
      return RelayDirection::kSourceFailed;
    }
    return n;
  };
  auto write = [&](const uint8_t* bytes, size_t n) { return frame_and_write(p, to, bytes, n, seen); };
  // Reads until the source has nothing or the sink takes no more.
  if (p.relay.pump(read, write, std::numeric_limits<int>::max()) == RelayDirection::State::kFailed && !answered_)
    fail();  // also when no buffer could be made
}

template <class Seen>
ssize_t HttpRelay::frame_and_write(Piece& p, Endpoint& to, const uint8_t* bytes, size_t n, Seen& seen) {
  // The pump offers again what it holds: bytes framed before and passed on
  // as they came start there.
  if (p.out_is_input) p.out = std::string_view(reinterpret_cast<const char*>(bytes), p.out.size());
  size_t taken = 0;
  for (;;) {
    while (!p.out.empty()) {
      ssize_t w = to.write(reinterpret_cast<const uint8_t*>(p.out.data()), p.out.size());
      if (w == 0) return static_cast<ssize_t>(taken);
      if (w < 0) {
        fail();
        return -1;
      }
      p.out.remove_prefix(static_cast<size_t>(w));
      if (p.out_is_input) {
        taken += static_cast<size_t>(w);
        p.framed -= static_cast<size_t>(w);
      }
    }
    // Framed bytes whose form went on in full leave with it; while some of
    // it waits, the pump holds at least one of them, so it waits on the sink.
    taken += p.framed;
    p.framed = 0;
    p.out_is_input = false;
    if (taken == n) return static_cast<ssize_t>(taken);
    std::string_view in(reinterpret_cast<const char*>(bytes) + taken, n - taken);
    const char* start = in.data();
    Span span = p.framer.next(in);
    size_t consumed = n - taken - in.size();
    p.out = span.bytes;
    if (!seen(span)) {
      p.out = {};
      return -1;
    }
    p.framed = consumed;
    p.out_is_input = p.out.data() == start && p.out.size() == consumed && consumed > 0;
  }
}

void HttpRelay::fast_relay(Endpoint& client, Endpoint& origin) {
  fast_direction(up_, client, origin, client_ended_, [&](const Span& span) {
    if (span.kind == vc::http1::StreamFramer::Kind::kRefused) {
      fast_refuse(false, client, span.reason);
      return false;
    }
    capture_request(span);
    if (span.kind != vc::http1::StreamFramer::Kind::kHead) return true;
    if (!down_.framer.answer_to(up_.framer.method())) {
      fast_refuse(false, client, "too many requests waiting for answers");
      return false;
    }
    return !fast_url_check(client, span.bytes);
  });
  if (failed_ || answered_) return;
  fast_direction(down_, origin, client, closing_, [&](const Span& span) {
    if (span.kind == vc::http1::StreamFramer::Kind::kRefused) {
      fast_refuse(true, client, span.reason);
      return false;
    }
    // A switched protocol or a tunnel: the client's bytes are no longer HTTP.
    if (span.kind == vc::http1::StreamFramer::Kind::kHead && span.message_end && down_.framer.raw())
      up_.framer.switch_to_raw();
    capture_response(span);
    return true;
  });
}

// What the framer refused never goes on, and neither does anything after it.
void HttpRelay::fast_refuse(bool response, Endpoint& client, const char* reason) {
  vc_logf(3, "[MITM] %s: %s refused (%s) — closing", host_.c_str(), response ? "response" : "request", reason);
  if (response) return fail();
  // The client hears why, unless it is in the middle of a response.
  if (down_.at_boundary()) {
    static constexpr std::string_view kBadRequest =
        "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)client.write(reinterpret_cast<const uint8_t*>(kBadRequest.data()), kBadRequest.size());
  }
  answered_ = closing_ = true;
}

// A request head: the local answers, then the rewrite of its target. True
// when answered.
bool HttpRelay::fast_url_check(Endpoint& client, std::string_view head) {
  if (rules_->map_local.empty() && rules_->url_rewrites.empty() && !rules_->http_rules.any()) return false;
  size_t crlf = head.find("\r\n");
  size_t sp1 = head.find(' ');
  size_t sp2 = head.find(' ', sp1 + 1);  // the framer checked the request line
  std::string_view target = head.substr(sp1 + 1, sp2 - sp1 - 1);
  if (target.size() > 1023) return false;
  std::string url = url_of(target, host_);
  std::string ua;
  if (auto v = http::header_value(head.substr(crlf + 2), "User-Agent", 512)) ua = *v;
  LocalAnswer answer = local_answer(*rules_, url, ua, state_.map_local_dir());
  if (answer.answered) {
    if (!answer.response.empty())
      (void)client.write(reinterpret_cast<const uint8_t*>(answer.response.data()), answer.response.size());
    answered_ = closing_ = true;
    return true;
  }
  if (auto fresh = rewritten_target(*rules_, url)) {
    vc_logf(2, "[REWRITE] header %.*s -> %s", static_cast<int>(target.size()), target.data(), fresh->c_str());
    std::string rebuilt(head.substr(0, sp1 + 1));
    rebuilt += *fresh;
    rebuilt += head.substr(sp2);
    rewritten_head_ = std::move(rebuilt);
    up_.out = rewritten_head_;
  }
  return false;
}

// ---- fast-mode capture -----------------------------------------------------

// The first request not yet reported, its head and the start of its body.
void HttpRelay::capture_request(const Span& span) {
  Capture& c = *capture_;
  if (c.off || log_cb_ == nullptr) return;
  if (span.kind == vc::http1::StreamFramer::Kind::kHead) {
    c.req_body_open = false;
    if (c.req_seen) return;  // pipelined behind the one being captured
    if (span.bytes.size() > kHeadCopy) {
      c.off = true;
      return;
    }
    c.req_head.assign(span.bytes);
    c.take_request(c.req_head, host_);
    c.req_body_open = !span.message_end;
    return;
  }
  if (!c.req_body_open) return;
  if (c.req_body.size() < kRequestBodyCapture)
    c.req_body.append(span.bytes.substr(0, kRequestBodyCapture - c.req_body.size()));
  if (span.message_end) c.req_body_open = false;
}

// The final answer to the captured request, reported once its body ended
// or filled the capture (a body that runs until the end is reported when
// the relay goes).
void HttpRelay::capture_response(const Span& span) {
  Capture& c = *capture_;
  if (c.off || log_cb_ == nullptr || !c.req_seen) return;
  if (span.kind == vc::http1::StreamFramer::Kind::kHead) {
    int status = down_.framer.status();
    if (c.resp_seen || (status < 200 && status != 101)) return;
    if (span.bytes.size() > kHeadCopy) {
      c.off = true;
      return;
    }
    c.resp_head.assign(span.bytes);
    c.status = status;
    c.resp_seen = true;
    std::string().swap(c.resp_body);
    if (span.message_end) report_exchange();
    return;
  }
  if (!c.resp_seen) return;
  c.resp_body.append(span.bytes.substr(0, kResponseBodyCapture - std::min(kResponseBodyCapture, c.resp_body.size())));
  if (span.message_end || c.resp_body.size() >= kResponseBodyCapture) report_exchange();
}

void HttpRelay::report_exchange() {
  Capture& c = *capture_;
  if (!c.req_seen || !c.resp_seen) return;
  if (log_cb_ != nullptr) {
    std::string url = "https://" + c.host_hdr + (!c.target.empty() && c.target[0] == '/' ? c.target : "/");
    std::string req = captured_head(state_, view(c.req_head, kHeadCopy));
    std::string resp = captured_head(state_, view(c.resp_head, kHeadCopy));
    log_cb_(log_ud_, c.method.c_str(), c.host_hdr.c_str(), url.c_str(), c.status, req.c_str(), resp.c_str(),
            c.req_body.empty() ? nullptr : reinterpret_cast<const uint8_t*>(c.req_body.data()),
            static_cast<uint32_t>(c.req_body.size()),
            c.resp_body.empty() ? nullptr : reinterpret_cast<const uint8_t*>(c.resp_body.data()),
            static_cast<uint32_t>(c.resp_body.size()));
  }
  c.reset();
}

// The parsing mode's capture: headers only, reported at the response header.
void HttpRelay::capture_head(Direction& d, std::string_view head) {
  Capture& c = *capture_;
  if (c.off || log_cb_ == nullptr) return;
  if (!d.is_response) {
    if (c.req_seen) return;
    if (head.size() >= 8192) {
      c.off = true;
      return;
    }
    c.req_head.assign(head);
    c.take_request(head, host_);
    return;
  }
  if (!c.req_seen) return;
  if (head.size() >= 8192) {
    c.off = true;
    return;
  }
  c.resp_head.assign(head);
  c.status = http::status_code(head);
  c.resp_seen = true;
  std::string().swap(c.req_body);
  std::string().swap(c.resp_body);
  report_exchange();
}

// ---- parsing mode ----------------------------------------------------------

ssize_t HttpRelay::take(Direction& d, Endpoint& reader, uint8_t* buffer, size_t capacity) {
  if (!d.carry.empty()) {
    size_t n = std::min(capacity, d.carry.size());
    memcpy(buffer, d.carry.data(), n);
    d.carry.erase(0, n);
    return static_cast<ssize_t>(n);
  }
  ssize_t n = reader.read(buffer, capacity);
  if (n == Endpoint::kEndClean) {
    if (d.is_response) closing_ = true;
    else client_ended_ = true;
  }
  return n;
}

void HttpRelay::process(Direction& d, Endpoint& reader, Endpoint& writer, Endpoint& client) {
  if (!d.is_response && client_ended_ && d.carry.empty() && d.state == DirState::kHead && d.data.empty()) return;
  if (d.is_response && closing_ && d.carry.empty() && d.state == DirState::kHead && d.data.empty()) return;
  for (bool go = true; go && !failed_ && !answered_;) {
    if (d.refusal != nullptr) {
      refuse_message(d, client, d.refusal);
      d.refusal = nullptr;
      return;
    }
    switch (d.state) {
      case DirState::kHead: go = step_head(d, reader, client); break;
      case DirState::kCollect: go = step_collect(d, reader); break;
      case DirState::kCollectChunked: go = step_collect_chunked(d, reader); break;
      case DirState::kParked: go = false; break;
      case DirState::kSend: go = step_send(d, writer, client); break;
      case DirState::kBody:
      case DirState::kRaw: go = step_body(d, reader, writer); break;
    }
  }
}

bool HttpRelay::step_head(Direction& d, Endpoint& reader, Endpoint& client) {
  if (!d.grow(kPiece)) {
    vc_logf(3, "[MITM] %s: no room for a message header — closing", host_.c_str());
    fail();
    return false;
  }
  ssize_t n = take_piece(d, reader);
  if (n <= 0) {
    if (n == Endpoint::kEndFailed) fail();
    // A torn head never goes on, so that no reader may take it whole.
    if (n == Endpoint::kEndClean && !d.data.empty()) refuse_message(d, client, "the stream ended inside a head");
    return false;
  }
  // Empty lines before a request line belong to no message: dropped, as the
  // fast relay's framer drops them (RFC 9112 section 2.2).
  if (!d.is_response) {
    size_t blank = 0;
    while (d.data.compare(blank, 2, "\r\n") == 0) blank += 2;
    d.data.erase(0, blank);
    if (d.data.empty() || d.data == "\r") return true;
  }
  // The one strict reader decides where the head ends and whether it may go
  // on at all: what two parsers could read two ways is never forwarded.
  vc::http1::Message message = d.is_response
                                    ? vc::http1::read_message_head(std::string_view(d.data), true, kHeadGiveUp)
                                    : vc::http1::read_request_head(std::string_view(d.data), kHeadGiveUp);
  if (message.head.status == vc::http1::HeadStatus::kIncomplete) return true;
  if (message.head.status == vc::http1::HeadStatus::kRefused) {
    refuse_message(d, client, message.head.reason);
    return false;
  }
  size_t end = message.head.size;
  d.head_len = end;
  std::string head(view(d.data, std::min(end, kHeadCopy)));
  int status = 0;
  std::string ua;
  if (d.is_response) {
    status = http::status_code(head);
  } else {
    http::RequestLine line = http::request_line(head);
    auto host = http::header_value(head, "Host", 256);
    url_ = url_of(line.target, host && !host->empty() ? *host : host_);
    method_ = line.method;
    if (auto v = http::header_value(head, "User-Agent", 512)) ua = *v;
  }
  capture_head(d, head);
  if (!d.is_response) {
    if (!rules_->map_local.empty() || !rules_->url_rewrites.empty() || rules_->http_rules.any()) {
      LocalAnswer answer = local_answer(*rules_, url_, ua, state_.map_local_dir());
      if (answer.answered) {
        answer_locally(d, client, answer.response);
        return false;
      }
      if (auto fresh = rewritten_target(*rules_, url_)) {
        http::RequestLine line = http::request_line(head);
        size_t at = line.method.size() + 1;
        if (d.data.compare(at, line.target.size(), line.target) == 0) {
          vc_logf(2, "[REWRITE] header %s -> %s", line.target.c_str(), fresh->c_str());
          d.data.replace(at, line.target.size(), *fresh);
          d.head_len = d.head_len - line.target.size() + fresh->size();
          d.recount();
        }
      }
    }
  }
  vc::http1::Framing framing = message.framing;
  if (!rules_->header_rules.empty() && d.grow(4096) &&
      apply_header_rules(*rules_, d.is_response, url_, d.data, d.head_len, d.counted) > 0) {
    // A rule may have touched the framing lines: the head goes on only as
    // the strict reader reads it again.
    std::string_view final_head(d.data.data(), d.head_len);
    vc::http1::Message again = d.is_response ? vc::http1::read_message_head(final_head, true, d.head_len + 1)
                                             : vc::http1::read_request_head(final_head, d.head_len + 1);
    if (again.head.status != vc::http1::HeadStatus::kOk) {
      refuse_message(d, client, again.head.status == vc::http1::HeadStatus::kRefused ? again.head.reason
                                                                                    : "rewritten head is incomplete");
      return false;
    }
    framing = again.framing;
  }
  // A response answers the oldest request not yet answered (an interim
  // 1xx answers none): an answer to HEAD has no body, whatever its fields say.
  bool bodiless_reply = false;
  if (d.is_response) {
    bool final_answer = status < 100 || status >= 200 || status == 101;
    if (final_answer && !asked_head_.empty()) {
      bodiless_reply = asked_head_.front();
      asked_head_.pop_front();
    } else if (final_answer) {
      bodiless_reply = strcasecmp(method_.c_str(), "HEAD") == 0;  // asked while the relay copied
    }
  } else if (asked_head_.size() < vc::http1::StreamFramer::kMaxWaiting) {
    asked_head_.push_back(strcasecmp(method_.c_str(), "HEAD") == 0);
  } else {
    refuse_message(d, client, "too many requests waiting for answers");
    return false;
  }
  if (d.is_response) framing = vc::http1::response_framing(framing, status, bodiless_reply);
  d.body_left = http::body_left(framing);
  if (d.is_response && status == 101) {  // a switched protocol: no longer HTTP either way
    d.body_left = http::kUntilClose;
    switch_request_to_raw();
  }
  bool scripted = message_script_ != nullptr ||
                  (scripts_active() && rules_->script_match(d.is_response ? 1 : 0, url_) != nullptr);
  bool body_rule = rules_->body_rule_matches(d.is_response, url_);
  // A client waiting for "100 Continue" sends no body until the origin
  // answers: its head cannot wait for the body.
  if (!d.is_response && http::header_value(head, "Expect", 64)) scripted = body_rule = false;
  decide(d, scripted, body_rule);
  return true;
}

void HttpRelay::decide(Direction& d, bool scripted, bool body_rule) {
  if (!scripted && !body_rule) return pass_through(d);
  int64_t cap = state_.message_cap();
  int64_t need = d.body_left < 1 ? static_cast<int64_t>(d.head_len) : static_cast<int64_t>(d.head_len) + d.body_left;
  if (state_.held() + static_cast<uint64_t>(need) > static_cast<uint64_t>(state_.capture_budget())) {
    state_.count_declined();
    vc_logf(3, "[MITM] capture declined (budget): %s need=%ld held=%zu/%d — relaying unscripted", url_.c_str(),
            static_cast<long>(need), static_cast<size_t>(state_.held()), static_cast<int>(state_.capture_budget()));
    return pass_through(d);
  }
  if (d.body_left == http::kUntilClose) return send_unchanged(d, http::kUntilClose);
  if (d.body_left == http::kChunked) {
    if (static_cast<int64_t>(d.head_len) > cap) return send_unchanged(d, http::kChunked);
    d.state = DirState::kCollectChunked;
    return;
  }
  if (need <= cap) {
    d.state = DirState::kCollect;
    return;
  }
  pass_through(d);
}

// The message goes on as it is; its body follows through the relay buffer.
void HttpRelay::pass_through(Direction& d) {
  if (d.body_left < 1) {
    if (d.body_left == 0 && d.data.size() > d.head_len) {
      d.carry.insert(0, d.data, d.head_len, std::string::npos);
      d.data.resize(d.head_len);
    }
    return send_unchanged(d, d.body_left == 0 ? kAfterNextMessage : d.body_left);
  }
  int64_t held_body = static_cast<int64_t>(d.data.size() - d.head_len);
  if (held_body > d.body_left) {
    size_t end = d.head_len + static_cast<size_t>(d.body_left);
    d.carry.insert(0, d.data, end, std::string::npos);
    d.data.resize(end);
    held_body = d.body_left;
  }
  send_unchanged(d, d.body_left - held_body);
}

void HttpRelay::send_unchanged(Direction& d, int64_t after) {
  if (after == http::kChunked) after = frame_held_chunks(d);
  d.state = DirState::kSend;
  d.send_off = 0;
  d.after = after;
  d.to_client = false;
  d.close_after = false;
}

// A chunked body goes on as it came, read through the chunk scanner so that
// the next message starts where the body ends; the part already held is
// scanned first. The message's end, or kChunked while its body goes on.
int64_t HttpRelay::frame_held_chunks(Direction& d) {
  d.chunks = vc::http1::ChunkScanner{};
  size_t used = 0;
  size_t held = d.data.size() - std::min(d.head_len, d.data.size());
  auto result = d.chunks.scan(reinterpret_cast<const uint8_t*>(d.data.data()) + d.head_len, held, used);
  if (result == vc::http1::ChunkScanner::Result::kMalformed) {
    d.refusal = "malformed chunked body";
    return kAfterNextMessage;
  }
  if (result == vc::http1::ChunkScanner::Result::kMore) return http::kChunked;
  size_t end = d.head_len + used;
  if (d.data.size() > end) {
    d.carry.insert(0, d.data, end, std::string::npos);
    d.data.resize(end);
  }
  return kAfterNextMessage;
}

// After a 101 the client's bytes are the new protocol's: what the request
// direction holds goes on first.
void HttpRelay::switch_request_to_raw() {
  Direction& d = request_;
  if (d.state != DirState::kHead) return;
  d.carry.insert(0, d.data);
  d.release();
  d.state = DirState::kRaw;
}

void HttpRelay::refuse_message(Direction& d, Endpoint& client, const char* reason) {
  vc_logf(3, "[MITM] %s: %s refused (%s) — closing", host_.c_str(), d.is_response ? "response" : "request", reason);
  if (d.is_response) {
    fail();
    return;
  }
  answer_locally(d, client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

void HttpRelay::answer_locally(Direction& d, Endpoint& client, const std::string& response) {
  if (!response.empty()) (void)client.write(reinterpret_cast<const uint8_t*>(response.data()), response.size());
  d.release();
  d.state = DirState::kHead;
  answered_ = closing_ = true;
}

ssize_t HttpRelay::take_piece(Direction& d, Endpoint& reader) {
  size_t len = d.data.size();
  d.data.resize(len + kPiece);
  ssize_t n = take(d, reader, reinterpret_cast<uint8_t*>(d.data.data()) + len, kPiece);
  d.data.resize(len + (n > 0 ? static_cast<size_t>(n) : 0));
  return n;
}

bool HttpRelay::collect_piece(Direction& d, Endpoint& reader, const char* what, int64_t over_budget, int64_t at_end,
                              bool* go) {
  *go = true;
  if (!d.grow(kPiece)) {
    state_.count_declined();
    vc_logf(3, "[MITM] %s (budget): %s held=%zu — relaying unscripted", what, url_.c_str(),
            static_cast<size_t>(state_.held()));
    send_unchanged(d, over_budget);
    return false;
  }
  ssize_t n = take_piece(d, reader);
  if (n == Endpoint::kEndClean) {
    send_unchanged(d, at_end);
    return false;
  }
  if (n == Endpoint::kEndFailed) fail();
  *go = false;
  return n != 0 && n != Endpoint::kEndFailed;
}

bool HttpRelay::step_collect(Direction& d, Endpoint& reader) {
  size_t whole = d.head_len + static_cast<size_t>(d.body_left);
  while (d.data.size() < whole) {
    bool go = false;
    // A peer that ends mid-body: what came goes on.
    if (!collect_piece(d, reader, "capture aborted mid-body", static_cast<int64_t>(whole - d.data.size()),
                       http::kUntilClose, &go))
      return go;
    if (static_cast<int64_t>(d.data.size()) > state_.message_cap() && d.data.size() < whole) {
      state_.count_declined();
      send_unchanged(d, http::kUntilClose);
      return true;
    }
  }
  if (d.data.size() > whole) {
    d.carry.insert(0, d.data, whole, std::string::npos);
    d.data.resize(whole);
  }
  finish_collected(d);
  return true;
}

bool HttpRelay::step_collect_chunked(Direction& d, Endpoint& reader) {
  for (;;) {
    http::ChunkedBody body = http::decode_chunked(reinterpret_cast<const uint8_t*>(d.data.data()) + d.head_len,
                                                  d.data.size() - d.head_len, static_cast<size_t>(state_.message_cap()));
    if (body.result == http::ChunkedResult::kMalformed) {
      send_unchanged(d, http::kChunked);
      return true;
    }
    if (body.result == http::ChunkedResult::kComplete) {
      size_t end = d.head_len + body.consumed;
      if (d.data.size() > end) d.carry.insert(0, d.data, end, std::string::npos);
      std::string head;
      std::string_view old(d.data.data(), d.head_len);
      head.append(old.substr(0, old.find('\n') + 1));
      http::append_unframed_fields(head, old);
      http::end_with_length(head, body.decoded.size());
      d.head_len = head.size();
      d.body_left = static_cast<int64_t>(body.decoded.size());
      d.data = head + body.decoded;
      d.recount();
      finish_collected(d);
      return true;
    }
    bool go = false;
    if (!collect_piece(d, reader, "chunked capture aborted", http::kChunked, kAfterNextMessage, &go)) return go;
    if (static_cast<int64_t>(d.data.size()) > state_.message_cap()) {
      send_unchanged(d, http::kChunked);
      return true;
    }
  }
}

void HttpRelay::finish_collected(Direction& d) {
  if (message_script_ == nullptr && scripts_active()) {
    if (const ScriptRule* script = rules_->script_match(d.is_response ? 1 : 0, url_)) {
      park(d, *script);
      if (d.state == DirState::kParked) return;
    }
  }
  if (!rules_->body_rules.empty()) {
    size_t capacity = std::max<size_t>(d.counted, static_cast<size_t>(state_.message_cap()));
    apply_body_rules(*rules_, d.is_response, url_, d.data, d.head_len, capacity);
    d.recount();
  }
  send_unchanged(d, kAfterNextMessage);
  if (message_script_ != nullptr) run_message_script(d);
}

bool HttpRelay::write_on(Endpoint& to, const uint8_t* data, size_t len, size_t& off) {
  while (off < len) {
    ssize_t w = to.write(data + off, len - off);
    if (w == 0) return false;
    if (w < 0) {
      fail();
      return false;
    }
    off += static_cast<size_t>(w);
  }
  return true;
}

bool HttpRelay::step_send(Direction& d, Endpoint& writer, Endpoint& client) {
  Endpoint& target = d.to_client ? client : writer;
  if (!write_on(target, reinterpret_cast<const uint8_t*>(d.data.data()), d.data.size(), d.send_off)) return false;
  d.release();
  if (d.close_after) {
    d.close_after = false;
    d.to_client = false;
    closing_ = answered_ = true;
    d.state = DirState::kHead;
    return false;
  }
  d.to_client = false;
  if (d.after == http::kUntilClose) {
    d.state = DirState::kRaw;
  } else if (d.after == http::kChunked) {
    d.state = DirState::kBody;
    d.body_left = http::kChunked;
    d.after = kAfterNextMessage;
  } else if (d.after < http::kChunked) {
    d.state = DirState::kHead;
    d.body_left = 0;
  } else {
    d.state = d.after > 0 ? DirState::kBody : DirState::kHead;
    d.body_left = d.after;
    d.after = kAfterNextMessage;
  }
  return true;
}

bool HttpRelay::step_body(Direction& d, Endpoint& reader, Endpoint& writer) {
  bool raw = d.state == DirState::kRaw;
  for (;;) {
    if (!write_on(writer, d.relay, d.relay_len, d.relay_off)) return false;
    d.relay_off = d.relay_len = 0;
    bool chunked = !raw && d.body_left == http::kChunked;
    if (!raw && !chunked && d.body_left <= 0) {
      d.state = DirState::kHead;
      d.body_left = 0;
      return true;
    }
    size_t want = raw || chunked ? kPiece : static_cast<size_t>(std::min<int64_t>(d.body_left, static_cast<int64_t>(kPiece)));
    ssize_t n = take(d, reader, d.relay, want);
    if (n == Endpoint::kEndFailed) fail();
    if (n <= 0) return false;
    d.relay_len = static_cast<size_t>(n);
    if (chunked) {
      size_t used = 0;
      auto result = d.chunks.scan(d.relay, d.relay_len, used);
      if (result == vc::http1::ChunkScanner::Result::kMalformed) {
        d.relay_len = 0;
        d.refusal = "malformed chunked body";
        return true;
      }
      if (used < d.relay_len) d.carry.insert(0, reinterpret_cast<const char*>(d.relay) + used, d.relay_len - used);
      d.relay_len = used;
      if (result == vc::http1::ChunkScanner::Result::kDone) d.body_left = 0;
    } else if (!raw) {
      d.body_left -= std::min<int64_t>(d.body_left, n);
    }
  }
}

}  // namespace vc::mitm

