#include "model/routing_rule.h"

#include <gtest/gtest.h>

#include "decoding_error.h"

namespace vindle {
namespace {

Json parse(std::string_view text) { return *parseJSON(text); }

TEST(RoutingRuleTest, ReadsAndWritesBackIdentically) {
  const char* text = R"({"type":"DOMAIN-SUFFIX","value":"example","policy":"direct","noResolve":false})";
  RoutingRule rule = RoutingRule::fromJSON(parse(text));
  EXPECT_EQ(rule.type, RuleType::domainSuffix);
  EXPECT_EQ(rule.value, "example");
  EXPECT_EQ(rule.policy, RulePolicy(RulePolicy::Kind::direct));
  EXPECT_FALSE(rule.noResolve);
  EXPECT_EQ(writeJSON(rule.toJSON()), text);

  RoutingRule final = RoutingRule::fromJSON(parse(R"({"type":"FINAL","policy":"Proxy","noResolve":false})"));
  EXPECT_FALSE(final.value);
  EXPECT_EQ(writeJSON(final.toJSON()), R"({"type":"FINAL","policy":"proxy","noResolve":false})");

  // A group named like a keyword keeps its exact name through the stored form.
  const char* group = R"({"type":"FINAL","policy":{"group":"Proxy"},"noResolve":false})";
  RoutingRule toGroup = RoutingRule::fromJSON(parse(group));
  EXPECT_EQ(toGroup.policy, RulePolicy::custom("Proxy"));
  EXPECT_EQ(writeJSON(toGroup.toJSON()), group);
}

TEST(RoutingRuleTest, DecodingFailures) {
  struct Case {
    const char* name;
    const char* json;
    DecodingError::Kind kind;
    const char* path;
  };
  const Case cases[] = {
      {"keyword in lower case", R"({"type":"domain-suffix","value":"a","policy":"direct","noResolve":false})",
       DecodingError::Kind::dataCorrupted, "type"},
      {"no noResolve", R"({"type":"DOMAIN","value":"a","policy":"direct"})", DecodingError::Kind::keyNotFound,
       "noResolve"},
      {"null policy", R"({"type":"DOMAIN","policy":null,"noResolve":true})", DecodingError::Kind::valueNotFound,
       "policy"},
      {"policy not text", R"({"type":"DOMAIN","policy":1,"noResolve":true})", DecodingError::Kind::typeMismatch,
       "policy"},
      {"value not text", R"({"type":"DOMAIN","value":5,"policy":"direct","noResolve":true})",
       DecodingError::Kind::typeMismatch, "value"},
      {"group without a name", R"({"type":"DOMAIN","policy":{},"noResolve":true})", DecodingError::Kind::keyNotFound,
       "policy.group"},
      {"group name not text", R"({"type":"DOMAIN","policy":{"group":2},"noResolve":true})",
       DecodingError::Kind::typeMismatch, "policy.group"},
  };
  for (const auto& c : cases) {
    auto e = testing::decodingError([&] { RoutingRule::fromJSON(parse(c.json)); });
    ASSERT_TRUE(e) << c.name << ": decoded";
    EXPECT_EQ(e->kind, c.kind) << c.name << ": " << e->what();
    EXPECT_EQ(e->path, c.path) << c.name;
  }
  RoutingRule withNull =
      RoutingRule::fromJSON(parse(R"({"type":"FINAL","value":null,"policy":"x","noResolve":true,"extra":1})"));
  EXPECT_FALSE(withNull.value);
}

TEST(RulePolicyTest, PolicyTexts) {
  using K = RulePolicy::Kind;
  struct Case {
    const char* text;
    K kind;
    const char* stored;
  };
  const Case cases[] = {
      {"REJECT-NO-DROP", K::rejectNoDrop, "rejectNoDrop"},
      {"rejectNoDrop", K::rejectNoDrop, "rejectNoDrop"},
      {"Reject-Drop", K::rejectDrop, "rejectDrop"},
      {"reject-tiny-gif", K::rejectTinyGif, "rejectTinyGif"},
      {"reject-tinygif", K::custom, "reject-tinygif"},
      {"Direct", K::direct, "direct"},
      {"PROXY", K::proxy, "proxy"},
      {"REJECT", K::reject, "reject"},
      {"Streaming", K::custom, "Streaming"},
      {"", K::custom, ""},
  };
  for (const auto& c : cases) {
    RulePolicy p = JSONCoder<RulePolicy>::decode(Json(c.text), "policy", DateStrategy::iso8601);
    EXPECT_EQ(p.kind(), c.kind) << c.text;
    EXPECT_EQ(p.storedText(), c.stored) << c.text;
  }
  // A custom name that spells a built-in case has that name as its text, and
  // the text reads as that case; its stored form keeps the exact name.
  RulePolicy named = RulePolicy::custom("Direct");
  EXPECT_EQ(named.storedText(), "Direct");
  EXPECT_EQ(RulePolicy::fromText(named.storedText()).kind(), K::direct);
  for (const char* name : {"Direct", "Proxy", "PROXY", "reject-drop", "Streaming", "group"}) {
    Json stored = JSONCoder<RulePolicy>::encode(RulePolicy::custom(name), DateStrategy::iso8601);
    RulePolicy back = JSONCoder<RulePolicy>::decode(stored, "policy", DateStrategy::iso8601);
    EXPECT_EQ(back.kind(), K::custom) << name;
    EXPECT_EQ(back.customName(), name) << name;
    // Names that read as themselves stay plain text, as stored files hold them.
    EXPECT_EQ(stored.is_string(), RulePolicy::fromText(name).kind() == K::custom) << name;
  }
  EXPECT_EQ(writeJSON(JSONCoder<RulePolicy>::encode(RulePolicy::custom("Proxy"), DateStrategy::iso8601)),
            R"({"group":"Proxy"})");
  EXPECT_EQ(writeJSON(JSONCoder<RulePolicy>::encode(RulePolicy(K::proxy), DateStrategy::iso8601)), R"("proxy")");
  EXPECT_NE(RulePolicy::custom("a"), RulePolicy::custom("b"));
  EXPECT_EQ(RulePolicy::custom("Caf\xC3\xA9"), RulePolicy::custom("Cafe\xCC\x81"));
}

TEST(RuleTypeTest, TablesAndFlags) {
  ASSERT_EQ(allRuleTypes().size(), 34u);
  for (auto t : allRuleTypes()) EXPECT_EQ(ruleTypeFromRawValue(rawValue(t)), t);
  EXPECT_FALSE(ruleTypeFromRawValue("Domain"));
  EXPECT_FALSE(ruleTypeFromRawValue("MATCH"));
  const auto& addable = addableRuleTypes();
  ASSERT_EQ(addable.size(), 21u);
  EXPECT_EQ(addable.front(), RuleType::domain);
  EXPECT_EQ(addable[19], RuleType::ruleSet);
  EXPECT_EQ(addable[20], RuleType::final);
  EXPECT_EQ(std::count(addable.begin(), addable.end(), RuleType::logical), 0);
  EXPECT_TRUE(isSupported(RuleType::logical));
  EXPECT_FALSE(isSupported(RuleType::protocol));
  EXPECT_FALSE(isSupported(RuleType::processName));
  EXPECT_TRUE(isSupported(RuleType::geosite));
  int supported = 0;
  for (auto t : allRuleTypes()) supported += isSupported(t);
  EXPECT_EQ(supported, 22);
}

}  // namespace
}  // namespace vindle
