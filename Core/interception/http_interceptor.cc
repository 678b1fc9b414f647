#include "interception/http_interceptor.h"

#include <algorithm>

#include "support/text.h"

namespace vindle::interception {

namespace {

constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::size_t kMaxPending = 64;

void append(Bytes& out, std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// Moves what is left of a body of known length, as far as `in` holds it, to
// `to`; the count still missing is what `remaining` keeps.
void take_body(std::uint64_t& remaining, std::span<const std::uint8_t>& in, Bytes& to) {
  std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, in.size()));
  append(to, in.first(take));
  in = in.subspan(take);
  remaining -= take;
}

Bytes capped(const Bytes& body) {
  return Bytes(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(std::min(body.size(), kMaxLoggedBody)));
}

bool safe_headers(const HeaderList& headers) {
  return std::all_of(headers.begin(), headers.end(),
                     [](const Header& h) { return is_token(h.name) && is_safe_value(h.value); });
}

bool safe_word(std::string_view text) {
  return !text.empty() && is_safe_value(text) && text.find(' ') == std::string_view::npos;
}

}  // namespace

HttpInterceptor::HttpInterceptor(InterceptorServices services) : services_(std::move(services)) {}

ChunkOutcome HttpInterceptor::from_client(std::span<const std::uint8_t> bytes) {
  ChunkOutcome out;
  run(true, bytes, out);
  return out;
}

ChunkOutcome HttpInterceptor::from_server(std::span<const std::uint8_t> bytes) {
  ChunkOutcome out;
  run(false, bytes, out);
  return out;
}

void HttpInterceptor::note(std::string_view level, const std::string& text) {
  if (services_.log) services_.log(level, text);
}

void HttpInterceptor::run(bool client, std::span<const std::uint8_t> in, ChunkOutcome& out) {
  Direction& d = client ? up_ : down_;
  while (!in.empty() && out.end == ChunkOutcome::End::none) {
    switch (d.mode) {
      case Mode::dead:
        return;
      case Mode::tunnel:
      case Mode::until_close:
        append(out.forward, in);
        return;
      case Mode::head: {
        append(d.held, in);
        in = {};
        std::span<const std::uint8_t> rest;
        if (!on_head(client, out, rest)) return;
        // `rest` points into after_head_, which lives until the next head.
        in = rest;
        break;
      }
      case Mode::hold: {
        take_body(d.remaining, in, d.held);
        if (d.remaining > 0) return;
        Bytes body = std::move(d.held);
        d.held.clear();
        d.mode = Mode::head;
        Bytes original = std::move(d.head_bytes);
        append(original, body);
        // The held head with its body: one whole message.
        auto whole = [&body](auto& held) {
          auto message = std::move(*held);
          held.reset();
          message.body = std::move(body);
          return message;
        };
        if (client) {
          emit_request(whole(d.request), std::move(original), true, out);
        } else {
          emit_response(whole(d.response), std::move(original), true, out);
        }
        break;
      }
      case Mode::length: {
        take_body(d.remaining, in, out.forward);
        if (d.remaining == 0) d.mode = Mode::head;
        break;
      }
      case Mode::chunked: {
        std::size_t used = 0;
        auto scanned = d.chunks.scan(in.data(), in.size(), used);
        const bool done = scanned == vc::http1::ChunkScanner::Result::kDone;
        if (scanned == vc::http1::ChunkScanner::Result::kMalformed) {
          note("WARN", std::string("[MITM] malformed chunked body from the ") + (client ? "client" : "server"));
          d.mode = Mode::dead;
          out.end = client ? ChunkOutcome::End::close_client : ChunkOutcome::End::close_both;
          return;
        }
        append(out.forward, in.first(used));
        in = in.subspan(used);
        if (done) d.mode = Mode::head;
        break;
      }
    }
  }
}

// A head gathered in d.held: checked, then emitted or held with its body.
// False when more bytes are needed or the connection ends.
bool HttpInterceptor::on_head(bool client, ChunkOutcome& out, std::span<const std::uint8_t>& rest) {
  Direction& d = client ? up_ : down_;
  ParseStatus status;
  std::string reason;
  std::size_t head_size = 0;
  std::optional<HttpRequest> request;
  std::optional<HttpResponse> response;
  // The head only: the body bytes stay in d.held.
  auto take = [&](auto p, auto& message) {
    status = p.status;
    reason = std::move(p.reason);
    head_size = p.head_size;
    d.framing = p.framing;
    if (status != ParseStatus::ok) return;
    p.message.body.clear();
    message = std::move(p.message);
  };
  if (client) {
    take(parse_request(d.held), request);
  } else {
    std::string_view method = pending_.empty() ? std::string_view() : std::string_view(pending_.front().method);
    take(parse_response(d.held, method), response);
  }
  if (status == ParseStatus::incomplete) return false;
  if (status == ParseStatus::refused) {
    d.mode = Mode::dead;
    d.held.clear();
    if (client) {
      note("WARN", "[MITM] request refused: " + reason);
      out.reply.assign(kBadRequest.begin(), kBadRequest.end());
      out.end = ChunkOutcome::End::close_client;
    } else {
      note("WARN", "[MITM] response refused: " + reason);
      out.end = ChunkOutcome::End::close_both;
    }
    return false;
  }
  Bytes original(d.held.begin(), d.held.begin() + static_cast<std::ptrdiff_t>(head_size));
  after_head_.assign(d.held.begin() + static_cast<std::ptrdiff_t>(head_size), d.held.end());
  d.held.clear();
  rest = after_head_;

  const Framing framing = d.framing;
  bool may_change = (services_.rewrite != nullptr && services_.rewrite->has_body_rules()) || services_.script != nullptr;
  // A client waiting for "100 Continue" sends no body until the server
  // answers: its head cannot wait for the body.
  bool expects_continue = client && std::any_of(request->headers.begin(), request->headers.end(), [](const Header& h) {
    return ascii::equalsIgnoringCase(h.name, "Expect");
  });
  if (framing.kind == BodyKind::length && may_change && !expects_continue && framing.length <= kMaxHeldBody) {
    d.mode = Mode::hold;
    d.remaining = framing.length;
    d.head_bytes = std::move(original);
    if (client) {
      d.request = std::move(request);
    } else {
      d.response = std::move(response);
    }
    return true;
  }
  bool complete = framing.kind == BodyKind::none;
  // The log shows the body bytes that came with the head.
  std::size_t shown = std::min(after_head_.size(), kMaxLoggedBody);
  if (framing.kind == BodyKind::length) shown = static_cast<std::size_t>(std::min<std::uint64_t>(shown, framing.length));
  if (framing.kind == BodyKind::none) shown = 0;
  preview_.assign(after_head_.begin(), after_head_.begin() + static_cast<std::ptrdiff_t>(shown));
  if (client) {
    emit_request(std::move(*request), std::move(original), complete, out);
  } else {
    emit_response(std::move(*response), std::move(original), complete, out);
  }
  if (out.end == ChunkOutcome::End::none && d.mode == Mode::head) follow_body(d, framing);
  return out.end == ChunkOutcome::End::none;
}

void HttpInterceptor::follow_body(Direction& d, const Framing& framing) {
  switch (framing.kind) {
    case BodyKind::none:
      d.mode = Mode::head;
      break;
    case BodyKind::length:
      d.mode = Mode::length;
      d.remaining = framing.length;
      break;
    case BodyKind::chunked:
      d.mode = Mode::chunked;
      d.chunks = vc::http1::ChunkScanner{};
      break;
    case BodyKind::until_close:
      d.mode = Mode::until_close;
      break;
  }
}

void HttpInterceptor::emit_request(HttpRequest request, Bytes original, bool complete, ChunkOutcome& out) {
  Bytes payload = original;
  if (services_.rewrite != nullptr && rewrite(*services_.rewrite, request, complete)) payload = serialize(request);
  if (services_.script != nullptr) {
    ScriptAction action = services_.script->process_request(request);
    if (action.kind == ScriptAction::Kind::reject) {
      note("INFO", "[MITM] request rejected by script: " + request.method);
      up_.mode = Mode::dead;
      out.end = ChunkOutcome::End::close_client;
      return;
    }
    if (action.kind == ScriptAction::Kind::modified_request) {
      HttpRequest& m = action.request;
      if (!is_token(m.method) || !safe_word(m.url) || !safe_word(m.version) || !safe_headers(m.headers)) {
        note("WARN", "[MITM] script result refused: a line holds CR, LF or NUL or a name is not a token");
      } else {
        if (!complete) m.body.clear();  // the body streams on unchanged
        if (complete) set_content_length(m.headers, m.body.size(), /*add_when_missing=*/true);
        request = std::move(m);
        payload = serialize(request);
      }
    }
  }
  if (payload != original) {
    std::string text = "Inbound HTTP payload rewritten (" + std::to_string(original.size()) + " -> " +
                       std::to_string(payload.size()) + " bytes)";
    note("INFO", text);
  }
  append(out.forward, payload);
  if (pending_.size() >= kMaxPending) pending_.pop_front();
  pending_.push_back({request.method, request.url, masked_header_text(request.headers),
                      complete ? capped(request.body) : std::move(preview_)});
  preview_.clear();
}

void HttpInterceptor::emit_response(HttpResponse response, Bytes original, bool complete, ChunkOutcome& out) {
  Bytes payload = original;
  if (services_.rewrite != nullptr && rewrite(*services_.rewrite, response, complete)) payload = serialize(response);
  if (services_.script != nullptr) {
    ScriptAction action = services_.script->process_response(response);
    if (action.kind == ScriptAction::Kind::reject) {
      note("INFO", "[MITM] response rejected by script");
      down_.mode = Mode::dead;
      out.end = ChunkOutcome::End::close_both;
      return;
    }
    if (action.kind == ScriptAction::Kind::modified_response) {
      HttpResponse& m = action.response;
      if (!safe_word(m.version) || m.status_code < 100 || m.status_code > 999 || !is_safe_value(m.status_message) ||
          !safe_headers(m.headers)) {
        note("WARN", "[MITM] script result refused: a line holds CR, LF or NUL or a name is not a token");
      } else {
        if (!complete) m.body.clear();
        if (complete) set_content_length(m.headers, m.body.size(), /*add_when_missing=*/true);
        response = std::move(m);
        payload = serialize(response);
      }
    }
  }
  if (payload != original) {
    note("INFO", "Outbound HTTP payload rewritten (" + std::to_string(original.size()) + " -> " +
                     std::to_string(payload.size()) + " bytes)");
  }
  append(out.forward, payload);
  int status = response.status_code;
  Bytes shown = complete ? capped(response.body) : std::move(preview_);
  preview_.clear();
  if (status == 101) {
    up_.mode = Mode::tunnel;
    down_.mode = Mode::tunnel;
  }
  if (status >= 200 || status == 101) {
    if (!pending_.empty()) {
      Pending request = std::move(pending_.front());
      pending_.pop_front();
      if (services_.on_exchange) {
        Exchange e;
        e.method = std::move(request.method);
        e.url = std::move(request.url);
        e.request_headers = std::move(request.headers);
        e.request_body = std::move(request.body);
        e.status_code = status;
        e.response_headers = masked_header_text(response.headers);
        e.response_body = std::move(shown);
        services_.on_exchange(e);
      }
    }
  }
}

}  // namespace vindle::interception
