#include <gtest/gtest.h>

#include "providers/panel_client.h"
#include "providers/tests/provider_test_support.h"

namespace vindle::providers {
namespace {

using testing::MockReply;
using testing::RecordedRequest;

TEST(PanelAddress, NormalisesToAnHTTPSRoot) {
  struct Case {
    const char* typed;
    std::optional<std::string> base;
  };
  for (const auto& c : std::vector<Case>{
           {"panel.example", "https://panel.example"},
           {" https://panel.example:8443/user/login?x=1#top \n", "https://panel.example:8443"},
           {"HTTPS://Panel.example/", "HTTPS://Panel.example"},
           {"http://panel.example", std::nullopt},
           {"HTTP://panel.example", std::nullopt},
           {"https://", std::nullopt},
           {"   ", std::nullopt},
       }) {
    EXPECT_EQ(normalizedPanelURL(c.typed), c.base) << c.typed;
  }
}

class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(f.start()); }
  VendorFixture f;
};

TEST_F(PanelTest, TokenGoesBackByteForByteAndOnlyHTTPSLinksPass) {
  const std::string token = "Bearer eyJ.a b+c/==";
  f.vendor.reply("POST", "/api/v1/passport/auth/login", 200,
                 writeJSON(Json{{"data", {{"auth_data", token}}}}));
  f.vendor.reply("GET", "/api/v1/user/getSubscribe", 200,
                 R"({"data":{"subscribe_url":"  https://sub.example/api/v1/client/subscribe?token=abc\n"}})");
  XboardClient client(f.network);
  std::string base = *normalizedPanelURL(f.vendor.url("/user"));
  auto session = client.signIn(base, "me@example.com", "pa$$word \"quoted\"");
  ASSERT_TRUE(session) << failureOf(session);
  auto link = client.subscriptionURL(base, session.value());
  ASSERT_TRUE(link) << failureOf(link);
  EXPECT_EQ(link.value(), "https://sub.example/api/v1/client/subscribe?token=abc");

  auto login = f.requestsTo("/api/v1/passport/auth/login");
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(*parseJSON(login[0].body), (Json{{"email", "me@example.com"}, {"password", "pa$$word \"quoted\""}}));
  EXPECT_EQ(login[0].header("Accept"), "application/json");
  EXPECT_EQ(login[0].header("Authorization"), std::nullopt);
  auto subscribe = f.requestsTo("/api/v1/user/getSubscribe");
  ASSERT_EQ(subscribe.size(), 1u);
  EXPECT_EQ(subscribe[0].header("Authorization"), token);
  EXPECT_EQ(subscribe[0].header("Content-Type"), std::nullopt);

  const std::string insecure = " http://sub.example/s?token=abc ";
  f.vendor.reply("GET", "/api/v1/user/getSubscribe", 200, writeJSON(Json{{"data", {{"subscribe_url", insecure}}}}));
  auto refused = client.subscriptionURL(base, session.value());
  ASSERT_TRUE(refused.error());
  EXPECT_EQ(*refused.error(), (PanelError{PanelError::Code::insecureSubscriptionURL, insecure}));
}

TEST_F(PanelTest, RepliesMapToErrors) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    PanelError expected;
  };
  using C = PanelError::Code;
  for (const auto& c : std::vector<Case>{
           {"400", 400, "", {C::invalidCredentials}},
           {"403", 403, "", {C::unauthorized}},
           {"422", 422, "", {C::rejectedInput}},
           {"500", 500, "", {C::http, {}, 500}},
           {"status fail", 200, R"({"status":"fail","data":{"auth_data":"x"}})", {C::invalidCredentials}},
           {"empty token", 200, R"({"data":{"auth_data":""}})", {C::invalidCredentials}},
           {"array", 200, "[]", {C::malformedResponse}},
           {"not JSON", 200, "<html>", {C::malformedResponse}},
       }) {
    f.vendor.reply("POST", "/api/v1/passport/auth/login", c.status, c.body);
    auto result = XboardClient(f.network).signIn(f.vendor.url(), "a@b", "12345678");
    ASSERT_TRUE(result.error()) << c.name;
    EXPECT_EQ(*result.error(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace vindle::providers
