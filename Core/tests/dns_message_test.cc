#include "support/dns_message.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vindle::dnsmsg {
namespace {

using Buffer = std::vector<std::uint8_t>;

Buffer join(std::initializer_list<Buffer> parts) {
  Buffer out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Buffer header(std::uint16_t id, std::uint16_t flags, std::uint16_t qd, std::uint16_t an, std::uint16_t ns,
              std::uint16_t ar) {
  auto u16 = [](std::uint16_t v) { return Buffer{static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; };
  return join({u16(id), u16(flags), u16(qd), u16(an), u16(ns), u16(ar)});
}

// example.com A IN, then an answer whose owner points at the question's name,
// then an additional OPT record of the root offering 1232 bytes.
Buffer response() {
  return join({header(0x1234, 0x8180, 1, 1, 0, 1),
               {7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0, 0, 1, 0, 1},
               {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0x0E, 0x10, 0, 4, 192, 0, 2, 1},
               {0, 0, 41, 0x04, 0xD0, 0, 0, 0, 0, 0, 0}});
}

TEST(DnsMessage, WellFormedResponse) {
  Buffer m = response();
  MessageReader reader(m);
  ASSERT_TRUE(reader.header());
  EXPECT_EQ(reader.header()->id, 0x1234);
  EXPECT_TRUE(reader.header()->response());
  EXPECT_EQ(reader.header()->responseCode(), 0);
  auto q = reader.nextQuestion();
  ASSERT_TRUE(q);
  EXPECT_EQ(q->name.text(), "example.com");
  EXPECT_FALSE(q->name.compressed);
  EXPECT_EQ(q->type, kTypeA);
  EXPECT_EQ(q->klass, kClassIN);
  EXPECT_EQ(q->end, 29u);
  EXPECT_FALSE(reader.nextQuestion());
  auto answer = reader.nextRecord();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->section, Section::answer);
  EXPECT_EQ(answer->ttl, 3600u);
  EXPECT_EQ(answer->data.size(), 4u);
  auto owner = readName(m, answer->offset);
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->text(), "example.com");
  EXPECT_TRUE(owner->compressed);
  EXPECT_EQ(owner->end, answer->offset + 2);
  auto opt = reader.nextRecord();
  ASSERT_TRUE(opt);
  EXPECT_EQ(opt->section, Section::additional);
  EXPECT_EQ(opt->type, kTypeOPT);
  EXPECT_EQ(opt->klass, 1232);
  EXPECT_FALSE(reader.nextRecord());
  EXPECT_FALSE(reader.malformed());
}

TEST(DnsMessage, RecordsSkipUnreadQuestions) {
  Buffer m = response();
  MessageReader reader(m);
  auto answer = reader.nextRecord();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->offset, 29u);
}

// Every cut of a whole message is read without going past it, and says it is
// damaged once the header is there.
TEST(DnsMessage, TruncatedAtEveryByte) {
  Buffer whole = response();
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    Buffer part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    MessageReader reader(part);
    int items = 0;
    while (reader.nextQuestion()) ++items;
    while (reader.nextRecord()) ++items;
    EXPECT_LT(items, 3) << "cut at " << cut;
    EXPECT_EQ(reader.malformed(), cut >= kHeaderSize) << "cut at " << cut;
  }
}

struct NameCase {
  const char* name;
  Buffer message;  // the name under test starts at offset 12
  const char* text;  // nullptr: refused
};

std::vector<NameCase> nameCases() {
  Buffer head = header(0, 0, 0, 0, 0, 0);
  std::vector<NameCase> cases = {
      {"root", join({head, {0}}), ""},
      {"labels", join({head, {1, 'a', 2, 'b', 'c', 0}}), "a.bc"},
      {"pointer to itself", join({head, {0xC0, 12}}), nullptr},
      {"pointer forward", join({head, {0xC0, 14, 1, 'a', 0}}), nullptr},
      {"label then pointer back into itself", join({head, {1, 'a', 0xC0, 12}}), nullptr},
      {"label length past the end", join({head, {5, 'a', 'b'}}), nullptr},
      {"no end", join({head, {1, 'a'}}), nullptr},
      {"pointer cut in half", join({head, {1, 'a', 0xC0}}), nullptr},
      {"reserved kind 0x40", join({head, {0x41, 'a', 0}}), nullptr},
      {"reserved kind 0x80", join({head, {0x81, 'a', 0}}), nullptr},
  };
  // Two names that point at each other: 12 -> 16 refused (forward), and a
  // name at 16 pointing back to 12 which points forward again.
  cases.push_back({"pointers to each other", join({head, {0xC0, 16, 0, 0, 0xC0, 12}}), nullptr});
  // 128 labels of one byte: 257 bytes in wire form.
  Buffer longName = head;
  for (int i = 0; i < 128; ++i) longName.insert(longName.end(), {1, 'x'});
  longName.push_back(0);
  cases.push_back({"longer than 255 bytes", longName, nullptr});
  return cases;
}

TEST(DnsMessage, NamesAndPointerLoops) {
  for (const auto& c : nameCases()) {
    auto name = readName(c.message, kHeaderSize);
    if (c.text == nullptr) {
      EXPECT_FALSE(name) << c.name;
    } else {
      ASSERT_TRUE(name) << c.name;
      EXPECT_EQ(name->text(), c.text) << c.name;
      EXPECT_EQ(name->end, c.message.size()) << c.name;
    }
  }
  // A chain of pointers each leading further back reads; so does skipping a
  // name that ends in a pointer, which is not followed.
  Buffer chain = join({header(0, 0, 0, 0, 0, 0), {3, 'c', 'o', 'm', 0}, {3, 'w', 'w', 'w', 0xC0, 12}, {0xC0, 17}});
  auto name = readName(chain, 23);
  ASSERT_TRUE(name);
  EXPECT_EQ(name->text(), "www.com");
  EXPECT_EQ(name->end, 25u);
  EXPECT_EQ(skipName(chain, 17), 23u);
  EXPECT_FALSE(skipName(chain, chain.size()));
}

struct LieCase {
  const char* name;
  Buffer message;
  int questions;  // read before the damage
  int records;
};

TEST(DnsMessage, CountsAndLengthsThatLie) {
  Buffer question = {1, 'a', 0, 0, 1, 0, 1};
  Buffer record = {0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 10, 0, 0, 1};
  Buffer longData = record;
  longData[11] = 5;  // five bytes of data, four there
  const LieCase cases[] = {
      {"two questions, one there", join({header(1, 0x8180, 2, 0, 0, 0), question}), 1, 0},
      {"two answers, one there", join({header(1, 0x8180, 1, 2, 0, 0), question, record}), 1, 1},
      {"data longer than the message", join({header(1, 0x8180, 1, 1, 0, 0), question, longData}), 1, 0},
      {"question without type and class", join({header(1, 0, 1, 0, 0, 0), {1, 'a', 0, 0}}), 0, 0},
  };
  for (const auto& c : cases) {
    MessageReader reader(c.message);
    int questions = 0;
    int records = 0;
    while (reader.nextQuestion()) ++questions;
    while (reader.nextRecord()) ++records;
    EXPECT_EQ(questions, c.questions) << c.name;
    EXPECT_EQ(records, c.records) << c.name;
    EXPECT_TRUE(reader.malformed()) << c.name;
  }
}

}  // namespace
}  // namespace vindle::dnsmsg
