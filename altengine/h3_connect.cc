#include "h3_connect.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>

namespace vc::alt::h3 {

namespace {

constexpr std::uint8_t kHeadersFrame = 0x01;
constexpr char kAuthName[] = "hysteria-auth";
constexpr std::uint64_t kMaxValue = (std::uint64_t{1} << 62) - 1;

// RFC 9204 Appendix A: the static entries named :status and their values.
std::optional<std::uint64_t> static_status(std::uint64_t index) {
  switch (index) {
    case 24: return 103;
    case 25: return 200;
    case 26: return 304;
    case 27: return 404;
    case 28: return 503;
    case 63: return 100;
    case 64: return 204;
    case 65: return 206;
    case 66: return 302;
    case 67: return 400;
    case 68: return 403;
    case 69: return 421;
    case 70: return 425;
    case 71: return 500;
    default: return std::nullopt;
  }
}

void append_text(const std::string& text, Bytes& out) {
  append_prefixed_integer(text.size(), 7, out);
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

void append_varint(std::uint64_t value, Bytes& out) {
  if (value < 64) {
    out.push_back(static_cast<std::uint8_t>(value));
  } else if (value < 16384) {
    out.push_back(static_cast<std::uint8_t>(0x40 | (value >> 8)));
    out.push_back(static_cast<std::uint8_t>(value));
  } else {
    out.push_back(static_cast<std::uint8_t>(0x80 | ((value >> 24) & 0x3f)));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
  }
}

void append_prefixed_integer(std::uint64_t value, int prefix_bits, Bytes& out) {
  const std::uint64_t max = (std::uint64_t{1} << prefix_bits) - 1;
  if (value < max) {
    out.push_back(static_cast<std::uint8_t>(value));
    return;
  }
  out.push_back(static_cast<std::uint8_t>(max));
  std::uint64_t rest = value - max;
  while (rest >= 128) {
    out.push_back(static_cast<std::uint8_t>((rest & 0x7f) | 0x80));
    rest >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(rest));
}

std::optional<std::pair<std::uint64_t, std::size_t>> read_varint(std::span<const std::uint8_t> in, std::size_t at) {
  if (at >= in.size()) return std::nullopt;
  std::size_t length = std::size_t{1} << (in[at] >> 6);
  if (in.size() - at < length) return std::nullopt;
  std::uint64_t value = in[at] & 0x3f;
  for (std::size_t i = 1; i < length; ++i) value = value << 8 | in[at + i];
  return std::make_pair(value, length);
}

std::optional<std::pair<std::uint64_t, std::size_t>> read_prefixed_integer(std::span<const std::uint8_t> in,
                                                                           std::size_t at, int prefix_bits) {
  if (at >= in.size()) return std::nullopt;
  const std::uint64_t max = (std::uint64_t{1} << prefix_bits) - 1;
  std::uint64_t value = in[at] & max;
  if (value < max) return std::make_pair(value, std::size_t{1});
  std::size_t i = at + 1;
  int shift = 0;
  while (i < in.size()) {
    std::uint8_t b = in[i++];
    if (shift > 56) return std::nullopt;
    value += static_cast<std::uint64_t>(b & 0x7f) << shift;
    if (value > kMaxValue) return std::nullopt;
    if (b < 0x80) return std::make_pair(value, i - at);
    shift += 7;
  }
  return std::nullopt;
}

ConnectRequest build_connect(const std::string& host, std::uint16_t port, const std::string& auth) {
  Bytes section = {0x00, 0x00, 0xcf, 0x50};
  append_text(host + ":" + std::to_string(port), section);
  section.push_back(0x27);
  section.push_back(0x06);
  section.insert(section.end(), kAuthName, kAuthName + sizeof kAuthName - 1);
  append_prefixed_integer(auth.size(), 7, section);
  std::size_t value_at = section.size();
  section.insert(section.end(), auth.begin(), auth.end());

  ConnectRequest request;
  request.frame.push_back(kHeadersFrame);
  append_varint(section.size(), request.frame);
  std::size_t header = request.frame.size();
  request.frame.insert(request.frame.end(), section.begin(), section.end());
  request.loggable = header + value_at;
  return request;
}

std::string loggable_hex(const ConnectRequest& request) {
  std::size_t n = std::min<std::size_t>({request.loggable, 32, request.frame.size()});
  std::string out;
  for (const std::string& h : hex_bytes(Bytes(request.frame.begin(), request.frame.begin() + n))) {
    if (!out.empty()) out += ' ';
    out += h;
  }
  return out;
}

StatusResult parse_status(std::span<const std::uint8_t> in) {
  StatusResult result;
  auto unreadable = [&result] {
    result.error = Error{"Hysteria2", -2, "Response too short"};
    return result;
  };
  if (in.size() < 2) return unreadable();
  auto ric = read_prefixed_integer(in, 0, 8);
  if (!ric) return unreadable();
  std::size_t pos = ric->second;
  if (pos < in.size()) {
    auto base = read_prefixed_integer(in, pos, 7);
    if (!base) return unreadable();
    pos += base->second;
  }
  while (pos < in.size()) {
    std::uint8_t b = in[pos];
    if (b >= 0xc0) {
      auto index = read_prefixed_integer(in, pos, 6);
      if (!index) return unreadable();
      pos += index->second;
      if (auto s = static_status(index->first)) result.status = *s;
    } else if (b >= 0x80) {
      auto index = read_prefixed_integer(in, pos, 6);
      if (!index) return unreadable();
      pos += index->second;
    } else if (b >= 0x40 && b < 0x60) {
      auto index = read_prefixed_integer(in, pos, 4);
      if (!index) return unreadable();
      auto length = read_prefixed_integer(in, pos + index->second, 7);
      if (!length || length->first > in.size()) return unreadable();
      std::size_t value_at = pos + index->second + length->second;
      if (value_at + length->first > in.size()) return unreadable();
      if ((b & 0x10) != 0 && index->first == 24 && length->first > 0) {
        const char* first = reinterpret_cast<const char*>(in.data() + value_at);
        const char* last = first + length->first;
        if (*first == '+') ++first;
        std::int64_t v = 0;
        auto [end, ec] = std::from_chars(first, last, v);
        if (ec == std::errc() && end == last && first != last && v >= 0) result.status = static_cast<std::uint64_t>(v);
      }
      pos = value_at + length->first;
    } else if (b >= 0x20 && b < 0x40) {
      auto name = read_prefixed_integer(in, pos, 3);
      if (!name || name->first > in.size()) return unreadable();
      std::size_t p = pos + name->second + name->first;
      if (p >= in.size()) break;
      auto length = read_prefixed_integer(in, p, 7);
      if (!length || length->first > in.size()) return unreadable();
      pos = p + length->second + length->first;
    } else {
      pos += 1;
    }
  }
  return result;
}

ConnectAnswerReader::State ConnectAnswerReader::refuse(int code, std::string text) {
  error_ = Error{"Hysteria2", code, std::move(text)};
  state_ = State::refused;
  return state_;
}

ConnectAnswerReader::State ConnectAnswerReader::feed(std::span<const std::uint8_t> bytes) {
  if (state_ != State::need_more) return state_;
  // The rest of a frame being skipped is dropped as it arrives.
  std::size_t drop = std::min(skip_, bytes.size());
  skip_ -= drop;
  buffer_.insert(buffer_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(drop), bytes.end());
  for (;;) {
    auto type = read_varint(buffer_, 0);
    if (!type) return state_;
    auto length = read_varint(buffer_, type->second);
    if (!length) return state_;
    std::size_t header = type->second + length->second;
    if (type->first != kHeadersFrame) {
      ++skipped_;
      std::size_t have = buffer_.size() - header;
      if (length->first > have) {
        skip_ = static_cast<std::size_t>(std::min<std::uint64_t>(length->first - have, SIZE_MAX));
        buffer_.clear();
        return state_;
      }
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(header + length->first));
      continue;
    }
    if (length->first > kMaxHeaders) return refuse(-2, "Response too long");
    if (buffer_.size() - header < length->first) return state_;
    std::span<const std::uint8_t> section(buffer_.data() + header, static_cast<std::size_t>(length->first));
    StatusResult status = parse_status(section);
    if (status.error) return refuse(status.error->code, status.error->text);
    if (status.status != 200) {
      return refuse(static_cast<int>(std::min<std::uint64_t>(status.status, INT32_MAX)),
                    "HTTP/3 CONNECT failed with status " + std::to_string(status.status));
    }
    surplus_.assign(buffer_.begin() + static_cast<std::ptrdiff_t>(header + length->first), buffer_.end());
    buffer_.clear();
    state_ = State::accepted;
    return state_;
  }
}

}  // namespace vc::alt::h3
