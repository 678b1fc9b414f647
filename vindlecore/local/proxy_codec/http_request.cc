#include "proxy_codec/http_request.h"

#include <strings.h>

#include "http1_codec/head.h"
#include "proxy_codec/head_lines.h"
#include "support/text.h"

namespace vc::localproxy {

namespace {

using vindle::ascii::equalsIgnoringCase;

std::string_view trim(std::string_view s) {
  // A line may keep its CR at the end.
  return vindle::ascii::trimRight(vindle::ascii::trimLeft(s, vindle::ascii::kBlanks), " \t\r");
}

// Calls fn(name, value, whole_line) for each header line after the request line.
template <class Fn>
void each_header(std::string_view head, Fn fn) {
  any_line_after_first(head, [&](std::string_view line) {
    std::string_view bare = trim(line);
    if (!bare.empty()) {
      size_t colon = bare.find(':');
      std::string_view name = colon == std::string_view::npos ? bare : trim(bare.substr(0, colon));
      std::string_view value = colon == std::string_view::npos ? std::string_view{} : trim(bare.substr(colon + 1));
      fn(name, value, line);
    }
    return false;
  });
}
}  // namespace

bool split_authority(std::string_view a, uint16_t default_port, std::string& host, uint16_t& port) {
  port = default_port;
  std::string_view h = a;
  std::string_view p;
  if (!a.empty() && a.front() == '[') {
    size_t close = a.find(']');
    if (close != std::string_view::npos) {
      h = a.substr(1, close - 1);
      if (close + 1 < a.size() && a[close + 1] == ':') p = a.substr(close + 2);
    }
  } else {
    size_t colon = a.rfind(':');
    if (colon != std::string_view::npos && a.find(':') == colon) {
      h = a.substr(0, colon);
      p = a.substr(colon + 1);
    }
  }
  if (h.size() > 255) h = h.substr(0, 255);
  host.assign(h);
  if (!p.empty() && (p.front() == '+' || p.front() == '-')) {
    if (p.front() == '-') return false;
    p.remove_prefix(1);
  }
  if (p.empty() || p.size() > 5) return false;
  uint32_t v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v < 1 || v > 65535) return false;
  port = static_cast<uint16_t>(v);
  return true;
}

bool parse_request_head(std::string_view head, RequestHead& out) {
  size_t eol = head.find('\r');
  if (eol == std::string_view::npos) eol = head.find('\n');
  std::string_view line = head.substr(0, eol);
  if (line.size() > 2047) return false;
  size_t sp = line.find_first_of(" \t");
  if (sp == std::string_view::npos || sp == 0 || sp > 15) return false;
  out.method.assign(line.substr(0, sp));
  std::string_view rest = line.substr(sp);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  size_t url_end = rest.find_first_of(" \t");
  std::string_view url = rest.substr(0, url_end);
  if (url.empty() || url.size() > 1599) return false;
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x21 || c == 0x7f) return false;  // would end up in the line sent on
  }
  out.url.assign(url);
  out.connect = equalsIgnoringCase(out.method, "CONNECT");
  if (out.connect) {
    out.port_given = split_authority(url, 443, out.host, out.port);
  } else {
    std::string_view u = url;
    if (u.size() >= 7 && strncasecmp(u.data(), "http://", 7) == 0) u.remove_prefix(7);
    else if (u.size() >= 8 && strncasecmp(u.data(), "https://", 8) == 0) u.remove_prefix(8);
    size_t slash = u.find('/');
    std::string_view hostpart = u.substr(0, slash);
    if (hostpart.size() > 299) hostpart = hostpart.substr(0, 299);
    out.path = slash == std::string_view::npos ? "/" : std::string(u.substr(slash));
    out.authority.assign(hostpart);
    out.port_given = split_authority(hostpart, 80, out.host, out.port);
  }
  if (out.host.empty()) return false;
  for (size_t i = 0; i < head.size() && out.problem == HeadProblem::kNone; ++i) {
    if (head[i] == '\0') out.problem = HeadProblem::kNulByte;
    else if (head[i] == '\r' && (i + 1 >= head.size() || head[i + 1] != '\n')) out.problem = HeadProblem::kBareCr;
  }
  if (out.problem != HeadProblem::kNone) return true;
  // The field lines as the one strict head reader reads them (the head
  // here stops before its blank line).
  std::string whole(head);
  whole += whole.size() >= 2 && whole.compare(whole.size() - 2, 2, "\r\n") == 0 ? "\r\n" : "\r\n\r\n";
  vc::http1::Head checked = vc::http1::read_head(whole, whole.size() + 1);
  if (checked.status != vc::http1::HeadStatus::kOk) {
    out.problem = HeadProblem::kMalformedField;
    return true;
  }
  const vc::http1::FramingFields framing = vc::http1::framing_fields(checked.fields);
  out.transfer_encoding = framing.coding_lines > 0;
  out.chunked = out.transfer_encoding && framing.chunked_last;
  if (framing.length_is_number) out.content_length = static_cast<int64_t>(framing.length);
  if (framing.length_lines > 0 && (!framing.length_is_number || framing.lengths_differ)) {
    out.problem = HeadProblem::kConflictingLength;
  } else if (out.transfer_encoding && framing.length_lines > 0) {
    out.problem = HeadProblem::kLengthAndChunked;
  } else if (out.transfer_encoding && !out.chunked) {
    out.problem = HeadProblem::kUnknownCoding;
  } else if (!vc::http1::request_fields_ok(checked.fields, nullptr)) {
    out.problem = HeadProblem::kDuplicateHost;
  }
  return true;
}

std::string rewrite_plain_request(std::string_view head, const RequestHead& req) {
  std::string out = req.method + " " + req.path + " HTTP/1.1\r\n";
  if (!req.authority.empty()) out += "Host: " + req.authority + "\r\n";
  each_header(head, [&](std::string_view name, std::string_view, std::string_view line) {
    if (equalsIgnoringCase(name, "Proxy-Authorization") || equalsIgnoringCase(name, "Proxy-Connection") || equalsIgnoringCase(name, "Connection") ||
        equalsIgnoringCase(name, "Keep-Alive") || (equalsIgnoringCase(name, "Host") && !req.authority.empty()))
      return;
    out.append(line);
    if (out.empty() || out.back() != '\r') out.push_back('\r');
    out.push_back('\n');
  });
  out += "Connection: close\r\n\r\n";
  return out;
}

void BodyTracker::reset(int64_t content_length, bool chunked) {
  if (chunked) {
    state_ = State::kChunked;
    chunks_ = vc::http1::ChunkScanner{};
  } else if (content_length > 0) {
    state_ = State::kLength;
    remaining_ = static_cast<uint64_t>(content_length);
  } else {
    state_ = State::kDone;
  }
}

size_t BodyTracker::consume(const uint8_t* data, size_t n) {
  switch (state_) {
    case State::kLength: {
      size_t take = n < remaining_ ? n : static_cast<size_t>(remaining_);
      remaining_ -= take;
      if (remaining_ == 0) state_ = State::kDone;
      return take;
    }
    case State::kChunked: {
      size_t used = 0;
      auto result = chunks_.scan(data, n, used);
      if (result == vc::http1::ChunkScanner::Result::kDone) state_ = State::kDone;
      if (result == vc::http1::ChunkScanner::Result::kMalformed) state_ = State::kError;
      return used;
    }
    case State::kDone:
    case State::kError: break;
  }
  return 0;
}

}  // namespace vc::localproxy
