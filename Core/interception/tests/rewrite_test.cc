#include "interception/rewrite.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mitm/message_rewrite.h"
#include "mitm/rules.h"

namespace vindle::interception {
namespace {

RewriteRule header(std::string id, std::string name, std::string value) {
  return {std::move(id), RewriteRule::Action::replace_header, std::move(name), std::move(value)};
}
RewriteRule body(std::string id, std::string pattern, std::string replacement) {
  return {std::move(id), RewriteRule::Action::replace_body, std::move(pattern), std::move(replacement)};
}

// A message held whole, through the rules as the engine's relay applies
// them (header rules, then body rules when the body is whole).
std::string rewritten(const RewriteEngine& engine, std::string message, bool response = false) {
  auto rules = engine.compile();
  size_t head_len = message.find("\r\n\r\n") + 4;
  vc::mitm::apply_header_rules(*rules, response, "https://h/", message, head_len, 1 << 20);
  vc::mitm::apply_body_rules(*rules, response, "https://h/", message, head_len, 1 << 20);
  return message;
}

// The body alone through the body rules.
std::string body_rewritten(const RewriteEngine& engine, const std::string& body) {
  std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  return rewritten(engine, head + body, true).substr(head.size());
}

TEST(Rewrite, HeaderRulesKeepSpellingOrderAndDuplicates) {
  RewriteEngine engine;
  ASSERT_TRUE(engine.add_rule(header("1", "content-type", "text/plain")));
  ASSERT_TRUE(engine.add_rule(header("2", "X-Missing", "v")));
  ASSERT_TRUE(engine.add_rule(header("3", "accept", "first")));
  ASSERT_TRUE(engine.add_rule(header("4", "ACCEPT", "last")));
  EXPECT_EQ(rewritten(engine, "GET / HTTP/1.1\r\nContent-Type: a\r\nAccept: x\r\nHost: h\r\nAccept: y\r\n\r\n", true),
            "GET / HTTP/1.1\r\nContent-Type: text/plain\r\nAccept: last\r\nHost: h\r\nAccept: last\r\n\r\n");
}

TEST(Rewrite, BodyRulesExpandGroupsAndSetTheLength) {
  RewriteEngine engine;
  ASSERT_TRUE(engine.add_rule(body("bad", "(unbalanced", "x")));
  ASSERT_TRUE(engine.add_rule(body("1", "n(a+)", "<$1\\$1>")));
  ASSERT_TRUE(engine.add_rule(body("2", "Host", "never in the head")));
  EXPECT_EQ(rewritten(engine, "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 9\r\n\r\nnaa n nab"),
            "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 15\r\n\r\n<aa$1> n <a$1>b");
  // Both directions, and only bodies that are UTF-8.
  EXPECT_EQ(body_rewritten(engine, "naa"), "<aa$1>");
  EXPECT_EQ(body_rewritten(engine, "naa\xff"), "naa\xff");
}

TEST(Rewrite, RefusesHeaderRulesThatWouldSplitAHead) {
  RewriteEngine engine;
  std::string why;
  EXPECT_FALSE(engine.add_rule(header("1", "X-A", "v\r\nInjected: 1"), &why));
  EXPECT_FALSE(engine.add_rule(header("2", "Bad Name", "v"), &why));
  EXPECT_FALSE(engine.add_rule(header("3", "X-A", std::string("a\0b", 3)), &why));
  EXPECT_TRUE(engine.empty());
}

TEST(Rewrite, RemoveRuleDropsEveryRuleWithTheId) {
  RewriteEngine engine;
  for (const char* id : {"a", "b", "a", "c", "a"}) engine.add_rule(header(id, "X", id));
  engine.remove_rule("a");
  engine.remove_rule("none");
  auto rules = engine.rules();
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].id, "b");
  EXPECT_EQ(rules[1].id, "c");
}

TEST(Rewrite, RulesFromJson) {
  std::string why;
  auto rule = rule_from_json(
      nlohmann::json::parse(R"({"id":"r","action":"replaceBody","matchPattern":"a","replacement":"b"})"), &why);
  ASSERT_TRUE(rule);
  EXPECT_EQ(rule_to_json(*rule).dump(), R"({"action":"replaceBody","id":"r","matchPattern":"a","replacement":"b"})");
  EXPECT_FALSE(rule_from_json(nlohmann::json::parse(R"({"id":"r","action":"other","matchPattern":"a","replacement":"b"})"), &why));
  EXPECT_FALSE(rule_from_json(nlohmann::json::parse(R"({"id":"r","action":"replaceBody","matchPattern":"a"})"), &why));
  EXPECT_FALSE(rule_from_json(nlohmann::json::parse(R"({"id":1,"action":"replaceBody","matchPattern":"a","replacement":"b"})"), &why));
}

TEST(Rewrite, ABacktrackingPatternHitsItsLimitAndLeavesTheText) {
  RewriteEngine engine;
  engine.add_rule(body("slow", "(a+)+$", "x"));
  std::string text(40, 'a');
  text += "b";
  EXPECT_EQ(body_rewritten(engine, text), text);
}

TEST(Rewrite, EmptyMatchesStepOverWholeCharacters) {
  RewriteEngine engine;
  engine.add_rule(body("e", "x*", "-"));
  EXPECT_EQ(body_rewritten(engine, "\xc3\xa9"), "-\xc3\xa9-");
}

// How this server's stored body rules read their replacement.
struct TemplateRow {
  const char* name;
  const char* pattern;
  std::string replacement;
  std::string text;
  std::string after;
};

class BodyTemplateTest : public ::testing::TestWithParam<TemplateRow> {};

TEST_P(BodyTemplateTest, Replaces) {
  const TemplateRow& r = GetParam();
  RewriteEngine engine;
  ASSERT_TRUE(engine.add_rule(body("t", r.pattern, r.replacement)));
  EXPECT_EQ(body_rewritten(engine, r.text), r.after);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BodyTemplateTest,
    ::testing::Values(TemplateRow{"backslash_digit_is_the_digit", "(a)", "\\1", "a", "1"},
                      TemplateRow{"backslash_letter_is_the_letter", "(a)", "\\n", "a", "n"},
                      TemplateRow{"two_digit_group_numbers", "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)", "$12",
                                  "abcdefghijkl", "l"},
                      TemplateRow{"digits_past_the_groups_stand_for_themselves", "(a)(b)", "$12", "ab", "a2"},
                      TemplateRow{"no_cap_on_an_expansion", "a", std::string(2000, 'x'), "a", std::string(2000, 'x')},
                      TemplateRow{"dot_is_one_character", ".", "-", "\xc3\xa9", "-"}),
    [](const auto& row) { return std::string(row.param.name); });

// The engine's relay keeps what a search that stopped part way had
// replaced (the tunnel's rules do the same); the rest stays as it was.
TEST(Rewrite, ALimitPartWayKeepsTheReplacementsBeforeIt) {
  RewriteEngine engine;
  engine.add_rule(body("slow", "(a+)+$|b", "-"));
  std::string text = "b" + std::string(40, 'a') + "c";
  EXPECT_EQ(body_rewritten(engine, text), "-" + text.substr(1));
}

}  // namespace
}  // namespace vindle::interception
