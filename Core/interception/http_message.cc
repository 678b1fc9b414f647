#include "interception/http_message.h"

#include "http1_codec/head.h"
#include "support/text.h"
#include "support/url.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace vindle::interception {

namespace {

struct HeadText {
  std::string_view start_line;
  HeaderList headers;
  std::size_t head_size = 0;
  std::vector<vc::http1::Field> fields;
};

// Shared by requests and responses: the one strict head reader of
// intercepted traffic, and UTF-8 on top. Returns the status and, when
// refused, the reason.
ParseStatus read_head(std::span<const std::uint8_t> bytes, HeadText& out, std::string& reason) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  vc::http1::Head head = vc::http1::read_head(text, kMaxHeadBytes);
  if (head.status == vc::http1::HeadStatus::kIncomplete) return ParseStatus::incomplete;
  if (head.status == vc::http1::HeadStatus::kRefused) {
    reason = head.reason;
    return ParseStatus::refused;
  }
  if (!is_utf8(bytes.first(head.size - 4))) {
    reason = "head is not UTF-8";
    return ParseStatus::refused;
  }
  out.start_line = head.start_line;
  out.headers.reserve(head.fields.size());
  for (const auto& f : head.fields) out.headers.push_back({std::string(f.name), std::string(f.value)});
  out.fields = std::move(head.fields);
  out.head_size = head.size;
  return ParseStatus::ok;
}

// A parse that starts with the head reader's verdict.
template <class Message>
Parsed<Message> start_parse(std::span<const std::uint8_t> bytes, HeadText& head) {
  Parsed<Message> p;
  p.status = read_head(bytes, head, p.reason);
  return p;
}

// The header lines into the message, and the bytes after the head as its body.
template <class Message>
void keep_head(Parsed<Message>& p, HeadText& head, std::span<const std::uint8_t> bytes) {
  p.message.headers = std::move(head.headers);
  p.head_size = head.head_size;
  p.message.body.assign(bytes.begin() + static_cast<std::ptrdiff_t>(head.head_size), bytes.end());
}

// The body's framing from the header lines, refusing ambiguous forms.
bool framing_of(const std::vector<vc::http1::Field>& fields, Framing& framing, bool until_close_default,
                std::string& reason) {
  vc::http1::Framing f;
  const char* why = "";
  if (!vc::http1::body_framing(fields, until_close_default, f, &why)) {
    reason = why;
    return false;
  }
  switch (f.kind) {
    case vc::http1::BodyKind::kNone: framing = {BodyKind::none, 0}; break;
    case vc::http1::BodyKind::kLength: framing = {BodyKind::length, f.length}; break;
    case vc::http1::BodyKind::kChunked: framing = {BodyKind::chunked, 0}; break;
    case vc::http1::BodyKind::kUntilClose: framing = {BodyKind::until_close, 0}; break;
  }
  return true;
}

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

void append_headers(std::string& out, const HeaderList& headers) {
  std::size_t size = out.size() + 2;
  for (const auto& h : headers) size += h.name.size() + h.value.size() + 4;
  out.reserve(size);
  for (const auto& h : headers) {
    out += h.name;
    out += ": ";
    out += h.value;
    out += "\r\n";
  }
  out += "\r\n";
}

}  // namespace

bool is_token(std::string_view text) { return vc::http1::is_token(text); }

bool is_safe_value(std::string_view text) { return vc::http1::is_clean_value(text); }

bool is_utf8(std::span<const std::uint8_t> s) {
  return isValidUTF8(std::string_view(reinterpret_cast<const char*>(s.data()), s.size()));
}

Parsed<HttpRequest> parse_request(std::span<const std::uint8_t> bytes) {
  HeadText head;
  auto p = start_parse<HttpRequest>(bytes, head);
  if (p.status != ParseStatus::ok) return p;
  std::string_view line = head.start_line;
  auto a = line.find(' ');
  auto b = a == std::string_view::npos ? a : line.find(' ', a + 1);
  if (a == std::string_view::npos || b == std::string_view::npos || line.find(' ', b + 1) != std::string_view::npos ||
      a == 0 || b == a + 1 || b + 1 == line.size() || line.find('\t') != std::string_view::npos) {
    p.status = ParseStatus::refused;
    p.reason = "request line is not three tokens";
    return p;
  }
  p.message.method = std::string(line.substr(0, a));
  p.message.url = std::string(line.substr(a + 1, b - a - 1));
  p.message.version = std::string(line.substr(b + 1));
  if (!is_token(p.message.method)) {
    p.status = ParseStatus::refused;
    p.reason = "method is not a token";
    return p;
  }
  if (!framing_of(head.fields, p.framing, false, p.reason)) {
    p.status = ParseStatus::refused;
    return p;
  }
  keep_head(p, head, bytes);
  return p;
}

Parsed<HttpResponse> parse_response(std::span<const std::uint8_t> bytes, std::string_view request_method) {
  HeadText head;
  auto p = start_parse<HttpResponse>(bytes, head);
  if (p.status != ParseStatus::ok) return p;
  std::string_view line = head.start_line;
  auto a = line.find(' ');
  std::string_view code = a == std::string_view::npos ? std::string_view() : line.substr(a + 1, 3);
  bool digits = code.size() == 3 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (a == std::string_view::npos || a == 0 || !digits || (line.size() > a + 4 && line[a + 4] != ' ')) {
    p.status = ParseStatus::refused;
    p.reason = "status line is not a version and three digits";
    return p;
  }
  p.message.version = std::string(line.substr(0, a));
  p.message.status_code = std::stoi(std::string(code));
  p.message.status_message = line.size() > a + 5 ? std::string(line.substr(a + 5)) : std::string();
  int status = p.message.status_code;
  bool bodiless = (status >= 100 && status < 200) || status == 204 || status == 304 || request_method == "HEAD";
  if (!framing_of(head.fields, p.framing, true, p.reason)) {
    p.status = ParseStatus::refused;
    return p;
  }
  if (bodiless) p.framing = Framing{};
  keep_head(p, head, bytes);
  return p;
}

std::string serialize_head(const HttpRequest& r) {
  std::string out = r.method + " " + r.url + " " + r.version + "\r\n";
  append_headers(out, r.headers);
  return out;
}

std::string serialize_head(const HttpResponse& r) {
  char code[8];
  std::snprintf(code, sizeof code, "%03d", r.status_code % 1000);
  std::string out = r.version + " " + code;
  if (!r.status_message.empty()) out += " " + r.status_message;
  out += "\r\n";
  append_headers(out, r.headers);
  return out;
}

namespace {

template <typename Message>
Bytes serialized(const Message& m) {
  std::string head = serialize_head(m);
  Bytes out;
  out.reserve(head.size() + m.body.size());
  append(out, head);
  out.insert(out.end(), m.body.begin(), m.body.end());
  return out;
}

}  // namespace

Bytes serialize(const HttpRequest& r) { return serialized(r); }
Bytes serialize(const HttpResponse& r) { return serialized(r); }

void set_content_length(HeaderList& headers, std::uint64_t length, bool add_when_missing) {
  bool any = false;
  for (auto& h : headers)
    if (ascii::equalsIgnoringCase(h.name, "Content-Length")) {
      h.value = std::to_string(length);
      any = true;
    }
  if (!any && add_when_missing && length > 0) headers.push_back({"Content-Length", std::to_string(length)});
}

std::string masked_header_text(const HeaderList& headers) {
  std::string out;
  for (const auto& h : headers) {
    if (!out.empty()) out += '\n';
    // The same mask as the engine's request log.
    out += h.name + ": " + (vc::http1::is_credential_field(h.name) ? vc::http1::masked_credential(h.value.size()) : h.value);
  }
  return out;
}

}  // namespace vindle::interception
