#include "http_body/http_body.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace vindle::enginehost {
namespace {

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// windowBits -15 raw deflate, 15 zlib.
Bytes deflated(const Bytes& plain, int windowBits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&z, plain.size()) + 16);
  z.next_in = const_cast<Bytef*>(plain.data());
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct GzipFields {
  bool extra = false, name = false, comment = false, headerCRC = false, badTrailer = false;
};

Bytes gzipped(const Bytes& plain, GzipFields f = {}) {
  std::uint8_t flags = (f.headerCRC ? 0x02 : 0) | (f.extra ? 0x04 : 0) | (f.name ? 0x08 : 0) | (f.comment ? 0x10 : 0);
  Bytes out{0x1f, 0x8b, 0x08, flags, 0, 0, 0, 0, 0, 3};
  if (f.extra) out.insert(out.end(), {4, 0, 'A', 'B', 1, 2});
  if (f.name) out.insert(out.end(), {'f', '.', 't', 'x', 't', 0});
  if (f.comment) out.insert(out.end(), {'h', 'i', 0});
  if (f.headerCRC) out.insert(out.end(), {0xaa, 0xbb});
  Bytes body = deflated(plain, -15);
  out.insert(out.end(), body.begin(), body.end());
  std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, plain.data(), static_cast<uInt>(plain.size())));
  if (f.badTrailer) crc ^= 0xffffffffu;
  std::uint32_t size = static_cast<std::uint32_t>(plain.size()) + (f.badTrailer ? 7 : 0);
  for (std::uint32_t v : {crc, size})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}

Bytes brotli(const Bytes& plain) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  Bytes out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(), plain.data(), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

using Result = DecodedBody::Result;
const Bytes kHello = bytes("hello, body decoding");

TEST(HTTPBody, ContentCodings) {
  struct Case {
    const char* name;
    std::optional<std::string> coding;
    Bytes body;
    Result result;
  };
  const Bytes gz = gzipped(kHello);
  const Bytes br = brotli(kHello);
  const Case cases[] = {
      {"no header", std::nullopt, gz, Result::notEncoded},
      {"empty header", "", gz, Result::notEncoded},
      {"only blanks", " \t ", gz, Result::notEncoded},
      {"identity in any case", "IdEnTiTy", gz, Result::notEncoded},
      {"GZIP in capitals with blanks", " \tGZIP ", gz, Result::decoded},
      {"x-gzip is gzip", "x-gzip", gz, Result::decoded},
      {"br with blanks", " BR ", br, Result::decoded},
      {"deflate with zlib wrapper", "deflate", deflated(kHello, 15), Result::decoded},
      {"bare deflate", "deflate", deflated(kHello, -15), Result::decoded},
      {"deflate-raw is deflate", "deflate-raw", deflated(kHello, 15), Result::decoded},
      {"a list is not split", "gzip, br", gz, Result::failed},
      {"compress", "compress", gz, Result::failed},
      {"zstd", "zstd", gz, Result::failed},
      {"gzip of 18 bytes", "gzip", Bytes(gz.begin(), gz.begin() + 18), Result::failed},
      {"gzip without its magic", "gzip", [&] { Bytes b = gz; b[2] = 7; return b; }(), Result::failed},
      {"truncated gzip", "gzip", [&] { Bytes b = gz; b.erase(b.begin() + 12, b.end() - 8); return b; }(),
       Result::failed},
      {"two-byte deflate", "deflate", Bytes{0x78, 0x9c}, Result::failed},
      {"br on plain text", "br", kHello, Result::failed},
      {"truncated br", "br", Bytes(br.begin(), br.end() - 3), Result::failed},
      {"gzip of an empty file", "gzip", gzipped({}), Result::failed},
      {"br of an empty file", "br", brotli({}), Result::failed},
      {"empty br body", "br", {}, Result::failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> coding;
    if (c.coding) coding = *c.coding;
    DecodedBody out = decodeHTTPBody(c.body, coding);
    EXPECT_EQ(decodeResultName(out.result), decodeResultName(c.result));
    EXPECT_EQ(out.body, c.result == Result::decoded ? kHello : Bytes{});
    // Only a value that names no coding decoded here says so; a body that
    // is not what its coding says does not.
    const bool unknown = c.coding == "gzip, br" || c.coding == "compress" || c.coding == "zstd";
    EXPECT_EQ(out.unknownCoding, unknown);
  }
}

TEST(HTTPBody, GzipHeaderFieldsAndTrailer) {
  struct Case {
    const char* name;
    GzipFields fields;
  };
  const Case cases[] = {
      {"extra field", {.extra = true}},
      {"file name", {.name = true}},
      {"comment", {.comment = true}},
      {"header CRC", {.headerCRC = true}},
      {"every field", {true, true, true, true, false}},
      {"wrong CRC-32 and size", {.badTrailer = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = gunzip(gzipped(kHello, c.fields));
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, kHello);
  }
  EXPECT_FALSE(gunzip(gzipped({}))) << "an empty member gives nothing";
}

TEST(HTTPBody, OutputOverTheCapFails) {
  const Bytes big(kDecodedBodyCap + 1, 'a');
  const Bytes exact(kDecodedBodyCap, 'a');
  for (auto [name, coding, packed] : {std::tuple{"gzip", "gzip", gzipped(big)}, std::tuple{"br", "br", brotli(big)},
                                      std::tuple{"deflate", "deflate", deflated(big, 15)}}) {
    SCOPED_TRACE(name);
    EXPECT_LT(packed.size(), 1u << 20) << "a small body, a large output";
    DecodedBody out = decodeHTTPBody(packed, std::string_view(coding));
    EXPECT_EQ(out.result, Result::failed);
    EXPECT_TRUE(out.overLimit);
  }
  EXPECT_FALSE(gunzip(gzipped(big)));
  EXPECT_FALSE(brotliDecode(brotli(big)));
  auto atCap = brotliDecode(brotli(exact));
  ASSERT_TRUE(atCap);
  EXPECT_EQ(atCap->size(), kDecodedBodyCap);
  // A caller's smaller bound is kept too.
  DecodedBody bounded = decodeHTTPBody(gzipped(Bytes(5000, 'b')), std::string_view("gzip"), 4096);
  EXPECT_EQ(bounded.result, Result::failed);
  EXPECT_TRUE(bounded.overLimit);
}

}  // namespace
}  // namespace vindle::enginehost
