#include "rules/rule_set_resolver.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>

#include "enginehost/engine_config_builder.h"
#include "enginehost/engine_environment.h"
#include "enginehost/rule_cache.h"
#include "net/subscription_networking.h"
#include "storage/settings_store.h"
#include "support/date.h"
#include "testing/fake_clock.h"
#include "testing/test_directory.h"

namespace vindle::rules {
namespace {

namespace fs = std::filesystem;
using M = RouteRule::MatchType;
using A = RouteRule::Action;

// Answers by URL; a URL without an answer fails as a transport error. 304
// answers hand back what the test put in `kept`.
class ScriptedSession final : public net::SubscriptionNetworking {
 public:
  struct Answer {
    int status = 200;
    std::string body;
  };
  std::map<std::string, Answer> answers;
  std::map<std::string, std::string> kept;
  std::vector<std::string> requested;

  net::FetchResult data(const net::FetchRequest& request) override {
    requested.push_back(request.url);
    auto it = answers.find(request.url);
    if (!net::originOf(request.url))
      return {std::nullopt, net::FetchError{net::FetchErrorCode::invalidURL, std::nullopt, net::FetchErrorCause::notHttpURL}};
    if (it == answers.end())
      return {std::nullopt, net::FetchError{net::FetchErrorCode::transport,
                                            net::HttpError{net::HttpErrorCode::cannotConnect, "Could not connect to the server."}}};
    net::FetchResponse response;
    response.status = it->second.status;
    response.body = it->second.body;
    if (response.status == 304 && kept.count(request.url)) response.cachedBody = kept[request.url];
    return {response, std::nullopt};
  }
};

class RuleSetResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_unique<storage::AppGroupStore>("group.test", dir_ / "store", dir_ / "suite.plist");
    resolver_ = std::make_unique<RuleSetResolver>(session_, *store_, clock_,
                                                  [this](SystemLogLevel, const std::string& line) { log_.push_back(line); });
  }
  void TearDown() override {
    resolver_.reset();
    store_.reset();
  }
  bool logged(const std::string& text) const {
    for (const auto& line : log_)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  vindle::testing::TempDirectory scratch_{"vindle-rules"};
  const fs::path dir_ = scratch_.path();
  ScriptedSession session_;
  testing::FakeClock clock_;
  std::unique_ptr<storage::AppGroupStore> store_;
  std::unique_ptr<RuleSetResolver> resolver_;
  std::vector<std::string> log_;
};

TEST_F(RuleSetResolverTest, CacheKeys) {
  EXPECT_EQ(enginehost::ruleSetCacheKey("abc"), "ruleset_e71fa2190541574b");
  EXPECT_EQ(enginehost::ruleSetCacheKey(""), "ruleset_cbf29ce484222325");
  EXPECT_EQ(enginehost::domainSetCacheKey("abc"), "domainset_e71fa2190541574b");
}

TEST_F(RuleSetResolverTest, DownloadsCachesAndExpandsWithTheReferringRule) {
  const std::string url = "https://lists.example/a.list";
  session_.answers[url] = {200, "DOMAIN-SUFFIX,example.com\nIP-CIDR,10.0.0.0/8,no-resolve\nPROCESS-NAME,x\n"};
  EXPECT_EQ(resolver_->cachedRuleSet(url, A::direct, "P"), std::nullopt);
  auto update = resolver_->updateRuleSet(url);
  EXPECT_EQ(update.outcome, ListUpdateOutcome::updated);
  EXPECT_EQ(update.ruleCount, 2);
  EXPECT_EQ(resolver_->cachedRuleSet(url, A::direct, "P"),
            (std::vector<RouteRule>{{M::domainSuffix, "example.com", A::direct, "P"},
                                    {M::ipCIDR, "10.0.0.0/8", A::direct, "P"}}));
  // The helper's environment reads the same cache.
  enginehost::StoreEngineEnvironment env(*store_);
  EXPECT_EQ(env.cachedRouteRules(url, A::reject, std::nullopt)->size(), 2u);
  EXPECT_EQ(env.cachedDomainSetRules(url, A::reject, std::nullopt), std::nullopt);
  EXPECT_TRUE(logged("RULE-SET https://lists.example \u2192 2 rules cached"));
}

// A domain set's ".example.com" is the domain itself and every name under it;
// its cached record keeps the line as written.
TEST_F(RuleSetResolverTest, DomainSetSuffixEntriesCoverTheDomainItself) {
  const std::string url = "https://lists.example/set.txt";
  session_.answers[url] = {200, ".example.com\nexact.example\n"};
  ASSERT_EQ(resolver_->updateDomainSet(url).outcome, ListUpdateOutcome::updated);
  // The engine's suffix rule of ".example.com" matches only names under it.
  enginehost::StoreEngineEnvironment env(*store_);
  EXPECT_EQ(env.cachedDomainSetRules(url, A::reject, std::nullopt),
            (std::vector<RouteRule>{{M::domainSuffix, "example.com", A::reject, std::nullopt},
                                    {M::domain, "exact.example", A::reject, std::nullopt}}));
  EXPECT_EQ(resolver_->cachedDomainSet(url, A::reject, std::nullopt)->at(0).value, ".example.com");
}

TEST_F(RuleSetResolverTest, FailuresKeepThePreviousCache) {
  const std::string url = "https://lists.example/a.list?token=secret";
  session_.answers[url] = {200, "DOMAIN,a.example\n"};
  ASSERT_EQ(resolver_->updateRuleSet(url).outcome, ListUpdateOutcome::updated);
  using K = ListUpdateError::Kind;
  struct Case {
    const char* name;
    std::optional<ScriptedSession::Answer> answer;
    ListUpdateError error;
  };
  for (const auto& c : std::vector<Case>{
           {"404", ScriptedSession::Answer{404, "gone"}, {K::httpStatus, {}, 404}},
           {"empty body", ScriptedSession::Answer{200, ""}, {K::emptyResponse, {}}},
           {"not UTF-8", ScriptedSession::Answer{200, "DOMAIN,\xff\xfe"}, {K::notUTF8, {}}},
           {"transport error", std::nullopt,
            {K::transport,
             net::HttpError{net::HttpErrorCode::cannotConnect, "Could not connect to the server."}.stored()}}}) {
    if (c.answer)
      session_.answers[url] = *c.answer;
    else
      session_.answers.erase(url);
    const ListUpdate update = resolver_->updateRuleSet(url);
    EXPECT_EQ(update.outcome, ListUpdateOutcome::failed) << c.name;
    EXPECT_EQ(update.error, c.error) << c.name;
    EXPECT_EQ(resolver_->cachedRuleSet(url, A::proxy, std::nullopt)->size(), 1u) << c.name;
  }
  EXPECT_TRUE(logged("RULE-SET fetch failed https://lists.example: Could not connect"));
  for (const auto& line : log_) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  EXPECT_EQ(resolver_->updateRuleSet("not a url").outcome, ListUpdateOutcome::failed);
}

TEST_F(RuleSetResolverTest, NotModifiedKeepsTheCachedRules) {
  const std::string url = "http://lists.example/a.list";
  session_.answers[url] = {200, "DOMAIN,a.example\nDOMAIN,b.example\n"};
  ASSERT_EQ(resolver_->updateRuleSet(url).outcome, ListUpdateOutcome::updated);
  session_.answers[url] = {304, ""};
  auto update = resolver_->updateRuleSet(url);
  EXPECT_EQ(update.outcome, ListUpdateOutcome::unchanged);
  EXPECT_EQ(update.ruleCount, 2);
  // A 304 with the rule cache gone re-reads the body the response cache kept.
  store_->removeValue(enginehost::ruleSetCacheKey(url));
  session_.kept[url] = "DOMAIN,c.example\n";
  EXPECT_EQ(resolver_->updateRuleSet(url).outcome, ListUpdateOutcome::updated);
  EXPECT_EQ(resolver_->cachedRuleSet(url, A::proxy, std::nullopt)->at(0).value, "c.example");
}

TEST_F(RuleSetResolverTest, EdgeCasesOfTheCaches) {
  // Every line unsupported: an empty array, which expands to an empty list.
  session_.answers["http://l.example/x"] = {200, "SCRIPT,x\n"};
  EXPECT_EQ(resolver_->updateRuleSet("http://l.example/x").outcome, ListUpdateOutcome::updated);
  EXPECT_EQ(resolver_->cachedRuleSet("http://l.example/x", A::proxy, std::nullopt), std::vector<RouteRule>{});
  // Unknown match types are left out; the rest expands.
  store_->save(Json::parse(R"([{"matchType":"fooBar","value":"x"},{"matchType":"domain","value":"a.example"}])"),
               enginehost::ruleSetCacheKey("http://l.example/y"));
  EXPECT_EQ(resolver_->cachedRuleSet("http://l.example/y", A::proxy, std::nullopt)->size(), 1u);
  // A domain set and a rule set at one address are cached apart.
  session_.answers["http://l.example/d"] = {200, ".example.com\nexample.com\n"};
  EXPECT_EQ(resolver_->updateDomainSet("http://l.example/d").outcome, ListUpdateOutcome::updated);
  EXPECT_EQ(resolver_->cachedRuleSet("http://l.example/d", A::direct, "Proxy"), std::nullopt);
  EXPECT_EQ(resolver_->cachedDomainSet("http://l.example/d", A::direct, "Proxy"),
            (std::vector<RouteRule>{{M::domainSuffix, ".example.com", A::direct, "Proxy"},
                                    {M::domain, "example.com", A::direct, "Proxy"}}));
  // The same address twice is fetched once.
  session_.requested.clear();
  auto updates = resolver_->updateRuleSets({"http://l.example/x", "http://l.example/x", "http://l.example/z"});
  EXPECT_EQ(session_.requested, (std::vector<std::string>{"http://l.example/x", "http://l.example/z"}));
  EXPECT_EQ(updates.size(), 2u);
  EXPECT_TRUE(RuleSetResolver::isRemoteListURL("HTTPS://x"));
  EXPECT_FALSE(RuleSetResolver::isRemoteListURL("/etc/list"));
}

// -- regional services ---------------------------------------------------------

TEST_F(RuleSetResolverTest, RegionalDefaultsAndStoredChoices) {
  auto services = resolver_->activeServices();
  ASSERT_EQ(services.size(), 10u);
  for (std::size_t i = 0; i < services.size(); ++i) {
    EXPECT_EQ(services[i].enabled, i < 7) << services[i].id;
    EXPECT_EQ(services[i].policy, "Proxy");
  }
  ASSERT_TRUE(store_->setRegionalServices({"gemini"}));
  ASSERT_TRUE(store_->setRegionalPolicies({{"gemini", "Direct"}}));
  services = resolver_->activeServices();
  EXPECT_EQ(std::count_if(services.begin(), services.end(), [](const auto& s) { return s.enabled; }), 1);
  EXPECT_TRUE(services[7].enabled);
  EXPECT_EQ(services[7].policy, "Direct");
  ASSERT_TRUE(store_->setRegionalURLs({{"gemini", "not a url"}}));
  EXPECT_EQ(resolver_->urlForService(services[7]), std::nullopt);

  struct Case {
    const char* policy;
    A action;
  };
  for (const auto& c : std::vector<Case>{{"DIRECT", A::direct}, {"Direct", A::direct}, {"direct", A::direct},
                                         {"Reject", A::reject}, {"REJECT-TINYGIF", A::proxy}, {"Streaming", A::proxy}})
    EXPECT_EQ(RuleSetResolver::actionForPolicy(c.policy), c.action) << c.policy;
}

TEST_F(RuleSetResolverTest, RegionalUpdateKeepsAFailedServicesRules) {
  ASSERT_TRUE(store_->setRegionalServices({"openai", "telegram"}));
  ASSERT_TRUE(store_->setRegionalPolicies({{"telegram", "DIRECT"}}));
  ASSERT_TRUE(store_->setRegionalURLs({{"openai", "http://r.example/openai"}, {"telegram", "http://r.example/telegram"}}));
  session_.answers["http://r.example/openai"] = {200, "DOMAIN-SUFFIX,openai.com\nDOMAIN,chat.openai.com\n"};
  session_.answers["http://r.example/telegram"] = {200, "IP-CIDR,91.108.4.0/22,no-resolve\n"};
  auto first = resolver_->updateAll();
  ASSERT_TRUE(first.ran);
  EXPECT_EQ(first.rules.size(), 3u);
  EXPECT_EQ(store_->regionalRuleCount(), 3);
  EXPECT_TRUE(logged("Regional: OpenAI \u2192 2 rules (Proxy)"));
  EXPECT_EQ(resolver_->loadCachedRules()->at(2), (RouteRule{M::ipCIDR, "91.108.4.0/22", A::direct, std::nullopt}));

  // Offline before connecting: each service keeps what it had.
  session_.answers.clear();
  clock_.advance(std::chrono::hours(1));
  auto offline = resolver_->updateAll();
  EXPECT_EQ(offline.rules, first.rules);
  EXPECT_EQ(store_->regionalRuleCount(), 3);
  EXPECT_EQ(store_->regionalLastUpdated(), Date::now(clock_));
  EXPECT_TRUE(logged("Regional: failed to fetch OpenAI: Could not connect"));

  // A status or an empty body name the service.
  session_.answers["http://r.example/openai"] = {403, "no"};
  session_.answers["http://r.example/telegram"] = {200, ""};
  const auto refused = resolver_->updateAll();
  ASSERT_EQ(refused.services.size(), 2u);
  EXPECT_EQ(refused.services[0].error, (ListUpdateError{ListUpdateError::Kind::httpStatus, {}, 403}));
  EXPECT_EQ(refused.services[1].error, (ListUpdateError{ListUpdateError::Kind::emptyResponse, {}}));
  EXPECT_TRUE(logged("Regional: failed to fetch OpenAI: Failed to fetch rules for OpenAI."));
  EXPECT_TRUE(logged("Regional: failed to fetch Telegram: Empty response for Telegram."));
  EXPECT_EQ(store_->regionalRuleCount(), 3);

  // The engine configuration places them before FINAL.
  enginehost::StoreEngineEnvironment env(*store_);
  EXPECT_EQ(env.regionalRouteRules()->size(), 3u);
  ASSERT_TRUE(store_->setRegionalRulesEnabled(false));
  EXPECT_EQ(env.regionalRouteRules(), std::nullopt);
  EXPECT_EQ(resolver_->loadCachedRules(), std::nullopt);
  EXPECT_FALSE(resolver_->updateAll().ran);
}

// A union that cannot be stored is said (an error in the log and `stored`
// false) and leaves the rule count and the time of the last good update.
TEST_F(RuleSetResolverTest, RegionalUnionNotStoredLeavesTheStamps) {
  ASSERT_TRUE(store_->setRegionalServices({"openai"}));
  ASSERT_TRUE(store_->setRegionalURLs({{"openai", "http://r.example/openai"}}));
  session_.answers["http://r.example/openai"] = {200, "DOMAIN-SUFFIX,openai.com\n"};
  ASSERT_TRUE(resolver_->updateAll().stored);
  ASSERT_EQ(store_->regionalRuleCount(), 1);
  const auto before = store_->regionalLastUpdated();

  // A folder where the union's file goes: its write fails, also for root.
  const auto unionFile = store_->fileURL(enginehost::kRegionalCacheKey);
  ASSERT_TRUE(unionFile);
  fs::remove(*unionFile);
  fs::create_directories(*unionFile / "in-the-way");
  session_.answers["http://r.example/openai"] = {200, "DOMAIN-SUFFIX,openai.com\nDOMAIN,chat.openai.com\n"};
  clock_.advance(std::chrono::hours(1));
  const auto update = resolver_->updateAll();
  EXPECT_FALSE(update.stored);
  EXPECT_EQ(store_->regionalRuleCount(), 1);
  EXPECT_EQ(store_->regionalLastUpdated(), before);
  EXPECT_TRUE(logged("Regional: the updated rules could not be stored"));
  fs::remove_all(*unionFile);
}

TEST_F(RuleSetResolverTest, RegionalEmptySelectionWritesAnEmptyUnion) {
  ASSERT_TRUE(store_->setRegionalServices({}));
  auto update = resolver_->updateAll();
  EXPECT_TRUE(update.ran);
  EXPECT_TRUE(session_.requested.empty());
  EXPECT_EQ(store_->load(enginehost::kRegionalCacheKey), Json::array());
  EXPECT_EQ(store_->regionalRuleCount(), 0);
  EXPECT_EQ(store_->regionalLastUpdated(), Date::now(clock_));
  EXPECT_EQ(resolver_->loadCachedRules(), std::vector<RouteRule>{});
}

TEST_F(RuleSetResolverTest, RegionalRecordsWithUnknownTextsReadAsDomainAndProxy) {
  store_->save(Json::parse(R"([{"matchType":"fooBar","value":"x.example","action":"drop"}])"),
               enginehost::kRegionalCacheKey);
  EXPECT_EQ(resolver_->loadCachedRules(), (std::vector<RouteRule>{{M::domain, "x.example", A::proxy, std::nullopt}}));
}

}  // namespace
}  // namespace vindle::rules
