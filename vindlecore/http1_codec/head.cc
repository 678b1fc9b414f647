#include "http1_codec/head.h"

#include <algorithm>
#include <array>

#include "support/text.h"

namespace vc::http1 {
namespace {

// RFC 9110 token characters, as a table: every header name is checked.
constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = table[c - 'a' + 'A'] = true;
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

Head refused(const char* reason) {
  Head head;
  head.status = HeadStatus::kRefused;
  head.reason = reason;
  return head;
}

}  // namespace

bool is_token(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return kTokenChars[static_cast<unsigned char>(c)]; });
}

bool is_clean_value(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool is_credential_field(std::string_view name) {
  static constexpr std::string_view kCredentials[] = {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie"};
  return std::any_of(std::begin(kCredentials), std::end(kCredentials),
                     [&](std::string_view c) { return vindle::ascii::equalsIgnoringCase(c, name); });
}

std::string masked_credential(size_t length) {
  return "\u2022\u2022\u2022\u2022 (" + std::to_string(length) + " bytes)";
}

Head read_head(std::string_view bytes, size_t max_head) {
  const std::string_view window = bytes.substr(0, std::min(bytes.size(), max_head));
  // Every line ends in CR LF: a LF without its CR, or a CR followed by
  // anything but LF, can never become a valid head.
  size_t end = std::string_view::npos;
  for (size_t i = 0; i < window.size(); ++i) {
    char c = window[i];
    if (c == '\n' && (i == 0 || window[i - 1] != '\r')) return refused("bare LF line end");
    if (c == '\r' && i + 1 < window.size() && window[i + 1] != '\n') return refused("bare CR line end");
    if (c == '\0') return refused("NUL in head");
    if (c == '\n' && i >= 3 && window[i - 2] == '\n') {
      end = i + 1;
      break;
    }
  }
  if (end == std::string_view::npos) {
    if (bytes.size() >= max_head) return refused("head over the size limit");
    return Head{};
  }
  Head head;
  const std::string_view text = window.substr(0, end - 4);
  size_t start = 0;
  bool first = true;
  for (;;) {
    size_t cr = text.find('\r', start);
    std::string_view line = text.substr(start, cr == std::string_view::npos ? std::string_view::npos : cr - start);
    if (first) {
      head.start_line = line;
      first = false;
    } else {
      if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) return refused("obs-fold header line");
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) return refused("header line without a colon");
      std::string_view name = line.substr(0, colon);
      if (!is_token(name)) return refused("header name is not a token");
      head.fields.push_back({name, vindle::ascii::trim(line.substr(colon + 1), vindle::ascii::kBlanks)});
    }
    if (cr == std::string_view::npos) break;
    start = cr + 2;
  }
  head.status = HeadStatus::kOk;
  head.size = end;
  return head;
}

FramingFields framing_fields(const std::vector<Field>& fields) {
  FramingFields out;
  std::string_view first;
  std::string_view coding;
  for (const auto& f : fields) {
    if (vindle::ascii::equalsIgnoringCase(f.name, "Content-Length")) {
      if (out.length_lines++ == 0) {
        first = f.value;
      } else if (f.value != first) {
        out.lengths_differ = true;
      }
    } else if (vindle::ascii::equalsIgnoringCase(f.name, "Transfer-Encoding")) {
      ++out.coding_lines;
      coding = f.value;  // the last line names the last coding
    }
  }
  if (out.length_lines > 0 && !first.empty() && first.size() <= 18 &&
      std::all_of(first.begin(), first.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    out.length_is_number = true;
    for (char c : first) out.length = out.length * 10 + static_cast<uint64_t>(c - '0');
  }
  if (out.coding_lines > 0) {
    size_t comma = coding.rfind(',');
    std::string_view last =
        vindle::ascii::trim(comma == std::string_view::npos ? coding : coding.substr(comma + 1), vindle::ascii::kBlanks);
    out.chunked_last = vindle::ascii::equalsIgnoringCase(last, "chunked");
  }
  return out;
}

bool is_framing_field(std::string_view name) {
  return vindle::ascii::equalsIgnoringCase(name, "Content-Length") ||
         vindle::ascii::equalsIgnoringCase(name, "Transfer-Encoding");
}

bool set_content_length(std::string& head, uint64_t length) {
  Head read = read_head(head, head.size() + 1);
  if (read.status != HeadStatus::kOk) return false;
  const Field* field = find_field(read.fields, "Content-Length");
  if (field == nullptr) return false;
  size_t at = static_cast<size_t>(field->value.data() - head.data());
  head.replace(at, field->value.size(), std::to_string(length));
  return true;
}

std::optional<uint64_t> declared_length(std::string_view block) {
  while (!block.empty() && (block.back() == '\r' || block.back() == '\n')) block.remove_suffix(1);
  // A block that starts with a field line has no start line of its own.
  size_t colon = block.find(':');
  bool field_first = colon != std::string_view::npos && colon < block.find('\r') && is_token(block.substr(0, colon));
  std::string head = field_first ? "-\r\n" : "";
  head.append(block).append("\r\n\r\n");
  Head read = read_head(head, head.size() + 1);
  if (read.status != HeadStatus::kOk) return std::nullopt;
  FramingFields framing = framing_fields(read.fields);
  if (!framing.length_is_number || framing.lengths_differ) return std::nullopt;
  return framing.length;
}

bool body_framing(const std::vector<Field>& fields, bool until_close_default, Framing& out, const char** reason) {
  const FramingFields read = framing_fields(fields);
  auto fail = [&](const char* why) {
    if (reason) *reason = why;
    return false;
  };
  if (read.length_lines > 1) return fail("more than one Content-Length");
  if (read.coding_lines > 0 && read.length_lines > 0) return fail("Transfer-Encoding with Content-Length");
  out = Framing{};
  if (read.coding_lines > 0) {
    if (!read.chunked_last) return fail("last transfer coding is not chunked");
    out.kind = BodyKind::kChunked;
    return true;
  }
  if (read.length_lines > 0) {
    if (!read.length_is_number) return fail("Content-Length is not all digits");
    out.kind = read.length == 0 ? BodyKind::kNone : BodyKind::kLength;
    out.length = read.length;
    return true;
  }
  out.kind = until_close_default ? BodyKind::kUntilClose : BodyKind::kNone;
  return true;
}

Framing response_framing(const Framing& fields_framing, int status, bool answers_head) {
  if (answers_head || (status >= 100 && status < 200) || status == 204 || status == 304) return Framing{};
  return fields_framing;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "HTTP/" digit "." digit.
bool is_version(std::string_view text) {
  return text.size() == 8 && text.compare(0, 5, "HTTP/") == 0 && is_digit(text[5]) && text[6] == '.' &&
         is_digit(text[7]);
}

}  // namespace

// HTTP-version SP 3DIGIT SP reason-phrase (the reason may be absent).
bool parse_status_line(std::string_view line, StatusLine& out) {
  if (line.size() < 12 || !is_version(line.substr(0, 8)) || line[8] != ' ') return false;
  if (!is_digit(line[9]) || !is_digit(line[10]) || !is_digit(line[11]) || line[9] == '0') return false;
  if (line.size() > 12 && line[12] != ' ') return false;
  out.major = line[5] - '0';
  out.minor = line[7] - '0';
  out.code = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
  out.reason = line.size() > 13 ? line.substr(13) : std::string_view();
  return true;
}

// method SP request-target SP HTTP-version; the target is visible ASCII.
bool parse_request_line(std::string_view line, RequestLine& out) {
  size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return false;
  size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || !is_version(line.substr(sp2 + 1))) return false;
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (target.empty() || !std::all_of(target.begin(), target.end(), [](char c) { return c > ' ' && c < 0x7f; }))
    return false;
  std::string_view method = line.substr(0, sp1);
  if (!is_token(method)) return false;
  out.method = method;
  out.target = target;
  out.major = line[sp2 + 6] - '0';
  out.minor = line[sp2 + 8] - '0';
  return true;
}

const Field* find_field(const std::vector<Field>& fields, std::string_view name) {
  for (const auto& f : fields)
    if (vindle::ascii::equalsIgnoringCase(f.name, name)) return &f;
  return nullptr;
}

bool has_token(const std::vector<Field>& fields, std::string_view name, std::string_view token) {
  for (const auto& f : fields) {
    if (!vindle::ascii::equalsIgnoringCase(f.name, name)) continue;
    std::string_view rest = f.value;
    for (;;) {
      size_t comma = rest.find(',');
      std::string_view item = vindle::ascii::trim(rest.substr(0, comma), vindle::ascii::kBlanks);
      if (vindle::ascii::equalsIgnoringCase(item, token)) return true;
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
  }
  return false;
}

Message read_message_head(std::string_view bytes, bool until_close_default, size_t max_head) {
  Message m;
  m.head = read_head(bytes, max_head);
  if (m.head.status != HeadStatus::kOk) return m;
  const char* reason = "";
  if (!body_framing(m.head.fields, until_close_default, m.framing, &reason)) {
    m.head.status = HeadStatus::kRefused;
    m.head.reason = reason;
  }
  return m;
}

bool request_fields_ok(const std::vector<Field>& fields, const char** reason) {
  int hosts = 0;
  for (const auto& f : fields) {
    if (vindle::ascii::equalsIgnoringCase(f.name, "Host")) ++hosts;
  }
  if (hosts <= 1) return true;
  if (reason) *reason = "more than one Host";
  return false;
}

Message read_request_head(std::string_view bytes, size_t max_head) {
  Message m = read_message_head(bytes, false, max_head);
  const char* reason = "";
  if (m.head.status == HeadStatus::kOk && !request_fields_ok(m.head.fields, &reason)) {
    m.head.status = HeadStatus::kRefused;
    m.head.reason = reason;
  }
  return m;
}

}  // namespace vc::http1
