#pragma once

// Decoding of captured HTTP bodies: chunked framing and content encodings
// (gzip, deflate, Brotli). Pure functions: no state, no logging, any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vindle::enginehost {

using Bytes = std::vector<std::uint8_t>;

// The most any content decoder produces: a few KiB of compressed input must
// not make the helper allocate without bound.
inline constexpr std::size_t kDecodedBodyCap = 25165824;  // 24 MiB
// Output area of one decoding step.
inline constexpr std::size_t kDecodeChunk = 65536;

// The value of the first header line named `name` (case-insensitive) in a
// header block of "Name: value" lines, trimmed; nullopt when absent.
std::optional<std::string_view> headerValue(std::string_view headers, std::string_view name);

// Removes chunked framing. Nullopt when the framing breaks before the last
// (zero-size) chunk, so the caller can keep what it captured.
std::optional<Bytes> decodeChunked(const Bytes& body);

// One gzip member (RFC 1952): the optional header fields are skipped, the
// deflate data inflated, the CRC-32 and size trailer not checked. Nullopt
// when the data is not gzip, broken, empty once decoded, or inflates beyond
// `limit`.
std::optional<Bytes> gunzip(const Bytes& body, std::size_t limit = kDecodedBodyCap);
// A "deflate" body with or without its zlib wrapper (the Adler-32 trailer is
// not checked).
std::optional<Bytes> deflateDecode(const Bytes& body, std::size_t limit = kDecodedBodyCap);
// A Brotli stream (RFC 7932); nullopt for empty input.
std::optional<Bytes> brotliDecode(const Bytes& body, std::size_t limit = kDecodedBodyCap);

// A body decoded by its Content-Encoding value.
struct DecodedBody {
  enum class Result { decoded, notEncoded, failed };
  Result result = Result::notEncoded;
  Bytes body;
  bool overLimit = false;     // failed because the decoded body passed the limit
  bool unknownCoding = false; // failed because the value names no coding decoded here
};
// The value is trimmed of blanks and tabs and lower-cased. Absent, empty or
// "identity": not encoded. "gzip"/"x-gzip", "br", "deflate"/"deflate-raw"
// are decoded; any other value (a list such as "gzip, br" included) fails,
// and so does a decoder that gives nothing, no bytes, or the input unchanged.
DecodedBody decodeHTTPBody(const Bytes& body, std::optional<std::string_view> contentEncoding,
                           std::size_t limit = kDecodedBodyCap);

// "decoded", "notEncoded" or "failed".
std::string_view decodeResultName(DecodedBody::Result result);

}  // namespace vindle::enginehost
