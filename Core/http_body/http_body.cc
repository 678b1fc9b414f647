#include "http_body/http_body.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <string>

#include "support/text.h"

namespace vindle::enginehost {
namespace {

std::string_view trim(std::string_view text) {
  // A header line may keep its CR at the end.
  return ascii::trimRight(ascii::trimLeft(text, ascii::kBlanks), " \t\r");
}

enum class Step { progress, end, error };

// The shared chunked decoder: one 64 KiB output area per step, all input
// present from the start. `step` runs the decoder once and reports how many
// output bytes it wrote and how much input is left.
template <typename StepFn>
std::optional<Bytes> streamDecompress(std::size_t limit, bool& overLimit, StepFn&& step) {
  Bytes out;
  std::vector<std::uint8_t> chunk(kDecodeChunk);
  for (;;) {
    std::size_t produced = 0;
    std::size_t inputLeft = 0;
    Step status = step(chunk.data(), chunk.size(), produced, inputLeft);
    if (status == Step::error) return std::nullopt;
    if (out.size() + produced > limit) {
      overLimit = true;
      return std::nullopt;
    }
    out.insert(out.end(), chunk.data(), chunk.data() + produced);
    if (status == Step::end) {
      if (out.empty()) return std::nullopt;
      return out;
    }
    if (produced == 0 && inputLeft == 0) return std::nullopt;  // truncated: no progress
  }
}

struct InflateStream {
  z_stream z{};
  bool ready = false;
  ~InflateStream() {
    if (ready) inflateEnd(&z);
  }
};

std::optional<Bytes> inflateRaw(const std::uint8_t* data, std::size_t size, std::size_t limit, bool& overLimit) {
  if (size == 0 || size > UINT32_MAX) return std::nullopt;
  InflateStream stream;
  if (inflateInit2(&stream.z, -MAX_WBITS) != Z_OK) return std::nullopt;
  stream.ready = true;
  stream.z.next_in = const_cast<Bytef*>(data);
  stream.z.avail_in = static_cast<uInt>(size);
  return streamDecompress(limit, overLimit, [&](std::uint8_t* area, std::size_t capacity, std::size_t& produced,
                                                std::size_t& inputLeft) {
    stream.z.next_out = area;
    stream.z.avail_out = static_cast<uInt>(capacity);
    int rc = inflate(&stream.z, Z_FINISH);
    produced = capacity - stream.z.avail_out;
    inputLeft = stream.z.avail_in;
    if (rc == Z_STREAM_END) return Step::end;
    if (rc == Z_OK || rc == Z_BUF_ERROR) return Step::progress;
    return Step::error;
  });
}

struct BrotliStream {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  ~BrotliStream() {
    if (state != nullptr) BrotliDecoderDestroyInstance(state);
  }
};

}  // namespace

std::optional<std::string_view> headerValue(std::string_view headers, std::string_view name) {
  std::size_t pos = 0;
  while (pos <= headers.size()) {
    std::size_t end = headers.find('\n', pos);
    if (end == std::string_view::npos) end = headers.size();
    std::string_view line = headers.substr(pos, end - pos);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && ascii::equalsIgnoringCase(trim(line.substr(0, colon)), name))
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

namespace {

std::optional<Bytes> gunzipBounded(const Bytes& body, std::size_t limit, bool& overLimit) {
  const std::size_t n = body.size();
  if (n < 19 || body[0] != 0x1f || body[1] != 0x8b || body[2] != 0x08) return std::nullopt;
  const std::uint8_t flags = body[3];
  std::size_t pos = 10;
  if (flags & 0x04) pos = 12 + (static_cast<std::size_t>(body[10]) | static_cast<std::size_t>(body[11]) << 8);
  auto skipZeroTerminated = [&] {
    while (pos < n && body[pos] != 0) ++pos;
    pos = std::min(pos + 1, n + 1);
  };
  if (flags & 0x08) skipZeroTerminated();
  if (flags & 0x10) skipZeroTerminated();
  if (flags & 0x02) pos += 2;
  if (pos >= n - 8) return std::nullopt;
  return inflateRaw(body.data() + pos, n - 8 - pos, limit, overLimit);
}

std::optional<Bytes> deflateBounded(const Bytes& body, std::size_t limit, bool& overLimit) {
  if (body.size() < 3) return std::nullopt;
  const bool zlibHeader = (body[0] & 0x0f) == 8 && (body[0] * 256 + body[1]) % 31 == 0;
  if (zlibHeader) {
    if (auto out = inflateRaw(body.data() + 2, body.size() - 2, limit, overLimit)) return out;
    if (overLimit) return std::nullopt;
  }
  return inflateRaw(body.data(), body.size(), limit, overLimit);
}

std::optional<Bytes> brotliBounded(const Bytes& body, std::size_t limit, bool& overLimit) {
  if (body.empty()) return std::nullopt;
  BrotliStream stream;
  if (stream.state == nullptr) return std::nullopt;
  const std::uint8_t* next_in = body.data();
  std::size_t available_in = body.size();
  return streamDecompress(limit, overLimit, [&](std::uint8_t* area, std::size_t capacity, std::size_t& produced,
                                                std::size_t& inputLeft) {
    std::uint8_t* next_out = area;
    std::size_t available_out = capacity;
    BrotliDecoderResult rc =
        BrotliDecoderDecompressStream(stream.state, &available_in, &next_in, &available_out, &next_out, nullptr);
    produced = capacity - available_out;
    inputLeft = available_in;
    switch (rc) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        return Step::end;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return Step::progress;
      default:
        return Step::error;
    }
  });
}

}  // namespace

std::optional<Bytes> gunzip(const Bytes& body, std::size_t limit) {
  bool overLimit = false;
  return gunzipBounded(body, limit, overLimit);
}

std::optional<Bytes> deflateDecode(const Bytes& body, std::size_t limit) {
  bool overLimit = false;
  return deflateBounded(body, limit, overLimit);
}

std::optional<Bytes> brotliDecode(const Bytes& body, std::size_t limit) {
  bool overLimit = false;
  return brotliBounded(body, limit, overLimit);
}

DecodedBody decodeHTTPBody(const Bytes& body, std::optional<std::string_view> contentEncoding, std::size_t limit) {
  using Result = DecodedBody::Result;
  if (!contentEncoding) return {Result::notEncoded, {}};
  std::string value = ascii::toLower(trim(*contentEncoding));
  if (value.empty() || value == "identity") return {Result::notEncoded, {}};
  bool overLimit = false;
  std::optional<Bytes> out;
  if (value == "gzip" || value == "x-gzip") {
    out = gunzipBounded(body, limit, overLimit);
  } else if (value == "br") {
    out = brotliBounded(body, limit, overLimit);
  } else if (value == "deflate" || value == "deflate-raw") {
    out = deflateBounded(body, limit, overLimit);
  } else {
    return {Result::failed, {}, false, true};
  }
  if (!out) return {Result::failed, {}, overLimit};
  if (out->empty() || *out == body) return {Result::failed, {}};
  return {Result::decoded, std::move(*out)};
}

std::string_view decodeResultName(DecodedBody::Result result) {
  switch (result) {
    case DecodedBody::Result::decoded:
      return "decoded";
    case DecodedBody::Result::notEncoded:
      return "notEncoded";
    case DecodedBody::Result::failed:
      break;
  }
  return "failed";
}

}  // namespace vindle::enginehost
