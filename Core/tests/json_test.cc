#include "support/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vindle {
namespace {

Json sample() {
  Json v = Json::object();
  v["zeta"] = 1;
  v["alpha"] = Json::array({true, nullptr, 2.5, "a/b"});
  v["mid"] = Json::object({{"y", Json::array()}, {"x", Json::object()}});
  return v;
}

TEST(JsonWriter, CompactKeepsInsertionOrder) {
  EXPECT_EQ(writeJSON(sample()), R"({"zeta":1,"alpha":[true,null,2.5,"a/b"],"mid":{"y":[],"x":{}}})");
}

TEST(JsonWriter, StoredFormIsIndentedAndSorted) {
  EXPECT_EQ(writeJSON(sample(), kStoredJSON),
            "{\n"
            "  \"alpha\" : [\n"
            "    true,\n"
            "    null,\n"
            "    2.5,\n"
            "    \"a/b\"\n"
            "  ],\n"
            "  \"mid\" : {\n"
            "    \"x\" : {},\n"
            "    \"y\" : []\n"
            "  },\n"
            "  \"zeta\" : 1\n"
            "}");
}

TEST(JsonWriter, ByteStableAcrossParseAndWrite) {
  std::string once = writeJSON(sample(), kStoredJSON);
  for (int i = 0; i < 3; ++i) {
    auto parsed = parseJSON(once);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(writeJSON(*parsed, kStoredJSON), once);
  }
}

TEST(JsonWriter, Numbers) {
  struct {
    Json value;
    const char* text;
  } cases[] = {
      {Json(1.0), "1"}, {Json(-0.0), "0"}, {Json(0.1), "0.1"}, {Json(1e21), "1e+21"},
      {Json(1.0 / 3.0), "0.3333333333333333"}, {Json(-42), "-42"},
      {Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Json(9007199254740993.0), "9007199254740992"},
  };
  for (auto& c : cases) EXPECT_EQ(writeJSON(c.value), c.text);
  EXPECT_THROW(writeJSON(Json(std::nan(""))), JSONEncodingError);
  EXPECT_THROW(writeJSON(Json::array({1, std::numeric_limits<double>::infinity()})), JSONEncodingError);
}

TEST(JsonWriter, StringEscapes) {
  EXPECT_EQ(writeJSON(Json("q\"b\\n\n\t\x01/")), "\"q\\\"b\\\\n\\n\\t\\u0001/\"");
  EXPECT_EQ(writeJSON(Json("a/b"), {.escapeSlashes = true}), "\"a\\/b\"");
  EXPECT_EQ(writeJSON(Json("caf\xC3\xA9 \xF0\x9F\x87\xAF\xF0\x9F\x87\xB5")), "\"caf\xC3\xA9 \xF0\x9F\x87\xAF\xF0\x9F\x87\xB5\"");
}

TEST(JsonWriter, InvalidUtf8BecomesReplacementCharacter) {
  // nlohmann refuses to dump invalid UTF-8; the writer must still give valid JSON.
  Json v = std::string("a\xFF" "b\xC3");
  std::string text = writeJSON(v);
  EXPECT_EQ(text, "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"");
  EXPECT_TRUE(parseJSON(text));
}

// A list written item by item gives the bytes of the whole value, in both
// styles, wherever its member sorts.
TEST(JsonWriter, ListWrittenItemByItemMatchesTheWholeValue) {
  const std::vector<Json> items = {Json::object({{"b", 1}, {"a", Json::array({1, "x"})}}), Json::array(), "s",
                                   Json::object()};
  for (const char* key : {"alpha", "list", "zz"}) {
    for (size_t count : {size_t{0}, size_t{1}, items.size()}) {
      Json whole = sample();
      whole[key] = Json::array();
      for (size_t i = 0; i < count; ++i) whole[key].push_back(items[i]);
      Json head = whole;
      head[key] = nullptr;
      for (JSONStyle style : {kCompactJSON, kStoredJSON}) {
        EXPECT_EQ(writeJSONWithList(head, key, count, [&](size_t i) { return items[i]; }, style),
                  writeJSON(whole, style))
            << key << " " << count;
      }
    }
  }
  EXPECT_THROW(writeJSONWithList(sample(), "absent", 0, [](size_t) { return Json(); }), JSONEncodingError);
}

TEST(JsonParse, MembersKeepsOnlyTheNamedTopLevelMembers) {
  struct Row {
    const char* text;
    const char* kept;  // compact form; empty when the text must fail
  } rows[] = {
      {R"({"a":{"b":[1,{"b":2}]},"b":2,"c":[{"a":1}]})", R"({"b":2,"c":[{"a":1}]})"},
      {R"({"a":1})", "{}"},
      {R"([{"a":1},{"b":2}])", R"([{"a":1},{"b":2}])"},
      {R"("b")", R"("b")"},
      {R"({"a":[1,}, "b":2})", ""},  // malformed inside a member read past
  };
  for (const Row& row : rows) {
    auto value = parseJSONMembers(row.text, {"b", "c"});
    if (*row.kept == '\0') {
      EXPECT_FALSE(value) << row.text;
      continue;
    }
    ASSERT_TRUE(value) << row.text;
    EXPECT_EQ(writeJSON(*value), row.kept);
  }
}

TEST(JsonParse, WithoutReadsPastOneNestedMemberOnly) {
  struct Row {
    const char* text;
    const char* kept;  // compact form; empty when the text must fail
  } rows[] = {
      {R"({"c":{"r":[1,2],"g":{"r":3}},"r":4})", R"({"c":{"g":{"r":3}},"r":4})"},
      {R"({"o":{"r":1},"c":{"a":1,"r":{"x":[{"r":2}]},"b":2}})", R"({"o":{"r":1},"c":{"a":1,"b":2}})"},
      {R"({"c":[{"r":1}]})", R"({"c":[{"r":1}]})"},  // not an object: kept whole
      {R"([{"r":1},{"c":{"r":2}}])", R"([{"r":1},{"c":{"r":2}}])"},
      {R"({"c":{"r":[1,}}})", ""},  // malformed inside the member read past
  };
  for (const Row& row : rows) {
    auto value = parseJSONWithout(row.text, "c", "r");
    if (*row.kept == '\0') {
      EXPECT_FALSE(value) << row.text;
      continue;
    }
    ASSERT_TRUE(value) << row.text;
    EXPECT_EQ(writeJSON(*value), row.kept) << row.text;
  }
}

TEST(JsonParse, MalformedAndTooDeep) {
  std::string error;
  EXPECT_FALSE(parseJSON("{\"a\":", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(parseJSON(std::string(100000, '[') + std::string(100000, ']'), &error));
  EXPECT_NE(error.find("nested"), std::string::npos);
  EXPECT_TRUE(parseJSON(std::string(200, '[') + std::string(200, ']')));
  EXPECT_TRUE(parseJSON(R"(["[[[[", "\"[["])"));  // brackets inside strings do not count
}

TEST(JsonMembers, ReadOnlyTheirOwnType) {
  const Json object = Json::parse(
      R"({"s":"x","i":-3,"big":18446744073709551615,"f":1.5,"b":true,"n":null,"o":{},"a":[]})");
  using std::nullopt;
  struct Case {
    const char* key;
    std::optional<std::string> text;
    std::optional<std::int64_t> integer;
    std::optional<bool> flag;
    std::optional<double> number;
    bool object, array;
  };
  const Case cases[] = {
      {"s", "x", nullopt, nullopt, nullopt, false, false},
      {"i", nullopt, -3, nullopt, -3.0, false, false},
      {"big", nullopt, nullopt, nullopt, 18446744073709551615.0, false, false},
      {"f", nullopt, nullopt, nullopt, 1.5, false, false},
      {"b", nullopt, nullopt, true, nullopt, false, false},
      {"n", nullopt, nullopt, nullopt, nullopt, false, false},
      {"o", nullopt, nullopt, nullopt, nullopt, true, false},
      {"a", nullopt, nullopt, nullopt, nullopt, false, true},
      {"missing", nullopt, nullopt, nullopt, nullopt, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(member(object, c.key) != nullptr, object.contains(c.key)) << c.key;
    EXPECT_EQ(stringMember(object, c.key), c.text) << c.key;
    EXPECT_EQ(integerMember(object, c.key), c.integer) << c.key;
    EXPECT_EQ(boolMember(object, c.key), c.flag) << c.key;
    EXPECT_EQ(numberMember(object, c.key), c.number) << c.key;
    EXPECT_EQ(objectMember(object, c.key) != nullptr, c.object) << c.key;
    EXPECT_EQ(arrayMember(object, c.key) != nullptr, c.array) << c.key;
  }
  // A value that is no object has no members.
  for (const Json& other : {Json::array({"s"}), Json("s"), Json(nullptr)}) {
    EXPECT_EQ(member(other, "s"), nullptr) << other.dump();
    EXPECT_EQ(stringMember(other, "s"), std::nullopt) << other.dump();
  }
}

}  // namespace
}  // namespace vindle
