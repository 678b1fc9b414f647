// The HTTP/3 CONNECT request's bytes and the reading of its answer.
#include "h3_connect.h"

#include <gtest/gtest.h>

#include <string>

namespace vc::alt::h3 {
namespace {

Bytes bytes(std::initializer_list<int> list) {
  Bytes out;
  for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(H3Connect, RequestBytes) {
  ConnectRequest r = build_connect("10.0.0.1", 443, "abc");
  Bytes expected = concat({bytes({0x01, 0x24, 0x00, 0x00, 0xcf, 0x50, 0x0c}), text("10.0.0.1:443"),
                           bytes({0x27, 0x06}), text("hysteria-auth"), bytes({0x03}), text("abc")});
  EXPECT_EQ(r.frame, expected);
  EXPECT_EQ(r.frame.size(), 38u);
  EXPECT_EQ(r.loggable, 35u);
  // A field section of 64 bytes or more has a two-byte length.
  ConnectRequest longer = build_connect(std::string(60, 'h'), 443, "abc");
  EXPECT_EQ(longer.frame[1], 0x40);
  EXPECT_EQ(longer.frame[2], longer.frame.size() - 3);
}

TEST(H3Connect, TheLogLineNeverShowsThePassword) {
  // A short authority puts the password inside the first 32 bytes.
  ConnectRequest r = build_connect("a", 1, "s3cr3t-pass");
  std::string hex = loggable_hex(r);
  EXPECT_EQ(hex.find("73 33 63"), std::string::npos) << hex;  // "s3c"
  EXPECT_EQ(hex.size(), r.loggable * 3 - 1);
  EXPECT_EQ(loggable_hex(build_connect("10.0.0.1", 443, "abc")).size(), 32u * 3 - 1);
}

TEST(H3Connect, PrefixIntegers) {
  struct Row {
    std::uint64_t value;
    Bytes encoded;
  };
  const Row rows[] = {{126, bytes({0x7e})}, {127, bytes({0x7f, 0x00})}, {300, bytes({0x7f, 0xad, 0x01})}};
  for (const Row& row : rows) {
    Bytes out;
    append_prefixed_integer(row.value, 7, out);
    EXPECT_EQ(out, row.encoded) << row.value;
    auto back = read_prefixed_integer(row.encoded, 0, 7);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->first, row.value);
    EXPECT_EQ(back->second, row.encoded.size());
  }
  // An authority of 127 bytes: 0x7F 0x00 after 0x50.
  ConnectRequest r = build_connect(std::string(123, 'x'), 443, "");
  EXPECT_EQ(r.frame[7], 0x7f);
  EXPECT_EQ(r.frame[8], 0x00);
  // Hostile integers: unterminated, and beyond 62 bits.
  EXPECT_FALSE(read_prefixed_integer(bytes({0x7f, 0x80}), 0, 7));
  EXPECT_FALSE(read_prefixed_integer(bytes({0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}), 0, 7));
  auto v = read_varint(bytes({0x40, 0x25}), 0);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->first, 0x25u);
  EXPECT_FALSE(read_varint(bytes({0x80, 0x00}), 0));
}

TEST(H3Connect, Answers) {
  struct Row {
    const char* name;
    Bytes answer;
    ConnectAnswerReader::State state;
    int code;
    Bytes surplus;
  };
  using S = ConnectAnswerReader::State;
  const Row rows[] = {
      {"status 200 by static index", bytes({0x01, 0x03, 0x00, 0x00, 0xd9}), S::accepted, 0, {}},
      {"status 233 as a literal", bytes({0x01, 0x08, 0x00, 0x00, 0x5f, 0x09, 0x03, '2', '3', '3'}), S::refused, 233, {}},
      {"no status", bytes({0x01, 0x03, 0x00, 0x00, 0xd1}), S::refused, 0, {}},
      {"field section of one byte", bytes({0x01, 0x01, 0x00}), S::refused, -2, {}},
      {"another frame first", bytes({0x21, 0x02, 0xaa, 0xbb, 0x01, 0x03, 0x00, 0x00, 0xd9}), S::accepted, 0, {}},
      {"a lone frame of another type", bytes({0x21, 0x02, 0xaa, 0xbb}), S::need_more, 0, {}},
      {"HEADERS not complete", bytes({0x01, 0x03, 0x00, 0x00}), S::need_more, 0, {}},
      {"flow bytes after HEADERS", bytes({0x01, 0x03, 0x00, 0x00, 0xd9, 'h', 'i'}), S::accepted, 0, text("hi")},
      {"HEADERS far too long", bytes({0x01, 0x80, 0x10, 0x00, 0x00}), S::refused, -2, {}},
      {"value length past the section", bytes({0x01, 0x04, 0x00, 0x00, 0x5f, 0x09}), S::refused, -2, {}},
  };
  for (const Row& row : rows) {
    for (bool bytewise : {false, true}) {
      ConnectAnswerReader reader;
      S state = S::need_more;
      Bytes later;  // what arrives after the answer is the flow's, the caller's to relay
      if (bytewise) {
        for (std::uint8_t b : row.answer) {
          if (state == S::accepted) {
            later.push_back(b);
          } else {
            state = reader.feed(std::span<const std::uint8_t>(&b, 1));
          }
        }
      } else {
        state = reader.feed(row.answer);
      }
      EXPECT_EQ(state, row.state) << row.name << (bytewise ? " (byte by byte)" : "");
      if (state == S::refused) {
        EXPECT_EQ(reader.error()->code, row.code) << row.name;
        EXPECT_EQ(reader.error()->domain, "Hysteria2");
      }
      if (state == S::accepted) {
        Bytes flow = reader.take_surplus();
        flow.insert(flow.end(), later.begin(), later.end());
        EXPECT_EQ(flow, row.surplus) << row.name;
      }
    }
  }
  ConnectAnswerReader refused;
  refused.feed(bytes({0x01, 0x08, 0x00, 0x00, 0x5f, 0x09, 0x03, '2', '3', '3'}));
  EXPECT_EQ(refused.error()->text, "HTTP/3 CONNECT failed with status 233");
}

}  // namespace
}  // namespace vc::alt::h3
