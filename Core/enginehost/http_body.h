#pragma once

// Decoding of captured HTTP bodies: chunked framing and content encodings.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vindle::enginehost {

using Bytes = std::vector<std::uint8_t>;

// The value of the first header line named `name` (case-insensitive) in a
// header block of "Name: value" lines, trimmed; nullopt when absent.
std::optional<std::string_view> headerValue(std::string_view headers, std::string_view name);

// Removes chunked framing. Nullopt when the framing breaks before the last
// (zero-size) chunk, so the caller can keep what it captured.
std::optional<Bytes> decodeChunked(const Bytes& body);

// One gzip member inflated to at most `limit` bytes; nullopt when the data is
// not gzip, broken, or inflates beyond the limit.
std::optional<Bytes> gunzip(const Bytes& body, std::size_t limit);

// A body decoded by its Content-Encoding value.
struct DecodedBody {
  enum class Result { decoded, notEncoded, failed };
  Result result = Result::notEncoded;
  Bytes body;
  bool overLimit = false;  // failed because the decoded body passed the limit
};
// gzip and x-gzip are gunzipped, deflate (zlib or raw) and deflate-raw
// inflated; none, empty or identity is not encoded; anything else (br
// included) or broken data fails.
DecodedBody decodeHTTPBody(const Bytes& body, std::optional<std::string_view> contentEncoding, std::size_t limit);

}  // namespace vindle::enginehost
