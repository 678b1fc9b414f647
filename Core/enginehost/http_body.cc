#include "enginehost/http_body.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

namespace vindle::enginehost {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// windowBits: 16+15 gzip, 15 zlib, -15 raw deflate.
std::optional<Bytes> inflateBounded(const Bytes& body, int windowBits, std::size_t limit, bool* overLimit = nullptr) {
  z_stream stream{};
  if (inflateInit2(&stream, windowBits) != Z_OK) return std::nullopt;
  stream.next_in = const_cast<Bytef*>(body.data());
  stream.avail_in = static_cast<uInt>(std::min<std::size_t>(body.size(), UINT32_MAX));
  Bytes out;
  std::uint8_t chunk[16384];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    stream.next_out = chunk;
    stream.avail_out = sizeof chunk;
    rc = inflate(&stream, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    std::size_t produced = sizeof chunk - stream.avail_out;
    if (out.size() + produced > limit) {
      if (overLimit) *overLimit = true;
      rc = Z_MEM_ERROR;
      break;
    }
    out.insert(out.end(), chunk, chunk + produced);
    if (rc == Z_OK && produced == 0 && stream.avail_in == 0) {
      rc = Z_DATA_ERROR;  // truncated
      break;
    }
  }
  inflateEnd(&stream);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string_view> headerValue(std::string_view headers, std::string_view name) {
  std::size_t pos = 0;
  while (pos <= headers.size()) {
    std::size_t end = headers.find('\n', pos);
    if (end == std::string_view::npos) end = headers.size();
    std::string_view line = headers.substr(pos, end - pos);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && equalsIgnoringCase(trim(line.substr(0, colon)), name))
      return trim(line.substr(colon + 1));
    pos = end + 1;
  }
  return std::nullopt;
}

std::optional<Bytes> decodeChunked(const Bytes& body) {
  Bytes out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t cr = pos;
    while (cr + 1 < body.size() && !(body[cr] == '\r' && body[cr + 1] == '\n')) ++cr;
    if (cr + 1 >= body.size()) return std::nullopt;
    std::string_view line(reinterpret_cast<const char*>(body.data()) + pos, cr - pos);
    line = trim(line.substr(0, line.find(';')));
    std::uint64_t size = 0;
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
    if (line.empty() || ec != std::errc() || end != line.data() + line.size()) return std::nullopt;
    std::size_t data = cr + 2;
    if (size == 0) return out;  // trailers are ignored
    if (size > body.size() - data) return std::nullopt;
    out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(data),
               body.begin() + static_cast<std::ptrdiff_t>(data + size));
    pos = data + size;
    if (pos + 2 > body.size() || body[pos] != '\r' || body[pos + 1] != '\n') return std::nullopt;
    pos += 2;
  }
}

std::optional<Bytes> gunzip(const Bytes& body, std::size_t limit) {
  if (body.size() < 19 || body[0] != 0x1f || body[1] != 0x8b || body[2] != 0x08) return std::nullopt;
  return inflateBounded(body, 16 + MAX_WBITS, limit);
}

DecodedBody decodeHTTPBody(const Bytes& body, std::optional<std::string_view> contentEncoding, std::size_t limit) {
  if (!contentEncoding) return {DecodedBody::Result::notEncoded, {}};
  std::string value = lower(trim(*contentEncoding));
  if (value.empty() || value == "identity") return {DecodedBody::Result::notEncoded, {}};
  std::optional<Bytes> out;
  bool overLimit = false;
  if (value == "gzip" || value == "x-gzip") {
    if (body.size() >= 19 && body[0] == 0x1f && body[1] == 0x8b && body[2] == 0x08)
      out = inflateBounded(body, 16 + MAX_WBITS, limit, &overLimit);
  } else if (value == "deflate") {
    out = inflateBounded(body, MAX_WBITS, limit, &overLimit);
    if (!out && !overLimit) out = inflateBounded(body, -MAX_WBITS, limit, &overLimit);
  } else if (value == "deflate-raw") {
    out = inflateBounded(body, -MAX_WBITS, limit, &overLimit);
  }
  if (!out) return {DecodedBody::Result::failed, {}, overLimit};
  return {DecodedBody::Result::decoded, std::move(*out)};
}

}  // namespace vindle::enginehost
