#include "model/policy_group.h"

#include <gtest/gtest.h>

#include "decoding_error.h"

namespace vindle {
namespace {

using Trigger = PolicyGroup::SSIDRule::Trigger;

Json parse(std::string_view text) { return *parseJSON(text); }

TEST(PolicyGroupTest, MinimalGroupGetsDefaultsAndWritesFixedKeysOnly) {
  PolicyGroup g = PolicyGroup::fromJSON(parse(R"({"tag":"Auto","type":"urlTest"})"));
  EXPECT_TRUE(g.members.empty());
  EXPECT_EQ(g.selected, 0);
  EXPECT_FALSE(g.lazy || g.disableUDP || g.hidden);
  EXPECT_FALSE(g.testURL || g.interval || g.icon);
  EXPECT_EQ(writeJSON(g.toJSON()),
            R"({"tag":"Auto","type":"urlTest","members":[],"selected":0,"lazy":false,"disableUDP":false,)"
            R"("hidden":false,"ssidPolicy":[]})");
}

TEST(PolicyGroupTest, FullGroupRoundTrips) {
  const char* text =
      R"({"tag":"Media","type":"loadBalance","members":["A","B"],"selected":1,"testURL":"http://t/generate_204",)"
      R"("interval":300,"tolerance":50,"timeout":5,"lazy":true,"strategy":"consistent-hashing",)"
      R"("expectedStatus":"204","maxFailedTimes":3,"disableUDP":true,"hidden":true,"icon":"tv",)"
      R"("ssidPolicy":[{"trigger":{"ssid":{"_0":"Home*"}},"member":"A"},{"trigger":{"cellular":{}},"member":"B"},)"
      R"({"trigger":{"wired":{}},"member":"A"},{"trigger":{"default":{}},"member":"B"}]})";
  PolicyGroup g = PolicyGroup::fromJSON(parse(text));
  EXPECT_EQ(writeJSON(g.toJSON()), text);
  EXPECT_EQ(PolicyGroup::fromJSON(g.toJSON()), g);
}

TEST(PolicyGroupTest, DecodingFailures) {
  struct Case {
    const char* name;
    const char* json;
    const char* path;
    const char* detail;
  };
  const Case cases[] = {
      {"hyphenated type", R"({"tag":"a","type":"url-test"})", "type", nullptr},
      {"no tag", R"({"type":"select"})", "tag", nullptr},
      {"selected as text", R"({"tag":"a","type":"select","selected":"1"})", "selected", nullptr},
      {"empty trigger", R"({"tag":"a","type":"select","ssidPolicy":[{"trigger":{},"member":"x"}]})",
       "ssidPolicy[0].trigger", "Invalid number of keys found, expected one."},
      {"two triggers", R"({"tag":"a","type":"select","ssidPolicy":[{"trigger":{"wired":{},"cellular":{}},"member":"x"}]})",
       "ssidPolicy[0].trigger", "Invalid number of keys found, expected one."},
      {"rule without member", R"({"tag":"a","type":"select","ssidPolicy":[{"trigger":{"wired":{}}}]})",
       "ssidPolicy[0].member", nullptr},
      {"ssid without pattern", R"({"tag":"a","type":"select","ssidPolicy":[{"trigger":{"ssid":{}},"member":"x"}]})",
       "ssidPolicy[0].trigger.ssid._0", nullptr},
      {"inner not object", R"({"tag":"a","type":"select","ssidPolicy":[{"trigger":{"wired":true},"member":"x"}]})",
       "ssidPolicy[0].trigger.wired", nullptr},
  };
  for (const auto& c : cases) {
    auto e = testing::decodingError([&] { PolicyGroup::fromJSON(parse(c.json)); });
    ASSERT_TRUE(e) << c.name << ": decoded";
    EXPECT_EQ(e->path, c.path) << c.name << ": " << e->what();
    if (c.detail) {
      EXPECT_EQ(e->kind, DecodingError::Kind::typeMismatch) << c.name;
      EXPECT_EQ(e->detail, c.detail) << c.name;
    }
  }
  PolicyGroup relay = PolicyGroup::fromJSON(
      parse(R"({"tag":"a","type":"relay","ssidPolicy":[{"trigger":{"wired":{},"other":1},"member":"x"}]})"));
  EXPECT_EQ(relay.type, PolicyGroup::GroupType::relay);
  EXPECT_EQ(relay.ssidPolicy[0].trigger, Trigger::wired());
}

TEST(PolicyGroupTest, MemberForNetwork) {
  PolicyGroup g;
  g.ssidPolicy = {{Trigger::ssid("Office*"), "A"}, {Trigger::anyNetwork(), "B"}};
  struct Case {
    const char* name;
    NetworkCondition network;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"prefix any case", NetworkCondition::wifi("OFFICE-5G"), "A"},
      {"other wifi", NetworkCondition::wifi("Home"), "B"},
      {"cellular", NetworkCondition::cellular(), "B"},
      {"no network", NetworkCondition::none(), "B"},
  };
  for (const auto& c : cases) EXPECT_EQ(g.memberForNetwork(c.network), c.expected) << c.name;

  g.ssidPolicy = {{Trigger::anyNetwork(), "B"}, {Trigger::ssid("Office*"), "A"}};
  EXPECT_EQ(g.memberForNetwork(NetworkCondition::wifi("Office")), "B");

  g.ssidPolicy = {{Trigger::ssid("HOME"), "A"}};
  EXPECT_EQ(g.memberForNetwork(NetworkCondition::wifi("home")), "A");
  EXPECT_EQ(g.memberForNetwork(NetworkCondition::wifi()), std::nullopt);
  EXPECT_EQ(g.memberForNetwork(NetworkCondition::cellular()), std::nullopt);
  g.ssidPolicy.clear();
  EXPECT_EQ(g.memberForNetwork(NetworkCondition::wired()), std::nullopt);
}

TEST(PolicyGroupTest, SsidPatterns) {
  EXPECT_TRUE(ssidMatches("*", ""));
  EXPECT_TRUE(ssidMatches("*", "anything"));
  EXPECT_TRUE(ssidMatches("ab**", "ab*c"));
  EXPECT_FALSE(ssidMatches("ab**", "abc"));
  EXPECT_FALSE(ssidMatches("a*c", "abc"));
  EXPECT_TRUE(ssidMatches("a*c", "A*C"));
  EXPECT_TRUE(ssidMatches("\xC3\x89" "COLE", "\xC3\xA9" "cole"));  // Unicode lower-casing
  EXPECT_FALSE(ssidMatches(" home", "home"));                    // no trimming
}

// What an access point announces, as the network rules and the security
// monitor see its name.
TEST(PolicyGroupTest, WifiNameFromAnnouncedOctets) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string octets;
    std::variant<std::string, SSIDError> expected;
  };
  const Case cases[] = {
      {"plain", "Home", "Home"s},
      {"UTF-8 kept", "Caf\xc3\xa9 \xe2\x98\x95", "Caf\xc3\xa9 \xe2\x98\x95"s},
      {"hidden network", "", SSIDError::hidden},
      {"32 octets", std::string(32, 'a'), std::string(32, 'a')},
      {"33 octets are no name", std::string(33, 'a'), SSIDError::tooLong},
      {"Latin-1 byte shown", "Caf\xe9", "Caf\\xe9"s},
      {"NUL inside", "a\0b"s, "a\\x00b"s},
      {"escape sequence shown", "\x1b[2KNet", "\\x1b[2KNet"s},
      {"line feed and tab shown", "a\nb\tc", "a\\x0ab\\x09c"s},
      {"DEL shown", "a\x7f", "a\\x7f"s},
      {"C1 control shown", "a\xc2\x9b", "a\\u009b"s},
      {"cut sequence shown", "ok\xe2\x98", "ok\\xe2\\x98"s},
      {"overlong form shown", "\xc0\xaf", "\\xc0\\xaf"s},
  };
  for (const auto& c : cases) EXPECT_EQ(wifiNameFromSSID(c.octets), c.expected) << c.name;
}

TEST(PolicyGroupTest, EqualityIsCaseSensitive) {
  EXPECT_NE(Trigger::ssid("Home"), Trigger::ssid("home"));
  EXPECT_EQ(NetworkCondition::wifi(), NetworkCondition::wifi());
  EXPECT_NE(NetworkCondition::wifi(), NetworkCondition::wifi(""));
}

}  // namespace
}  // namespace vindle
