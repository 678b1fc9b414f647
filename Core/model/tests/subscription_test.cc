#include "model/subscription.h"

#include <gtest/gtest.h>

namespace vindle {
namespace {

Json parse(std::string_view text) { return *parseJSON(text); }

constexpr const char* kSub =
    R"({"id":"5A4B3C2D-1E0F-4A9B-8C7D-6E5F4A3B2C1D","name":"Main","url":"https://sub.example.net/api/v1?token=a","autoUpdate":true})";

TEST(SubscriptionTest, RoundTripAndOptionalDate) {
  Subscription s = Subscription::fromJSON(parse(kSub));
  EXPECT_FALSE(s.lastUpdated);
  EXPECT_EQ(writeJSON(s.toJSON()), kSub);

  s.lastUpdated = Date::fromReferenceSeconds(736672089.5);
  Json iso = s.toJSON();
  EXPECT_EQ(iso["lastUpdated"], "2024-05-06T07:08:09Z");
  Subscription back = Subscription::fromJSON(iso);
  EXPECT_EQ(back.lastUpdated->referenceSeconds(), 736672089.0);
  EXPECT_NE(back, s);  // differs only in lastUpdated
  EXPECT_EQ(Subscription::fromJSON(s.toJSON(DateStrategy::referenceSeconds), DateStrategy::referenceSeconds), s);
}

TEST(SubscriptionTest, DecodingFailures) {
  struct Case {
    const char* name;
    const char* key;
    const char* value;  // nullptr: remove the key
    const char* path;   // nullptr: decodes
  };
  const Case cases[] = {
      {"no autoUpdate", "autoUpdate", nullptr, "autoUpdate"},
      {"autoUpdate as text", "autoUpdate", R"("true")", "autoUpdate"},
      {"url with spaces", "url", R"("not a url")", "url"},
      {"empty url", "url", R"("")", "url"},
      {"url not text", "url", "5", "url"},
      {"bad port", "url", R"("https://a:99x/")", "url"},
      {"lowercase id", "id", R"("5a4b3c2d-1e0f-4a9b-8c7d-6e5f4a3b2c1d")", nullptr},
      {"null date", "lastUpdated", "null", nullptr},
      {"fractional ISO date", "lastUpdated", R"("2024-05-06T07:08:09.5Z")", "lastUpdated"},
  };
  for (const auto& c : cases) {
    Json j = parse(kSub);
    if (c.value) j[c.key] = parse(c.value);
    else j.erase(c.key);
    try {
      Subscription::fromJSON(j);
      EXPECT_EQ(c.path, nullptr) << c.name << ": decoded";
    } catch (const DecodingError& e) {
      ASSERT_NE(c.path, nullptr) << c.name << ": " << e.what();
      EXPECT_EQ(e.path, c.path) << c.name;
    }
  }
}

}  // namespace
}  // namespace vindle
