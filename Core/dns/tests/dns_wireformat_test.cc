// The query writer and the tolerant answer readers, one table each.
#include <gtest/gtest.h>

#include <string>

#include "dns/dns_socket.h"
#include "dns/dns_wireformat.h"
#include "support/hex.h"

namespace vindle::dns {
namespace {

Bytes hex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    if (text[i] == ' ') {
      --i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string toHex(const Bytes& b) { return hexEncode(b.data(), b.size()); }

struct QueryRow {
  const char* name;
  std::string qname;
  std::uint16_t type;
  const char* expect;  // hex, or nullptr when refused
};

TEST(DnsWireformat, MakeQueryTable) {
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  std::string long255;  // 4 labels of 63 + separators: 4*64 + 1 = 257 bytes encoded
  for (int i = 0; i < 4; ++i) long255 += label63 + ".";
  std::string fits;  // 3*64 + 62 bytes + root = 255 bytes encoded
  for (int i = 0; i < 3; ++i) fits += label63 + ".";
  fits += std::string(61, 'b');
  const QueryRow rows[] = {
      {"worked example", "x.y", 1, "123401000001000000000000017801790000010001"},
      {"trailing dot", "x.y.", 1, "123401000001000000000000017801790000010001"},
      {"leading and doubled dots", ".x..y", 1, "123401000001000000000000017801790000010001"},
      {"empty name is the root", "", 28, "12340100000100000000000000001c0001"},
      {"a lone dot is the root", ".", 65, "1234010000010000000000000000410001"},
      {"bytes kept as written", "A.\xc3\xa9", 1, "12340100000100000000000001410 2c3a90000010001"},
      {"63-byte label", label63, 1, nullptr},  // checked below for length
      {"64-byte label is refused", label64 + ".test", 1, nullptr},
      {"name over 255 bytes is refused", long255 + "x", 1, nullptr},
  };
  for (const auto& row : rows) {
    auto q = wire::makeQuery(row.qname, row.type, 0x1234);
    if (std::string(row.name) == "63-byte label") {
      ASSERT_TRUE(q) << row.name;
      EXPECT_EQ(q->size(), 12u + 1 + 63 + 1 + 4) << row.name;
      continue;
    }
    if (row.expect == nullptr) {
      EXPECT_FALSE(q) << row.name;
      continue;
    }
    ASSERT_TRUE(q) << row.name;
    std::string want(row.expect);
    std::erase(want, ' ');
    EXPECT_EQ(toHex(*q), want) << row.name;
  }
  auto edge = wire::makeQuery(fits, 1, 7);
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->size(), 12u + 255 + 4);
  EXPECT_FALSE(wire::makeQuery(fits + "b", 1, 7));
}

TEST(DnsWireformat, RandomIdentifiersDifferOnlyInTheFirstTwoBytes) {
  auto a = wire::makeQuery("example.test", 1);
  Bytes b;
  for (int i = 0; i < 8 && (b.empty() || b == *a); ++i) b = *wire::makeQuery("example.test", 1);
  ASSERT_TRUE(a);
  EXPECT_NE(toHex(*a).substr(0, 4), toHex(b).substr(0, 4));
  EXPECT_EQ(Bytes(a->begin() + 2, a->end()), Bytes(b.begin() + 2, b.end()));
}

TEST(DnsWireformat, EdnsQueryCarriesOneOptRecord) {
  auto q = wire::makeQuery("x", 65, 1, true);
  ASSERT_TRUE(q);
  EXPECT_EQ(toHex(*q), "000101000001000000000001017800004100010000291000000000000000");
}

// Answer fixtures: header + question "x.y" A + answers.
const std::string kHead = "abcd8180 0001 %s 0000 0000 017801790000010001";
std::string header(int answers) {
  char count[5];
  std::snprintf(count, sizeof count, "%04x", answers);
  std::string h = kHead;
  h.replace(h.find("%s"), 2, count);
  return h;
}
const std::string kCname = "c00c 0005 0001 0000003c 0004 03616263";  // owner is a pointer
const std::string kA1 = "c00c 0001 0001 0000003c 0004 c000020a";
const std::string kA2 = "017801790000010001 0000003c 0004 c000020b";  // full owner name
const std::string kAAAA = "c00c 001c 0001 0000003c 0010 20010db8000000000000000000000001";
const std::string kAAAAshort = "c00c 001c 0001 0000003c 0004 01020304";

struct AnswerRow {
  const char* name;
  std::string message;
  std::vector<std::string> a;
  std::vector<std::string> aaaa;
};

TEST(DnsWireformat, AddressReadersTable) {
  const AnswerRow rows[] = {
      {"cname then two A", header(3) + kCname + kA1 + kA2, {"192.0.2.10", "192.0.2.11"}, {}},
      {"AAAA read as A gives nothing; zero groups in full", header(1) + kAAAA, {}, {"2001:db8:0:0:0:0:0:1"}},
      {"AAAA of 4 bytes is left out", header(1) + kAAAAshort, {}, {}},
      {"third record cut short", header(3) + kA1 + kA2 + "c00c00010001", {"192.0.2.10", "192.0.2.11"}, {}},
      {"answer count beyond the records", header(5) + kA1, {"192.0.2.10"}, {}},
      {"header only", "abcd81800001000100000000", {}, {}},
      {"fewer than 12 bytes", "abcd8180000100", {}, {}},
      {"damaged question", "abcd81800001000100000000 3f78", {}, {}},
      {"NXDOMAIN has no answers", "abcd81830001000000000000017801790000010001", {}, {}},
  };
  for (const auto& row : rows) {
    Bytes m = hex(row.message);
    EXPECT_EQ(wire::aRecords(m), row.a) << row.name;
    EXPECT_EQ(wire::aaaaRecords(m), row.aaaa) << row.name;
  }
}

// HTTPS RDATA: priority 1, target root, then parameters.
std::string https(const std::string& params) {
  std::string rdata = "0001 00" + params;
  std::string compact = rdata;
  std::erase(compact, ' ');
  char len[20];
  std::snprintf(len, sizeof len, "%04zx", compact.size() / 2);
  return "c00c 0041 0001 0000003c " + std::string(len) + " " + rdata;
}

TEST(DnsWireformat, EchReadersTable) {
  std::string ech70;
  for (int i = 0; i < 70; ++i) ech70 += "ab";
  struct Row {
    const char* name;
    std::string message;
    std::optional<std::string> ech;  // hex
  } rows[] = {
      {"empty ech then a 70-byte one", header(2) + https("0005 0000") + https("0005 0046 " + ech70), ech70},
      {"alpn then ech", header(1) + https("0001 0003 026832 0005 0002 0102"), "0102"},
      {"alpn only", header(1) + https("0001 0003 026832"), std::nullopt},
      {"parameter past its RDATA", header(1) + https("0005 0009 0102"), std::nullopt},
      {"A records are passed over", header(2) + kA1 + https("0005 0001 ff"), "ff"},
      {"short message", "abcd", std::nullopt},
  };
  for (const auto& row : rows) {
    auto got = wire::echConfigList(hex(row.message));
    if (!row.ech) {
      EXPECT_FALSE(got) << row.name;
      continue;
    }
    ASSERT_TRUE(got) << row.name;
    EXPECT_EQ(toHex(*got), *row.ech) << row.name;
  }
}

// The clients' lookup completions: a failed lookup's error passes through
// unchanged, an answer is read by the readers above.
TEST(DnsWireformat, LookupCompletionsTable) {
  const DnsError refused{"DoTClient", 7, "refused"};
  struct Row {
    const char* name;
    Result<Bytes> lookup;
    std::vector<std::string> addresses;  // of type A
    std::optional<std::string> ech;      // hex
  } rows[] = {
      {"error", Result<Bytes>::failure(refused), {}, std::nullopt},
      {"A answer", Result<Bytes>::success(hex(header(2) + kA1 + kA2)), {"192.0.2.10", "192.0.2.11"}, std::nullopt},
      {"HTTPS answer", Result<Bytes>::success(hex(header(1) + https("0005 0002 0102"))), {}, "0102"},
  };
  for (const auto& row : rows) {
    std::optional<Result<std::vector<std::string>>> addresses;
    std::optional<Result<std::optional<Bytes>>> ech;
    answerAddresses(kTypeA, [&](Result<std::vector<std::string>> r) { addresses = std::move(r); })(row.lookup);
    answerECHConfig([&](Result<std::optional<Bytes>> r) { ech = std::move(r); })(row.lookup);
    ASSERT_TRUE(addresses && ech) << row.name;
    if (row.lookup.error) {
      ASSERT_TRUE(addresses->error && ech->error) << row.name;
      EXPECT_EQ(addresses->error->message, "refused") << row.name;
      EXPECT_EQ(ech->error->code, 7) << row.name;
      continue;
    }
    ASSERT_TRUE(addresses->ok() && ech->ok()) << row.name;
    EXPECT_EQ(*addresses->value, row.addresses) << row.name;
    EXPECT_EQ(ech->value->has_value(), row.ech.has_value()) << row.name;
    if (row.ech && *ech->value) {
      EXPECT_EQ(toHex(**ech->value), *row.ech) << row.name;
    }
  }
}

TEST(DnsWireformat, AnswersQueryNeedsIdQrAndQuestion) {
  Bytes query = *wire::makeQuery("a.test", 1, 0x4242);
  Bytes reply = query;
  reply[2] |= 0x80;
  EXPECT_TRUE(wire::answersQuery(reply, query));
  Bytes upper = reply;
  upper[13] = 'A';
  EXPECT_TRUE(wire::answersQuery(upper, query)) << "names compare without case";
  Bytes wrongId = reply;
  wrongId[1] ^= 1;
  EXPECT_FALSE(wire::answersQuery(wrongId, query));
  EXPECT_FALSE(wire::answersQuery(query, query)) << "QR clear";
  Bytes otherName = reply;
  otherName[13] = 'b';
  EXPECT_FALSE(wire::answersQuery(otherName, query));
  Bytes otherType = reply;
  otherType[otherType.size() - 3] = 28;
  EXPECT_FALSE(wire::answersQuery(otherType, query));
}

}  // namespace
}  // namespace vindle::dns
