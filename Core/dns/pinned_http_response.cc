#include "dns/pinned_http_response.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

#include "support/text.h"
#include "support/url.h"

namespace vindle::dns {

namespace {

using View = std::span<const std::uint8_t>;
constexpr std::string_view kCRLF = "\r\n";
constexpr std::string_view kBlank = "\r\n\r\n";

std::size_t find(View b, std::string_view what, std::size_t from) {
  if (from > b.size()) return std::string_view::npos;
  std::string_view text(reinterpret_cast<const char*>(b.data()), b.size());
  return text.find(what, from);
}

const std::string* header(const std::map<std::string, std::string>& h, std::string_view name) {
  for (const auto& [k, v] : h) {
    if (ascii::toLower(k) == name) return &v;
  }
  return nullptr;
}

// A decimal with an optional sign; nothing for anything else or overflow.
std::optional<long long> decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.size() > 18) return std::nullopt;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

std::optional<long long> hexadecimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.size() > 15) return std::nullopt;
  long long v = 0;
  for (char c : s) {
    int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
            : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
            : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                        : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + d;
  }
  if (negative && v != 0) return std::nullopt;
  return v;
}

ParsedResponse state(ParsedResponse::State s) {
  ParsedResponse r;
  r.state = s;
  return r;
}

}  // namespace

ParsedResponse parseResponse(View b, bool closed) {
  using S = ParsedResponse::State;
  const auto waiting = closed ? S::malformed : S::incomplete;
  std::size_t end = find(b, kBlank, 0);
  if (end == std::string_view::npos) return state(waiting);
  std::string_view head(reinterpret_cast<const char*>(b.data()), end);
  if (!isValidUTF8(head)) return state(S::malformed);

  ParsedResponse r;
  std::size_t lineEnd = head.find(kCRLF);
  std::string_view statusLine = head.substr(0, lineEnd);
  std::vector<std::string_view> parts;
  for (std::size_t at = 0; at < statusLine.size() && parts.size() < 3;) {
    if (statusLine[at] == ' ') {
      ++at;
      continue;
    }
    std::size_t next = parts.size() == 2 ? statusLine.size() : statusLine.find(' ', at);
    if (next == std::string_view::npos) next = statusLine.size();
    parts.push_back(statusLine.substr(at, next - at));
    at = next;
  }
  if (parts.size() < 2 || !parts[0].starts_with("HTTP/1.")) return state(S::malformed);
  auto status = decimal(parts[1]);
  if (!status || parts[1].front() == '+' || parts[1].front() == '-' || *status > 999) return state(S::malformed);
  r.status = static_cast<int>(*status);

  while (lineEnd != std::string_view::npos) {
    std::size_t start = lineEnd + 2;
    lineEnd = head.find(kCRLF, start);
    std::string_view line = head.substr(start, lineEnd == std::string_view::npos ? head.npos : lineEnd - start);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    r.headers[std::string(ascii::trim(line.substr(0, colon), ascii::kBlanks))] = std::string(ascii::trim(line.substr(colon + 1), ascii::kBlanks));
  }

  bool http11 = parts[0] == "HTTP/1.1";
  if (const auto* connection = header(r.headers, "connection")) {
    std::string v = ascii::toLower(*connection);
    r.keepAlive = v.find("keep-alive") != std::string::npos || (http11 && v.find("close") == std::string::npos);
  } else {
    r.keepAlive = http11;
  }

  std::size_t at = end + kBlank.size();
  const auto* encoding = header(r.headers, "transfer-encoding");
  if (encoding && ascii::containsIgnoringCase(*encoding, "chunked")) {
    while (true) {
      std::size_t sizeEnd = find(b, kCRLF, at);
      if (sizeEnd == std::string_view::npos) return state(waiting);
      std::string sizeLine(reinterpret_cast<const char*>(b.data()) + at, sizeEnd - at);
      std::string first(ascii::trim(sizeLine.substr(0, sizeLine.find(';')), ascii::kBlanks));
      auto size = hexadecimal(first);
      if (!size) return state(S::malformed);
      std::size_t data = sizeEnd + 2;
      if (*size == 0) {
        std::size_t next = find(b, kCRLF, data);
        if (next == std::string_view::npos) return state(waiting);
        std::size_t done;
        if (next == data) {
          done = data + 2;
        } else {
          std::size_t trailer = find(b, kBlank, sizeEnd);
          if (trailer == std::string_view::npos) return state(waiting);
          done = trailer + kBlank.size();
        }
        r.trailingBytes = done < b.size();
        break;
      }
      auto n = static_cast<std::size_t>(*size);
      if (b.size() - data < n + 2) return state(waiting);
      // The chunk must end with CRLF; anything else leaves the stream out of step.
      if (b[data + n] != '\r' || b[data + n + 1] != '\n') return state(S::malformed);
      r.body.insert(r.body.end(), b.begin() + static_cast<std::ptrdiff_t>(data),
                    b.begin() + static_cast<std::ptrdiff_t>(data + n));
      at = data + n + 2;
    }
  } else if (const auto* lengthText = header(r.headers, "content-length")) {
    auto length = decimal(*lengthText);
    if (!length || *length < 0) return state(S::malformed);
    auto n = static_cast<std::size_t>(*length);
    if (b.size() - at < n) return state(waiting);
    r.body.assign(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
    r.trailingBytes = at + n < b.size();
  } else if (r.status == 204 || r.status == 304 || (r.status >= 100 && r.status < 200)) {
    r.trailingBytes = at < b.size();
  } else {
    if (!closed) return state(S::incomplete);
    r.body.assign(b.begin() + static_cast<std::ptrdiff_t>(at), b.end());
    r.keepAlive = false;
  }
  r.state = S::complete;
  return r;
}

}  // namespace vindle::dns
