#include "mitm/http_message.h"

#include <string.h>

#include "http1_codec/chunk.h"
#include "http1_codec/head.h"
#include "support/text.h"

namespace vc::mitm::http {

ValueSpan value_span(std::string_view text, size_t from, size_t stop) {
  size_t v = from;
  while (v < stop && (text[v] == ' ' || text[v] == '\t')) ++v;
  size_t e = v;
  while (e < stop && text[e] != '\r' && text[e] != '\n') ++e;
  return {v, e};
}

std::optional<std::string> header_value(std::string_view head, std::string_view name, size_t capacity) {
  if (name.empty() || capacity == 0) return std::nullopt;
  for (size_t at = 0; at < head.size();) {
    std::string_view rest = head.substr(at);
    if (rest.size() > name.size() && vindle::ascii::startsWithIgnoringCase(rest, name) && rest[name.size()] == ':') {
      ValueSpan value = value_span(rest, name.size() + 1, rest.size());
      size_t n = value.end - value.start;
      if (n > capacity - 1) n = capacity - 1;
      return std::string(rest.substr(value.start, n));
    }
    size_t lf = head.find('\n', at);
    if (lf == std::string_view::npos) break;
    at = lf + 1;
  }
  return std::nullopt;
}

int64_t body_left(const vc::http1::Framing& framing) {
  switch (framing.kind) {
    case vc::http1::BodyKind::kNone: return 0;
    case vc::http1::BodyKind::kLength: return static_cast<int64_t>(framing.length);
    case vc::http1::BodyKind::kChunked: return kChunked;
    case vc::http1::BodyKind::kUntilClose: return kUntilClose;
  }
  return 0;
}

int64_t body_length(std::string_view head, bool is_response, int status) {
  vc::http1::Message message = vc::http1::read_message_head(head, is_response, head.size() + 1);
  if (message.head.status != vc::http1::HeadStatus::kOk) return 0;
  return body_left(is_response ? vc::http1::response_framing(message.framing, status, false) : message.framing);
}

bool framed_ambiguously(std::string_view head) {
  vc::http1::Head read = vc::http1::read_head(head, head.size() + 1);
  if (read.status != vc::http1::HeadStatus::kOk) return true;
  const vc::http1::FramingFields framing = vc::http1::framing_fields(read.fields);
  return framing.lengths_differ || (framing.length_lines > 0 && framing.coding_lines > 0);
}

RequestLine request_line(std::string_view head) {
  RequestLine out;
  size_t i = 0;
  while (i < head.size() && head[i] != ' ' && head[i] != '\r' && head[i] != '\n') ++i;
  out.method.assign(head.substr(0, i < 15 ? i : 15));
  if (i < head.size() && head[i] == ' ') {
    size_t s = ++i;
    while (i < head.size() && head[i] != ' ' && head[i] != '\r' && head[i] != '\n') ++i;
    out.target.assign(head.substr(s, i - s < 1023 ? i - s : 1023));
  }
  return out;
}

int status_code(std::string_view head) {
  size_t i = 0;
  while (i < head.size() && head[i] != ' ' && head[i] != '\r' && head[i] != '\n') ++i;
  while (i < head.size() && head[i] == ' ') ++i;
  int status = 0;
  for (int digits = 0; i < head.size() && head[i] >= '0' && head[i] <= '9' && digits < 4; ++i, ++digits)
    status = status * 10 + (head[i] - '0');
  return status;
}

bool is_token(std::string_view text) { return vc::http1::is_token(text); }

bool is_clean_value(std::string_view text) { return vc::http1::is_clean_value(text); }

bool is_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    // Eight ASCII bytes at a time.
    uint64_t word = 0;
    if (i + 8 <= bytes.size()) {
      memcpy(&word, bytes.data() + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    auto c = static_cast<uint8_t>(bytes[i]);
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > bytes.size()) return false;
    uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
      auto b = static_cast<uint8_t>(bytes[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::optional<LineSpan> find_header_line(std::string_view head, std::string_view name, size_t from) {
  if (name.empty()) return std::nullopt;
  size_t at = from;
  if (at == 0) {  // skip the start line
    size_t lf = head.find('\n');
    if (lf == std::string_view::npos) return std::nullopt;
    at = lf + 1;
  }
  while (at < head.size()) {
    size_t lf = head.find('\n', at);
    size_t next = lf == std::string_view::npos ? head.size() : lf + 1;
    std::string_view line = head.substr(at, next - at);
    if (line == "\r\n" || line == "\n" || line.empty()) return std::nullopt;
    if (line.size() > name.size() && vindle::ascii::startsWithIgnoringCase(line, name) && line[name.size()] == ':') {
      ValueSpan value = value_span(head, at + name.size() + 1, next);
      return LineSpan{.start = at, .next = next, .value_start = value.start, .value_end = value.end};
    }
    at = next;
  }
  return std::nullopt;
}

std::string mask_secrets(std::string_view head) {
  std::string out;
  out.reserve(head.size());
  for (size_t at = 0; at < head.size();) {
    size_t lf = head.find('\n', at);
    size_t next = lf == std::string_view::npos ? head.size() : lf + 1;
    std::string_view line = head.substr(at, next - at);
    at = next;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || !vc::http1::is_credential_field(line.substr(0, colon))) {
      out.append(line);
      continue;
    }
    ValueSpan value = value_span(line, colon + 1, line.size());
    out.append(line.substr(0, value.start));
    out.append(vc::http1::masked_credential(value.end - value.start));
    out.append(line.substr(value.end));
  }
  return out;
}

void append_unframed_fields(std::string& out, std::string_view head) {
  size_t first = head.find('\n');
  if (first == std::string_view::npos) return;
  for (size_t at = first + 1; at < head.size();) {
    size_t lf = head.find('\n', at);
    size_t next = lf == std::string_view::npos ? head.size() : lf + 1;
    std::string_view line = head.substr(at, next - at);
    at = next;
    if (line == "\r\n" || line == "\n") break;
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && vc::http1::is_framing_field(line.substr(0, colon))) continue;
    out.append(line);
  }
}

void end_with_length(std::string& out, size_t body_length) {
  out += "Content-Length: ";
  out += std::to_string(body_length);
  out += "\r\n\r\n";
}

ChunkedBody decode_chunked(const uint8_t* body, size_t length, size_t max_chunk) {
  ChunkedBody out;
  vc::http1::ChunkScanner scanner(max_chunk);
  size_t used = 0;
  switch (scanner.scan(body, length, used, &out.decoded)) {
    case vc::http1::ChunkScanner::Result::kDone:
      out.result = ChunkedResult::kComplete;
      out.consumed = used;
      break;
    case vc::http1::ChunkScanner::Result::kMalformed:
      out.result = ChunkedResult::kMalformed;
      out.decoded.clear();
      break;
    case vc::http1::ChunkScanner::Result::kMore:
      out.result = ChunkedResult::kIncomplete;
      out.decoded.clear();
      break;
  }
  return out;
}

}  // namespace vc::mitm::http
