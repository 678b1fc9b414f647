#include "model/http_rewrites.h"

#include <gtest/gtest.h>

namespace vindle {
namespace {

using K = BodyRewrite::Kind;
constexpr auto kReq = RewriteDirection::request;
constexpr auto kResp = RewriteDirection::response;
constexpr auto kInvalid = BodyRewrite::Problem::invalidSyntax;
constexpr auto kJQ = BodyRewrite::Problem::jqNotSupported;

Json parse(std::string_view text) { return *parseJSON(text); }

TEST(BodyRewriteTest, ParseLine) {
  struct Case {
    const char* name;
    const char* line;
    std::optional<std::vector<BodyRewrite>> rewrites;
    std::optional<BodyRewrite::Problem> problem;
  };
  const std::string bad3 = "^https://a pattern response-replace-regex a b c";
  const Case cases[] = {
      {"json add", "^https://api\\.x/v1 response-json-add data.vip true",
       std::vector{BodyRewrite::json(kResp, "^https://api\\.x/v1", K::jsonAdd, "data.vip", "true")}, std::nullopt},
      {"json add value collapses runs of white space", "p request-json-replace a.b  one\t two   three",
       std::vector{BodyRewrite::json(kReq, "p", K::jsonReplace, "a.b", "one two three")}, std::nullopt},
      {"replace regex pairs, any case", "p REQUEST-Replace-Regex a b c d",
       std::vector{BodyRewrite::regex(kReq, "p", "a", "b"), BodyRewrite::regex(kReq, "p", "c", "d")}, std::nullopt},
      {"replace regex odd count", "p response-replace-regex a b c", std::vector<BodyRewrite>{}, kInvalid},
      {"json del two args", "p response-json-del a b", std::vector<BodyRewrite>{}, kInvalid},
      {"json del", "p response-json-del a.b", std::vector{BodyRewrite::json(kResp, "p", K::jsonDel, "a.b")},
       std::nullopt},
      {"jq", "p request-jq .a", std::vector<BodyRewrite>{}, kJQ},
      {"jq response", "p response-jq", std::vector<BodyRewrite>{}, kJQ},
      {"empty operation", "p response- a", std::vector<BodyRewrite>{}, kInvalid},
      {"json add one arg", "p response-json-add a", std::vector<BodyRewrite>{}, kInvalid},
      {"one token", "pattern", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt, std::nullopt},
      {"other line form", "http-response ^https://x a b", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = BodyRewrite::parseLine(c.line);
    EXPECT_EQ(parsed.rewrites, c.rewrites) << c.name;
    EXPECT_EQ(parsed.problem, c.problem) << c.name;
  }
}

TEST(BodyRewriteTest, ConfLineReadsBack) {
  auto replace = BodyRewrite::json(kResp, "^https://x", K::jsonReplace, "a.b", "{\"k\":1}");
  EXPECT_EQ(BodyRewrite::confLine(replace), "^https://x response-json-replace a.b {\"k\":1}");
  EXPECT_EQ(BodyRewrite::parseLine(BodyRewrite::confLine(replace)).rewrites, std::vector{replace});
  auto del = BodyRewrite::json(kReq, "^https://x", K::jsonDel, "a");
  EXPECT_EQ(BodyRewrite::parseLine(BodyRewrite::confLine(del)).rewrites, std::vector{del});
  auto regex = BodyRewrite::regex(kReq, "^https://x", "foo", "bar");
  EXPECT_EQ(BodyRewrite::confLine(regex), "http-request ^https://x foo bar");
  EXPECT_FALSE(BodyRewrite::parseLine(BodyRewrite::confLine(regex)).rewrites);
}

TEST(BodyRewriteTest, JSONReadingIsLenientAboutKind) {
  BodyRewrite minimal = BodyRewrite::decode(parse(R"({"urlPattern":"p"})"), {}, DateStrategy::iso8601);
  EXPECT_EQ(minimal, BodyRewrite::regex(kResp, "p", "", ""));
  for (const char* kind : {R"("jq")", "3", "null", R"("JSON-ADD")", "[]"}) {
    Json j = parse(R"({"urlPattern":"p"})");
    j["kind"] = parse(kind);
    EXPECT_EQ(BodyRewrite::decode(j, {}, DateStrategy::iso8601).kind, K::replaceRegex) << kind;
  }
  EXPECT_THROW(BodyRewrite::decode(parse(R"({"urlPattern":"p","direction":"Request"})"), {}, DateStrategy::iso8601),
               DecodingError);
  EXPECT_THROW(BodyRewrite::decode(parse(R"({"direction":"request"})"), {}, DateStrategy::iso8601), DecodingError);
  EXPECT_THROW(BodyRewrite::decode(parse(R"({"urlPattern":"p","jsonPath":1})"), {}, DateStrategy::iso8601),
               DecodingError);
  auto full = BodyRewrite::json(kReq, "p", K::jsonAdd, "a", "1");
  EXPECT_EQ(writeJSON(full.toJSON()),
            R"({"direction":"request","urlPattern":"p","kind":"json-add","findPattern":"","replacement":"",)"
            R"("jsonPath":"a","jsonValue":"1"})");
  EXPECT_EQ(BodyRewrite::decode(full.toJSON(), {}, DateStrategy::iso8601), full);
}

TEST(FilterTest, DefaultsForMissingKeys) {
  Filter f = Filter::decode(parse(R"({"type":"http-response","pattern":"^https://x","scriptPath":"a.js"})"), {},
                            DateStrategy::iso8601);
  EXPECT_EQ(f.timeout, 10);
  EXPECT_EQ(f.maxSize, 131072);
  EXPECT_EQ(f.engine, "jsc");
  EXPECT_TRUE(f.enabled);
  EXPECT_FALSE(f.requiresBody || f.binaryBodyMode);
  EXPECT_EQ(Filter::decode(f.toJSON(), {}, DateStrategy::iso8601), f);
  f.timeout = 2.5;
  EXPECT_EQ(Filter::decode(f.toJSON(), {}, DateStrategy::iso8601).timeout, 2.5);
  EXPECT_THROW(Filter::decode(parse(R"({"type":"cron","pattern":"* * * * *"})"), {}, DateStrategy::iso8601),
               DecodingError);
  EXPECT_THROW(
      Filter::decode(parse(R"({"type":"cron","pattern":"x","scriptPath":"a","enabled":"yes"})"), {}, DateStrategy::iso8601),
      DecodingError);
}

TEST(RewriteRecordsTest, KeywordsAndStrictRecords) {
  EXPECT_EQ(headerRewriteBehaviorFromRawValue("header-add"), HeaderRewriteBehavior::add);
  EXPECT_FALSE(headerRewriteBehaviorFromRawValue("Header-Add"));
  EXPECT_EQ(urlRewriteTypeFromRawValue("reject-tinygif"), URLRewriteType::rejectTinyGif);
  EXPECT_EQ(rawValue(URLRewriteType::redirect302), "302");
  ASSERT_EQ(allURLRewriteTypes().size(), 13u);
  for (auto t : allURLRewriteTypes()) EXPECT_EQ(urlRewriteTypeFromRawValue(rawValue(t)), t);

  const char* url = R"({"pattern":"^http://a","replacement":"https://b","type":"302"})";
  EXPECT_EQ(writeJSON(URLRewrite::decode(parse(url), {}, DateStrategy::iso8601).toJSON()), url);
  EXPECT_THROW(URLRewrite::decode(parse(R"({"pattern":"a","replacement":"b","type":"303"})"), {}, DateStrategy::iso8601),
               DecodingError);
  const char* header =
      R"({"direction":"request","urlPattern":"^https://a","headerName":"User-Agent","behavior":"header-replace","value":"x"})";
  EXPECT_EQ(writeJSON(HeaderRewrite::decode(parse(header), {}, DateStrategy::iso8601).toJSON()), header);
  const char* map = R"({"urlPattern":"^https://a/ad","file":"empty.json","statusCode":200,"contentType":"application/json"})";
  EXPECT_EQ(writeJSON(MapLocal::decode(parse(map), {}, DateStrategy::iso8601).toJSON()), map);
  EXPECT_THROW(MapLocal::decode(parse(R"({"urlPattern":"a","file":"b","contentType":"c"})"), {}, DateStrategy::iso8601),
               DecodingError);
  EXPECT_THROW(HTTPSDecryption::decode(parse(R"({"enabled":true})"), {}, DateStrategy::iso8601), DecodingError);
}

}  // namespace
}  // namespace vindle
