#include "interception/http_message.h"

#include "support/url.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace vindle::interception {

namespace {

constexpr std::array<std::string_view, 4> kMaskedHeaders = {"Authorization", "Proxy-Authorization", "Cookie",
                                                            "Set-Cookie"};

// RFC 9110 token characters, as a table: every header name is checked.
constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = table[c - 'a' + 'A'] = true;
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool is_tchar(unsigned char c) { return kTokenChars[c]; }

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The head's text split into lines; false when a line ends in a bare CR or LF.
bool split_lines(std::string_view head, std::vector<std::string_view>& lines) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < head.size(); ++i) {
    char c = head[i];
    if (c == '\r') {
      if (i + 1 >= head.size() || head[i + 1] != '\n') return false;
      lines.push_back(head.substr(start, i - start));
      start = i + 2;
      ++i;
    } else if (c == '\n') {
      return false;
    }
  }
  lines.push_back(head.substr(start));
  return true;
}

struct HeadText {
  std::string_view start_line;
  HeaderList headers;
  std::size_t head_size = 0;
};

// Shared by requests and responses: the head located, decoded and split, the
// header lines read. Returns the status and, when refused, the reason.
ParseStatus read_head(std::span<const std::uint8_t> bytes, HeadText& out, std::string& reason) {
  std::size_t end = find_head_end(bytes);
  if (end == std::string_view::npos) {
    if (bytes.size() >= kMaxHeadBytes) {
      reason = "head over 64 KiB";
      return ParseStatus::refused;
    }
    // A bare LF already seen can never become a valid head.
    if (std::find(bytes.begin(), bytes.end(), '\n') != bytes.end()) {
      for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) {
          reason = "bare LF line end";
          return ParseStatus::refused;
        }
    }
    return ParseStatus::incomplete;
  }
  auto head_bytes = bytes.first(end - 4);
  if (!is_utf8(head_bytes)) {
    reason = "head is not UTF-8";
    return ParseStatus::refused;
  }
  std::string_view head(reinterpret_cast<const char*>(head_bytes.data()), head_bytes.size());
  if (head.find('\0') != std::string_view::npos) {
    reason = "NUL in head";
    return ParseStatus::refused;
  }
  std::vector<std::string_view> lines;
  lines.reserve(32);
  if (!split_lines(head, lines)) {
    reason = "bare CR or LF line end";
    return ParseStatus::refused;
  }
  out.start_line = lines[0];
  out.headers.reserve(lines.size() - 1);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      reason = "obs-fold header line";
      return ParseStatus::refused;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) {
      reason = "header line without a colon";
      return ParseStatus::refused;
    }
    std::string_view name = line.substr(0, colon);
    if (!is_token(name)) {
      reason = "header name is not a token";
      return ParseStatus::refused;
    }
    out.headers.push_back({std::string(name), std::string(trim_ows(line.substr(colon + 1)))});
  }
  out.head_size = end;
  return ParseStatus::ok;
}

// The body's framing from the header lines, refusing ambiguous forms.
bool framing_of(const HeaderList& headers, Framing& framing, bool until_close_default, std::string& reason) {
  const Header* length = nullptr;
  const Header* coding = nullptr;
  int lengths = 0;
  for (const auto& h : headers) {
    if (equals_ignoring_case(h.name, "Content-Length")) {
      ++lengths;
      length = &h;
    } else if (equals_ignoring_case(h.name, "Transfer-Encoding")) {
      coding = &h;  // the last line names the last coding
    }
  }
  if (lengths > 1) {
    reason = "more than one Content-Length";
    return false;
  }
  if (coding != nullptr && length != nullptr) {
    reason = "Transfer-Encoding with Content-Length";
    return false;
  }
  if (coding != nullptr) {
    std::string_view value = coding->value;
    auto comma = value.rfind(',');
    std::string_view last = trim_ows(comma == std::string_view::npos ? value : value.substr(comma + 1));
    if (!equals_ignoring_case(last, "chunked")) {
      reason = "last transfer coding is not chunked";
      return false;
    }
    framing.kind = BodyKind::chunked;
    return true;
  }
  if (length != nullptr) {
    const std::string& v = length->value;
    if (v.empty() || v.size() > 18 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      reason = "Content-Length is not all digits";
      return false;
    }
    framing.kind = BodyKind::length;
    framing.length = std::stoull(v);
    if (framing.length == 0) framing.kind = BodyKind::none;
    return true;
  }
  framing.kind = until_close_default ? BodyKind::until_close : BodyKind::none;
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

std::size_t find_head_end(std::span<const std::uint8_t> bytes, std::size_t limit) {
  std::size_t n = std::min(bytes.size(), limit);
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), n);
  std::size_t at = text.find("\r\n\r\n");
  return at == std::string_view::npos ? std::string_view::npos : at + 4;
}

bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

bool is_safe_value(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool is_utf8(std::span<const std::uint8_t> s) {
  return isValidUTF8(std::string_view(reinterpret_cast<const char*>(s.data()), s.size()));
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

Parsed<HttpRequest> parse_request(std::span<const std::uint8_t> bytes) {
  Parsed<HttpRequest> p;
  HeadText head;
  p.status = read_head(bytes, head, p.reason);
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
  p.message.headers = std::move(head.headers);
  if (!framing_of(p.message.headers, p.framing, false, p.reason)) {
    p.status = ParseStatus::refused;
    return p;
  }
  p.head_size = head.head_size;
  p.message.body.assign(bytes.begin() + static_cast<std::ptrdiff_t>(head.head_size), bytes.end());
  return p;
}

Parsed<HttpResponse> parse_response(std::span<const std::uint8_t> bytes, std::string_view request_method) {
  Parsed<HttpResponse> p;
  HeadText head;
  p.status = read_head(bytes, head, p.reason);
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
  p.message.headers = std::move(head.headers);
  int status = p.message.status_code;
  bool bodiless = (status >= 100 && status < 200) || status == 204 || status == 304 || request_method == "HEAD";
  if (!framing_of(p.message.headers, p.framing, true, p.reason)) {
    p.status = ParseStatus::refused;
    return p;
  }
  if (bodiless) p.framing = Framing{};
  p.head_size = head.head_size;
  p.message.body.assign(bytes.begin() + static_cast<std::ptrdiff_t>(head.head_size), bytes.end());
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

Bytes serialize(const HttpRequest& r) {
  std::string head = serialize_head(r);
  Bytes out;
  out.reserve(head.size() + r.body.size());
  append(out, head);
  out.insert(out.end(), r.body.begin(), r.body.end());
  return out;
}

Bytes serialize(const HttpResponse& r) {
  std::string head = serialize_head(r);
  Bytes out;
  out.reserve(head.size() + r.body.size());
  append(out, head);
  out.insert(out.end(), r.body.begin(), r.body.end());
  return out;
}

void set_content_length(HeaderList& headers, std::uint64_t length) {
  for (auto& h : headers)
    if (equals_ignoring_case(h.name, "Content-Length")) h.value = std::to_string(length);
}

std::string masked_header_text(const HeaderList& headers) {
  std::string out;
  for (const auto& h : headers) {
    if (!out.empty()) out += '\n';
    bool secret = std::any_of(kMaskedHeaders.begin(), kMaskedHeaders.end(),
                              [&](std::string_view n) { return equals_ignoring_case(n, h.name); });
    // The same mask as the engine's request log.
    out += h.name + ": " + (secret ? "\u2022\u2022\u2022\u2022 (" + std::to_string(h.value.size()) + " bytes)" : h.value);
  }
  return out;
}

}  // namespace vindle::interception
