#include <gtest/gtest.h>

#include <string>

#include "clash/yaml_node.h"
#include "clash/yaml_reader.h"
#include "clash/yaml_resolver.h"
#include "clash/yaml_writer.h"

namespace vindle::yaml {
namespace {

NodePtr readRoot(const std::string& text) {
  ReadResult r = read(text);
  EXPECT_EQ(r.status, ReadResult::Status::document) << r.error;
  return r.root;
}

std::string writeText(const NodePtr& node) {
  WriteResult w = write(node);
  EXPECT_TRUE(w.text) << w.error;
  return w.text.value_or("");
}

TEST(YamlResolver, PlainTypes) {
  struct Row {
    const char* text;
    PlainType type;
  } rows[] = {
      {"", PlainType::null},         {"~", PlainType::null},          {"null", PlainType::null},
      {"NULL", PlainType::null},     {"nULL", PlainType::text},       {"yes", PlainType::boolean},
      {"No", PlainType::boolean},    {"ON", PlainType::boolean},      {"off", PlainType::boolean},
      {"y", PlainType::boolean},     {"N", PlainType::boolean},       {"True", PlainType::boolean},
      {"yEs", PlainType::text},      {"0x1F", PlainType::integer},    {"0o17", PlainType::integer},
      {"010", PlainType::integer},   {"0b101", PlainType::integer},   {"1_000", PlainType::integer},
      {"1:30", PlainType::integer},  {"-42", PlainType::integer},     {"08", PlainType::integer},
      {"123456", PlainType::integer}, {"1e3", PlainType::floating},   {"1.5", PlainType::floating},
      {".inf", PlainType::floating}, {"-.INF", PlainType::floating},  {".NaN", PlainType::floating},
      {"1:30.5", PlainType::floating}, {"6.8523015e+5", PlainType::floating}, {"2001-12-14", PlainType::timestamp},
      {"<<", PlainType::special},    {"=", PlainType::special},       {"1.2.3.4", PlainType::text},
      {"10.0.0.0/8", PlainType::text}, {"192.0.2.1", PlainType::text}, {"-", PlainType::text},
      {"1:60", PlainType::text},     {"e3", PlainType::text},         {"0x", PlainType::text},
  };
  for (const Row& row : rows) EXPECT_EQ(resolvePlain(row.text), row.type) << row.text;
}

TEST(YamlResolver, IntegerValues) {
  struct Row {
    const char* text;
    std::optional<std::int64_t> value;
  } rows[] = {
      {"0x1bb", 443},
      {"010", 8},
      {"0o17", 15},
      {"1_000", 1000},
      {"0b1010", 10},
      {"-0x10", -16},
      {"+7", 7},
      {"1:30", 90},
      {"190:20:30", 685230},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"08", std::nullopt},
      {"7.0", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(plainInteger(row.text), row.value) << row.text;
}

TEST(YamlReader, KeepsStyleTagLineAndRepeatedKeys) {
  NodePtr root = readRoot("a: 1\nb: 'x'\nc: \"y\"\nd: !!str 5\na: 2\ne: [1, 2]\nf: {g: h}\n");
  ASSERT_TRUE(root->isMapping());
  ASSERT_EQ(root->pairs().size(), 7u);
  EXPECT_EQ(root->pairs()[0].second->style, Style::plain);
  EXPECT_EQ(root->pairs()[1].second->style, Style::singleQuoted);
  EXPECT_EQ(root->pairs()[2].second->style, Style::doubleQuoted);
  EXPECT_EQ(root->pairs()[3].second->tag, kStrTag);
  EXPECT_EQ(root->pairs()[4].first->text, "a");
  EXPECT_EQ(root->pairs()[4].second->line, 5);
  EXPECT_EQ(root->pairs()[5].second->style, Style::flow);
  EXPECT_TRUE(root->pairs()[6].second->isMapping());
}

TEST(YamlReader, AliasesAreSharedNodesAndNullsHaveNoText) {
  NodePtr root = readRoot("a: &x {k: v}\nb: *x\nc: ~\nd: null\ne:\nf: 'null'\n");
  EXPECT_EQ(root->pairs()[0].second.get(), root->pairs()[1].second.get());
  EXPECT_FALSE(root->pairs()[2].second->textValue());
  EXPECT_FALSE(root->pairs()[3].second->textValue());
  EXPECT_FALSE(root->pairs()[4].second->textValue());
  EXPECT_EQ(root->pairs()[5].second->textValue(), "null");
}

TEST(YamlReader, MergeKeysResolveExplicitFirstThenEarlierMaps) {
  NodePtr root = readRoot(
      "a: &a {x: 1, y: 1}\n"
      "b: &b {y: 2, z: 2}\n"
      "c: {<<: [*a, *b], x: 3}\n"
      "d: {<<: *b, w: 4}\n");
  auto text = [](const std::vector<Pair>& pairs) {
    std::string out;
    for (const auto& p : pairs) out += p.first->text + "=" + p.second->text + ";";
    return out;
  };
  EXPECT_EQ(text(resolvedPairs(*root->pairs()[2].second)), "y=1;z=2;x=3;");
  EXPECT_EQ(text(resolvedPairs(*root->pairs()[3].second)), "y=2;z=2;w=4;");
}

TEST(YamlReader, Failures) {
  struct Row {
    const char* name;
    std::string text;
    ReadResult::Status status;
    const char* errorPart;
  } rows[] = {
      {"empty", "", ReadResult::Status::empty, ""},
      {"spaces", "   \n  \n", ReadResult::Status::empty, ""},
      {"comments", "# one\n# two\n", ReadResult::Status::empty, ""},
      {"two_documents", "a: 1\n---\nb: 2\n", ReadResult::Status::failed, "single document"},
      {"unclosed_flow", "a: [1, 2\n", ReadResult::Status::failed, "line"},
      {"undefined_alias", "a: *nope\n", ReadResult::Status::failed, "undefined alias"},
      {"recursive_alias", "a: &x [*x]\n", ReadResult::Status::failed, "undefined alias"},
  };
  for (const Row& row : rows) {
    ReadResult r = read(row.text);
    EXPECT_EQ(r.status, row.status) << row.name;
    EXPECT_NE(r.error.find(row.errorPart), std::string::npos) << row.name << ": " << r.error;
  }
}

// Nine levels of nine aliases each would expand to 9^9 nodes.
TEST(YamlReader, AliasBombIsRefused) {
  std::string text = "l0: &l0 [x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i <= 9; ++i) {
    std::string prev = "*l" + std::to_string(i - 1);
    text += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
    for (int j = 0; j < 9; ++j) text += (j ? ", " : "") + prev;
    text += "]\n";
  }
  ReadResult r = read(text);
  EXPECT_EQ(r.status, ReadResult::Status::failed);
  EXPECT_NE(r.error.find("1000000 nodes"), std::string::npos) << r.error;
}

TEST(YamlReader, DeepNestingIsRefusedWithoutRecursion) {
  ReadResult r = read(std::string(10000, '[') + std::string(10000, ']'));
  EXPECT_EQ(r.status, ReadResult::Status::failed);
  EXPECT_NE(r.error.find("deeper than 256"), std::string::npos) << r.error;

  // Exactly at the cap is fine.
  EXPECT_EQ(read(std::string(256, '[') + std::string(256, ']')).status, ReadResult::Status::document);

  // Aliases cannot stack depth past the cap either.
  std::string chain = "a0: &a0 " + std::string(200, '[') + std::string(200, ']') + "\n";
  chain += "a1: &a1 " + std::string(100, '[') + "*a0" + std::string(100, ']') + "\n";
  r = read(chain);
  EXPECT_EQ(r.status, ReadResult::Status::failed);
  EXPECT_NE(r.error.find("deeper than 256"), std::string::npos) << r.error;
}

TEST(YamlReader, OversizedTextIsRefused) {
  ReadLimits limits;
  limits.maxBytes = 64;
  ReadResult r = read(std::string(65, 'a'), limits);
  EXPECT_EQ(r.status, ReadResult::Status::failed);
  EXPECT_NE(r.error.find("larger than"), std::string::npos);
  EXPECT_EQ(read(std::string(64, 'a'), limits).status, ReadResult::Status::document);
}

TEST(YamlWriter, QuotesTextThatWouldReadAsAnotherType) {
  for (const char* text : {"yes", "on", "n", "0x1F", "010", "1:30", "1e3", ".inf", "null", "~", "", "123456", "true",
                           "2024-01-01", "<<", "="}) {
    NodePtr root = Node::mapping({{Node::scalar("k"), Node::scalar(text)}});
    std::string out = writeText(root);
    EXPECT_EQ(out, "k: '" + std::string(text) + "'\n") << text;
  }
  EXPECT_EQ(writeText(Node::mapping({{Node::scalar("k"), Node::scalar("plain text")}})), "k: plain text\n");
  EXPECT_EQ(writeText(Node::mapping({{Node::scalar("k"), Node::integer(7)}})), "k: 7\n");
  EXPECT_EQ(writeText(Node::mapping({{Node::scalar("k"), Node::boolean(true)}})), "k: true\n");
}

TEST(YamlWriter, SourceFormsSurviveAndNonAsciiIsEscaped) {
  std::string source =
      "a: yes\n"
      "b: 'yes'\n"
      "c: !!str 0x1F\n"
      "d: {x: 1}\n"
      "e: []\n"
      "f: \"\\U0001F1EF\\U0001F1F5 \\u6771\\u4EAC 01\"\n"
      "g: caf\xC3\xA9\n";
  std::string out = writeText(readRoot(source));
  EXPECT_EQ(out,
            "a: yes\n"
            "b: 'yes'\n"
            "c: '0x1F'\n"
            "d: {x: 1}\n"
            "e: []\n"
            "f: \"\\U0001F1EF\\U0001F1F5 \\u6771\\u4EAC 01\"\n"
            "g: \"caf\\xE9\"\n");
  EXPECT_EQ(writeText(readRoot(out)), out);
}

// Flow style would quote "1:30" (turning a number into text) and cannot hold
// an empty plain null: such collections are written in block style, nulls "~".
TEST(YamlWriter, PlainMeaningSurvivesFlowContext) {
  std::string out = writeText(readRoot("a: {t: 1:30, n: , i: 0x1F, s: x}\nb: [1:30]\nc: [1, 2]\n"));
  EXPECT_EQ(out, "a:\n  t: 1:30\n  n: ~\n  i: 0x1F\n  s: x\nb:\n- 1:30\nc: [1, 2]\n");
  EXPECT_EQ(writeText(readRoot(out)), out);
}

TEST(YamlWriter, RefusesInvalidUtf8) {
  for (const char* bad : {"\xF7\x9F\x87\xAF", "\xC0\xAF", "\xED\xA0\x80", "\xE6\x9D"}) {
    WriteResult w = write(Node::mapping({{Node::scalar("k"), Node::scalar(bad)}}));
    EXPECT_FALSE(w.text);
    EXPECT_EQ(w.error, "a text is not valid UTF-8");
  }
}

TEST(YamlWriter, AliasesAreWrittenInFullAndMergesResolved) {
  std::string out = writeText(readRoot("a: &a {x: 1}\nb: *a\nc: {<<: *a, y: 2}\n"));
  EXPECT_EQ(out, "a: {x: 1}\nb: {x: 1}\nc: {x: 1, y: 2}\n");
}

// A list produced item by item writes the text of the whole tree, whatever
// the items' own styles, and a produced null item reads as an empty mapping.
TEST(YamlWriter, ProducedListWritesTheTextOfTheWholeTree) {
  const std::vector<std::string> items = {"{name: a, port: 1}", "[1:30, x]", "{t: {n: , i: 0x1F}}", "yes", "''"};
  for (size_t count : {size_t{0}, size_t{1}, items.size()}) {
    std::vector<NodePtr> whole;
    for (size_t i = 0; i < count; ++i) whole.push_back(readRoot("v: " + items[i])->pairs()[0].second);
    NodePtr tree = Node::mapping({{Node::scalar("head"), Node::scalar("1")},
                                  {Node::scalar("list"), Node::sequence(whole)},
                                  {Node::scalar("tail"), Node::textSequence({"a", "b"})}});
    NodePtr placeholder = Node::sequence({});
    NodePtr streamed = Node::mapping({{Node::scalar("head"), Node::scalar("1")},
                                      {Node::scalar("list"), placeholder},
                                      {Node::scalar("tail"), Node::textSequence({"a", "b"})}});
    WriteResult w = writeWithList(streamed, placeholder.get(), count, [&](size_t i) { return whole[i]; });
    ASSERT_TRUE(w.text) << w.error;
    EXPECT_EQ(*w.text, writeText(tree)) << count;
  }
  NodePtr placeholder = Node::sequence({});
  WriteResult w = writeWithList(Node::mapping({{Node::scalar("l"), placeholder}}), placeholder.get(), 2,
                                [](size_t i) { return i == 0 ? NodePtr() : Node::scalar("x"); });
  EXPECT_EQ(w.text.value_or(w.error), "l:\n- {}\n- x\n");
  NodePtr flow = Node::sequence({}, Style::flow);
  EXPECT_FALSE(writeWithList(Node::mapping({{Node::scalar("l"), flow}}), flow.get(), 1,
                             [](size_t) { return Node::scalar("x"); })
                   .text);
}

}  // namespace
}  // namespace vindle::yaml
