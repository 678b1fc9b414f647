// The Hysteria 1 and TUIC stream openings as bytes, the TUIC reply reader
// and the server-name and text-safety rules.
#include "quic_commands.h"

#include <gtest/gtest.h>

namespace vc::alt {
namespace {

Bytes bytes(std::initializer_list<int> list) {
  Bytes out;
  for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

TEST(TuicCommands, GoldenBytes) {
  auto id = tuic_user_id("00112233-4455-6677-8899-aabbccddeeff");
  ASSERT_TRUE(id);
  Bytes auth = tuic_auth_command(*id, "0123456789");
  EXPECT_EQ(auth.size(), 29u);
  EXPECT_EQ(auth[18], 10);
  EXPECT_EQ(auth[2], 0x00);
  EXPECT_EQ(auth[17], 0xff);
  Bytes long_auth = tuic_auth_command(*id, std::string(300, 'p'));
  EXPECT_EQ(long_auth.size(), 274u);
  EXPECT_EQ(long_auth[18], 255);

  struct Row {
    const char* host;
    std::uint16_t port;
    Bytes expected;
  };
  Bytes v6 = bytes({0x05, 0x01, 0x04});
  v6.insert(v6.end(), 15, 0x00);
  v6.push_back(0x01);
  v6.push_back(0x00);
  v6.push_back(0x50);
  const Row rows[] = {
      {"10.1.2.3", 443, bytes({0x05, 0x01, 0x01, 0x0a, 0x01, 0x02, 0x03, 0x01, 0xbb})},
      {"::1", 80, v6},
      {"ex.com", 8080, bytes({0x05, 0x01, 0x03, 0x06, 'e', 'x', '.', 'c', 'o', 'm', 0x1f, 0x90})},
  };
  for (const Row& row : rows) EXPECT_EQ(tuic_connect_command(row.host, row.port), row.expected) << row.host;
  EXPECT_FALSE(tuic_user_id("not-a-uuid"));
  EXPECT_FALSE(tuic_user_id("00112233445566778899aabbccddeeff"));
}

TEST(TuicReply, ByteByByteEndOfStreamAndWrongReplies) {
  TuicReplyReader split(TuicReplyReader::Command::connect);
  const std::uint8_t reply[] = {0x05, 0x00, 'x'};
  EXPECT_EQ(split.wanted(), 2u);
  EXPECT_EQ(split.feed(std::span(reply, 1)), 1u);
  EXPECT_EQ(split.wanted(), 1u);
  EXPECT_EQ(split.feed(std::span(reply + 1, 2)), 1u);  // the flow byte is not taken
  EXPECT_EQ(split.state(), TuicReplyReader::State::passed);

  TuicReplyReader cut(TuicReplyReader::Command::auth);
  cut.feed(std::span(reply, 1));
  cut.end();
  ASSERT_EQ(cut.state(), TuicReplyReader::State::failed);
  EXPECT_EQ(cut.error()->code, 4);
  EXPECT_EQ(cut.error()->text, "Connection closed before TUIC response");

  const std::uint8_t wrong[] = {0x05, 0x01};
  TuicReplyReader auth(TuicReplyReader::Command::auth);
  auth.feed(wrong);
  EXPECT_EQ(auth.error()->code, 2);
  TuicReplyReader connect(TuicReplyReader::Command::connect);
  connect.feed(wrong);
  EXPECT_EQ(connect.error()->code, 3);
  EXPECT_EQ(connect.error()->domain, "TUICBackend");
}

TEST(QuicCommands, HysteriaHandshakeAndTextSafety) {
  auto h = hysteria1_handshake("secret", "example.com", 443);
  ASSERT_TRUE(h);
  EXPECT_EQ(std::string(h->begin(), h->end()), "secret\nexample.com:443\n");
  struct Row {
    const char* name;
    std::string text;
    bool safe;
  };
  const Row rows[] = {
      {"plain", "example.com", true},
      {"line feed", "a\nb", false},
      {"carriage return", "a\rb", false},
      {"nul", std::string("a\0b", 3), false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(safe_protocol_text(row.text), row.safe) << row.name;
    EXPECT_EQ(hysteria1_handshake("s", row.text, 1).has_value(), row.safe) << row.name;
    EXPECT_EQ(tuic_connect_command(row.text, 1).has_value(), row.safe) << row.name;
  }
}

TEST(QuicCommands, AnAddressIsNeverTheServerName) {
  struct Row {
    const char* address;
    const char* name;  // null: none
  };
  const Row rows[] = {
      {"proxy.example", "proxy.example"}, {"192.0.2.1", nullptr}, {"2001:db8::beef", nullptr},
      {"[2001:db8::1]", nullptr},         {"", nullptr},
  };
  for (const Row& row : rows) {
    auto name = quic_server_name(row.address);
    if (row.name == nullptr) {
      EXPECT_FALSE(name) << row.address;
    } else {
      EXPECT_EQ(name, row.name);
    }
  }
}

}  // namespace
}  // namespace vc::alt
