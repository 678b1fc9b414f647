#include "storage/profile_repository.h"

#include "storage/credential_store.h"
#include "storage/shared_directory.h"

#include "storage_fixture.h"
#include "testing/fake_clock.h"

namespace vindle::storage {
namespace {

using testing::SuiteStoreTest;

ProfileRecord record(const std::string& name) {
  ProfileRecord p;
  p.id = Uuid::random();
  p.name = name;
  p.format = "Clash YAML";
  p.createdAt = Date::fromUnixSeconds(1700000000);
  p.userAgent = "clash";
  return p;
}

PolicyGroup group(const std::string& tag, std::vector<std::string> members) {
  PolicyGroup g;
  g.tag = tag;
  g.members = std::move(members);
  return g;
}

class ProfileRepositoryTest : public SuiteStoreTest {
 protected:
  void SetUp() override {
    SuiteStoreTest::SetUp();
    repository = std::make_unique<ProfileRepository>(*store);
  }
  void TearDown() override {
    repository.reset();
    SuiteStoreTest::TearDown();
  }
  std::unique_ptr<ProfileRepository> repository;
};

TEST(ProfileRecordTest, NeedsAutoUpdate) {
  vindle::testing::FakeClock clock;
  Date now = Date::now(clock);
  struct Case {
    const char* name;
    std::optional<double> interval;
    std::optional<std::string> source;
    std::optional<double> updatedAgo;
    bool expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"exactly one interval ago", 3600, "https://x", 3600, true},
      {"just under one interval", 3600, "https://x", 3599, false},
      {"never updated", 3600, "https://x", std::nullopt, true},
      {"no interval", std::nullopt, "https://x", std::nullopt, false},
      {"zero interval", 0, "https://x", std::nullopt, false},
      {"negative interval", -5, "https://x", std::nullopt, false},
      {"NaN interval", nan, "https://x", std::nullopt, false},
      {"no source", 3600, std::nullopt, 1e9, false},
      {"empty source counts", 3600, "", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProfileRecord p = record("p");
    p.autoUpdateInterval = c.interval;
    p.sourceURL = c.source;
    if (c.updatedAgo) p.updatedAt = now.addingSeconds(-*c.updatedAgo);
    EXPECT_EQ(p.needsAutoUpdate(clock), c.expected);
  }
}

TEST(ProfileRecordTest, SubscriptionInfoMirrorsTheTrafficFields) {
  ProfileRecord p = record("p");
  EXPECT_FALSE(p.subscriptionInfo());
  p.trafficExpire = Date::fromUnixSeconds(1800000000);
  ASSERT_TRUE(p.subscriptionInfo());
  EXPECT_EQ(*p.subscriptionInfo(), (SubscriptionUserInfo{std::nullopt, std::nullopt, std::nullopt, p.trafficExpire}));
  p.setSubscriptionInfo(SubscriptionUserInfo{1, 2, 3, std::nullopt});
  EXPECT_EQ(p.trafficTotal, 3);
  EXPECT_FALSE(p.trafficExpire);
  p.setSubscriptionInfo(std::nullopt);
  EXPECT_FALSE(p.trafficUpload || p.trafficDownload || p.trafficTotal || p.trafficExpire);
}

// A profile's source URL often carries a token: the records others may read
// keep its scheme and host, the credential file the whole URL. Records written
// before keep working: the whole URL moves over at load, nothing is lost.
TEST_F(ProfileRepositoryTest, SourceURLsLiveInTheCredentialFileOnly) {
  auto credentials = [] {
    std::lock_guard guard(credentialsFileLock());
    return KeychainStore::readCredentialsFile();
  };
  const std::string oldURL = "https://old.example/sub/old-path-token-41ab";
  ProfileRecord old = record("Old");
  old.sourceURL = oldURL;
  SystemExtensionContainer::ensureDirectory();
  auto file = store->fileURL(repository->profilesKey);
  ASSERT_TRUE(file);
  write(*file, Json::array({old.toJSON(DateStrategy::iso8601)}).dump());

  auto loaded = repository->profiles();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].sourceURL, oldURL);
  EXPECT_EQ(read(*file).find("old-path-token-41ab"), std::string::npos) << "moved at load";
  EXPECT_EQ(credentials().at("profile-source-url-" + old.id.lowercaseString()), oldURL);

  ProfileRecord added = record("New");
  added.sourceURL = "https://user:pw-2c9e@new.example:8443/s?token=new-query-token-5e07";
  repository->saveProfile(added);
  std::string stored = read(*file);
  for (const char* secret : {"old-path-token-41ab", "new-query-token-5e07", "pw-2c9e"})
    EXPECT_EQ(stored.find(secret), std::string::npos) << secret;
  EXPECT_NE(stored.find("https://new.example:8443"), std::string::npos);
  EXPECT_EQ(repository->profile(added.id)->sourceURL, added.sourceURL);
  EXPECT_EQ(repository->profile(old.id)->sourceURL, oldURL);

  repository->deleteProfile(added.id);
  EXPECT_FALSE(credentials().count("profile-source-url-" + added.id.lowercaseString()));
  EXPECT_EQ(repository->profile(old.id)->sourceURL, oldURL);
}

TEST_F(ProfileRepositoryTest, RecordsSaveInPlaceAndRoundTrip) {
  auto a = record("a");
  a.sourceURL = "https://sub.example/a";
  a.autoUpdateInterval = 86400;
  a.setSubscriptionInfo(SubscriptionUserInfo{10, 20, 1000, Date::fromUnixSeconds(1800000000)});
  auto b = record("b");
  repository->saveProfile(a);
  repository->saveProfile(b);
  a.name = "renamed";
  repository->saveProfile(a);
  auto list = repository->profiles();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], a);
  EXPECT_EQ(list[1], b);
  EXPECT_EQ(repository->profile(b.id), b);
  std::string stored = read(shared() / "clash_profiles.json");
  EXPECT_EQ(stored.find("fetchVia"), std::string::npos);  // absent fields leave no key
}

TEST_F(ProfileRepositoryTest, RecordWithoutUserAgentMakesTheListEmpty) {
  write(shared() / "clash_profiles.json",
        R"([{"id":"6F1D3C4E-1111-4222-8333-944455556666","name":"x","format":"Clash YAML",)"
        R"("createdAt":"2024-01-01T00:00:00Z","wifiOnlyUpdates":false,"proxyCount":0,"groupCount":0,)"
        R"("ruleCount":0,"providerCount":0}])");
  EXPECT_TRUE(repository->profiles().empty());
}

TEST_F(ProfileRepositoryTest, DocumentsAreNamedByTheUpperCaseId) {
  auto p = record("doc");
  auto path = repository->profileFileURL(p.id);
  EXPECT_EQ(path, shared() / "Profiles" / (p.id.string() + ".yaml"));
  EXPECT_EQ(repository->profileFileSize(p.id), 0);
  write(path, "proxies: []\n");
  EXPECT_EQ(repository->profileFileSize(p.id), 12);
}

TEST_F(ProfileRepositoryTest, DeleteRemovesEverythingOfTheProfile) {
  auto a = record("a");
  auto b = record("b");
  repository->saveProfile(a);
  repository->saveProfile(b);
  repository->setActiveProfileID(a.id);
  write(repository->profileFileURL(a.id), "x");
  repository->saveResolved(ResolvedProfile{}, a.id);

  repository->deleteProfile(b.id);
  EXPECT_EQ(repository->activeProfileID(), a.id);

  repository->deleteProfile(a.id);
  EXPECT_TRUE(repository->profiles().empty());
  EXPECT_FALSE(repository->activeProfileID());
  EXPECT_FALSE(std::filesystem::exists(repository->profileFileURL(a.id)));
  EXPECT_FALSE(repository->resolved(a.id));

  repository->deleteProfile(Uuid::random());  // nothing to remove: no failure
  EXPECT_EQ(read(shared() / "clash_profiles.json"), "[]");
}

TEST_F(ProfileRepositoryTest, GroupSelectionPersistsAndReadsBack) {
  auto p = record("p");
  repository->saveProfile(p);
  repository->setActiveProfileID(p.id);

  // No resolved form yet: one is stored holding only the selection.
  repository->setGroupSelection(p.id, "Proxy", "Tokyo");
  ResolvedProfile expected;
  expected.selections["Proxy"] = "Tokyo";
  EXPECT_EQ(repository->resolved(p.id), expected);

  ResolvedProfile value;
  value.groups = {group("Proxy", {"Osaka", "Tokyo", "Tokyo"})};
  repository->saveResolved(value, p.id);
  repository->setGroupSelection(p.id, "Proxy", "Tokyo");
  auto stored = repository->activeResolved();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->groups[0].selected, 1);
  EXPECT_EQ(stored->selections.at("Proxy"), "Tokyo");

  // A member the group does not list is recorded but not mirrored.
  repository->setGroupSelection(p.id, "Proxy", "Paris");
  stored = repository->resolved(p.id);
  EXPECT_EQ(stored->groups[0].selected, 1);
  EXPECT_EQ(stored->selections.at("Proxy"), "Paris");
}

TEST_F(ProfileRepositoryTest, SSIDPolicyAndModifyGroup) {
  auto id = Uuid::random();
  ResolvedProfile value;
  value.groups = {group("Proxy", {"A", "B"})};
  repository->saveResolved(value, id);
  std::vector<PolicyGroup::SSIDRule> rules = {{PolicyGroup::SSIDRule::Trigger::ssid("Home*"), "B"}};
  repository->setSSIDPolicy(id, "Proxy", rules);
  EXPECT_EQ(repository->resolved(id)->ssidPolicies.at("Proxy"), rules);
  EXPECT_EQ(repository->resolved(id)->groups[0].ssidPolicy, rules);
  repository->setSSIDPolicy(id, "Proxy", {});
  EXPECT_TRUE(repository->resolved(id)->ssidPolicies.empty());
  EXPECT_TRUE(repository->resolved(id)->groups[0].ssidPolicy.empty());

  repository->modifyGroup(id, "Proxy", [](PolicyGroup& g) { g.hidden = true; });
  EXPECT_TRUE(repository->resolved(id)->groups[0].hidden);
  auto other = Uuid::random();
  repository->modifyGroup(other, "Proxy", [](PolicyGroup& g) { g.hidden = true; });
  EXPECT_FALSE(repository->resolved(other));
}

TEST_F(ProfileRepositoryTest, ResolvedFormLoadsAnySubsetAndActiveIdReadsLowerCase) {
  auto id = Uuid::random();
  write(shared() / ("clash_resolved_" + id.string() + ".json"), R"({"selections":{"G":"m"}})");
  write(shared() / "clash_active_profile.json", "\"" + id.lowercaseString() + "\"");
  auto value = repository->activeResolved();
  ASSERT_TRUE(value);
  EXPECT_EQ(value->selections.at("G"), "m");
  write(shared() / "clash_active_profile.json", "\"not-a-uuid\"");
  EXPECT_FALSE(repository->activeProfileID());
  EXPECT_FALSE(repository->activeResolved());
}

// The stored file is written server by server; its bytes must be those of the
// whole value written at once, and it must read back as the value saved.
TEST_F(ProfileRepositoryTest, ResolvedFileHoldsTheBytesOfTheWholeValue) {
  ResolvedProfile empty;
  ResolvedProfile full;
  for (int i = 0; i < 3; ++i) {
    ProxyServer s;
    s.id = Uuid::random();
    s.name = "HK " + std::to_string(i);
    s.host = "192.0.2." + std::to_string(i);
    s.port = 8000 + i;
    s.method = "aes-256-gcm";
    s.alpn = std::vector<std::string>{"h2"};
    s.pluginOptions = std::map<std::string, std::string>{{"mode", "websocket"}};
    full.servers.push_back(s);
  }
  full.groups = {group("Proxy", {"HK 0", "HK 2"})};
  full.providers = {Json::object({{"count", 2}, {"name", "p"}})};  // stored keys are sorted
  full.selections["Proxy"] = "HK 2";
  full.ssidPolicies["Proxy"] = {{PolicyGroup::SSIDRule::Trigger::ssid("Home*"), "HK 0"}};
  for (const ResolvedProfile* value : {&empty, &full}) {
    auto id = Uuid::random();
    repository->saveResolved(*value, id);
    EXPECT_EQ(read(shared() / ("clash_resolved_" + id.string() + ".json")),
              writeJSON(value->toJSON(DateStrategy::iso8601), kStoredJSON));
    EXPECT_EQ(repository->resolved(id), *value);
    // The choices alone read back without the rest.
    ResolvedProfile choices;
    choices.selections = value->selections;
    choices.ssidPolicies = value->ssidPolicies;
    EXPECT_EQ(repository->resolvedChoices(id), choices);
  }
  EXPECT_FALSE(repository->resolvedChoices(Uuid::random()));
}

}  // namespace
}  // namespace vindle::storage
