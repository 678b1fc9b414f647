// The whole-profile operations of the store over real repositories in a
// private shared directory: switching, refresh by name, copies, deletion with
// its fallback, deactivation, export, and the report texts.

#include <gtest/gtest.h>

#include "profile_store_fixture.h"
#include "testing/stored_server.h"

namespace vindle::profiles {
namespace {

namespace fs = std::filesystem;

std::string profileText(std::string_view server, std::string_view mode = "rule") {
  return "mode: " + std::string(mode) + R"(
proxies:
  - {name: )" + std::string(server) + R"(, type: ss, server: 127.0.0.1, port: 1, cipher: aes-128-gcm, password: pw}
  - {name: other, type: ss, server: 127.0.0.2, port: 2, cipher: aes-128-gcm, password: pw}
proxy-groups:
  - {name: Proxy, type: select, proxies: [)" + std::string(server) + R"(, other]}
rules:
  - DOMAIN,a.test,Proxy
  - MATCH,DIRECT
)";
}

class ProfileLifecycleTest : public testing::ProfileStoreFixture {
 protected:
  ProfileStore::Imported import(std::string_view text, const std::string& name,
                                std::optional<std::string> url = std::nullopt) {
    return profileStore->importText(text, name, std::move(url));
  }
  std::optional<storage::ConfigEntry> entry(const Uuid& id) {
    for (auto& e : configs->entries())
      if (e.id == id) return e;
    return std::nullopt;
  }
  size_t marked(const Uuid& profile) {
    size_t n = 0;
    for (const auto& s : repository->servers()) n += s.subscriptionURL == ProfileConfigLinkage::marker(profile);
    return n;
  }
};

TEST_F(ProfileLifecycleTest, ImportActivatesProfilesWithGroupsAndRepeatsActivationInPlace) {
  auto a = import(profileText("hk", "global"), "A");
  EXPECT_TRUE(a.activated);
  EXPECT_EQ(profiles->activeProfileID(), a.record.id);
  EXPECT_EQ(store->globalRoutingMode(), "Proxy");
  auto linked = profiles->profile(a.record.id)->configEntryID;
  ASSERT_TRUE(linked);
  EXPECT_EQ(configs->activeConfigID(), linked);
  profileStore->activate(a.record.id);
  EXPECT_EQ(profiles->profile(a.record.id)->configEntryID, linked);
  EXPECT_EQ(marked(a.record.id), 2u);
  EXPECT_EQ(configs->entries().size(), 1u);

  // Servers alone: stored, listed, not activated.
  auto links = import("[Proxy]\nS = trojan, h.example, 443, password=p\n", "S");
  EXPECT_FALSE(links.activated);
  EXPECT_EQ(links.record.format, "Surge INI");
  EXPECT_EQ(profiles->activeProfileID(), a.record.id);
}

TEST_F(ProfileLifecycleTest, FailedActivationIsReportedAndChangesNothingElse) {
  auto a = import(profileText("hk"), "A");
  auto serversBefore = repository->servers();
  // The record is still listed, its resolved form is gone.
  ASSERT_TRUE(fs::remove(shared() / ("clash_resolved_" + a.record.id.string() + ".json")));
  EXPECT_THROW(profileStore->activate(a.record.id), ActivationError);
  EXPECT_THROW(profileStore->activate(Uuid::random()), ActivationError);
  auto refusal = [&](const Uuid& id) -> std::optional<ImportError> {
    try {
      profileStore->activate(id);
    } catch (const ActivationError& e) {
      return ImportError::of(e);
    }
    return std::nullopt;
  };
  EXPECT_EQ(refusal(a.record.id), (ImportError{ImportError::Kind::resolvedUnreadable, "A"}));
  const Uuid unknown = Uuid::random();
  EXPECT_EQ(refusal(unknown), (ImportError{ImportError::Kind::noSuchProfile, unknown.string()}));
  EXPECT_EQ(repository->servers(), serversBefore);
}

TEST_F(ProfileLifecycleTest, RefreshCarriesPicksAndWifiRulesByName) {
  const std::string url = "https://sub.example/p.yaml";
  auto a = import(profileText("hk"), "A", url);
  profiles->setGroupSelection(a.record.id, "Proxy", "other");
  using Trigger = PolicyGroup::SSIDRule::Trigger;
  profiles->setSSIDPolicy(a.record.id, "Proxy", {{Trigger::ssid("home"), "other"}, {Trigger::ssid("office"), "hk"}});
  // The new document drops hk: "other" moves to position 0, the rule naming hk goes.
  auto b = import(R"(proxies:
  - {name: other, type: ss, server: 127.0.0.2, port: 2, cipher: aes-128-gcm, password: pw}
  - {name: jp, type: ss, server: 127.0.0.3, port: 3, cipher: aes-128-gcm, password: pw}
proxy-groups:
  - {name: Proxy, type: select, proxies: [jp, other]}
profile-update-interval: 30
rules:
  - MATCH,Proxy
)",
                  "ignored", url);
  EXPECT_TRUE(b.refreshed);
  EXPECT_EQ(b.record.id, a.record.id);
  EXPECT_EQ(b.record.name, "A");
  EXPECT_EQ(b.record.autoUpdateInterval, 1800.0);
  EXPECT_EQ(profiles->profiles().size(), 1u);
  auto resolved = profiles->resolved(a.record.id);
  ASSERT_TRUE(resolved);
  ASSERT_EQ(resolved->groups.size(), 1u);
  EXPECT_EQ(resolved->groups[0].selected, 1);
  ASSERT_EQ(resolved->groups[0].ssidPolicy.size(), 1u);
  EXPECT_EQ(resolved->groups[0].ssidPolicy[0].member, "other");
  EXPECT_EQ(resolved->ssidPolicies.at("Proxy").size(), 2u);  // the stored map keeps both
  EXPECT_EQ(resolved->selections.at("Proxy"), "other");
  // The active profile was applied again: its entry holds the new rules.
  EXPECT_EQ(entry(*b.record.configEntryID)->configuration.rules.size(), 1u);
}

TEST_F(ProfileLifecycleTest, CopyHasItsOwnEntryAndDeletingItKeepsTheOriginals) {
  auto a = import(profileText("hk"), "Home", "https://sub.example/home");
  auto copy = profileStore->duplicate(a.record.id);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->name, "Home Copy");
  EXPECT_FALSE(copy->configEntryID);
  EXPECT_EQ(copy->sourceURL, a.record.sourceURL);
  EXPECT_EQ(profileStore->duplicate(copy->id)->name, "Home Copy Copy");
  EXPECT_EQ(profileStore->document(copy->id), profileStore->document(a.record.id));
  EXPECT_EQ(profiles->activeProfileID(), a.record.id);

  profileStore->activate(copy->id);
  auto copyEntry = profiles->profile(copy->id)->configEntryID;
  ASSERT_TRUE(copyEntry);
  EXPECT_NE(copyEntry, a.record.configEntryID);
  profileStore->activate(a.record.id);
  profileStore->deleteProfile(copy->id);
  EXPECT_TRUE(entry(*a.record.configEntryID));
  EXPECT_FALSE(entry(*copyEntry));
  EXPECT_EQ(marked(copy->id), 0u);
  EXPECT_EQ(marked(a.record.id), 2u);

  fs::remove(profiles->profileFileURL(a.record.id));
  EXPECT_FALSE(profileStore->duplicate(a.record.id));  // no document, no copy
}

TEST_F(ProfileLifecycleTest, DeletingTheActiveProfileActivatesTheFirstRemaining) {
  ProxyServer own = vindle::testing::storedServer("own", "192.0.2.1", 3);
  repository->addServer(own);
  auto first = import(profileText("one"), "first");
  auto second = import(profileText("two"), "second");
  auto third = import(profileText("three"), "third");
  ASSERT_EQ(profiles->activeProfileID(), third.record.id);
  auto thirdEntry = profiles->profile(third.record.id)->configEntryID;
  profileStore->deleteProfile(third.record.id);
  EXPECT_EQ(profiles->activeProfileID(), first.record.id);
  EXPECT_EQ(configs->activeConfigID(), profiles->profile(first.record.id)->configEntryID);
  EXPECT_FALSE(entry(*thirdEntry));
  EXPECT_EQ(marked(third.record.id), 0u);
  EXPECT_EQ(marked(first.record.id), 2u);

  // The default server was first's: it moves to the first one left.
  profileStore->deleteProfile(second.record.id);  // inactive: nothing changes
  EXPECT_EQ(profiles->activeProfileID(), first.record.id);
  profileStore->deleteProfile(first.record.id);
  EXPECT_EQ(profiles->activeProfileID(), std::nullopt);
  EXPECT_EQ(repository->defaultServerID(), own.id);
  EXPECT_EQ(repository->servers().size(), 1u);
}

TEST_F(ProfileLifecycleTest, DeactivatingUsesOneDefaultEntryAndSwitchingFollowsTheLink) {
  profileStore->deactivate();  // nothing active: nothing made
  EXPECT_TRUE(configs->entries().empty());
  auto a = import(profileText("hk"), "A");
  profileStore->deactivate();
  EXPECT_EQ(profiles->activeProfileID(), std::nullopt);
  ASSERT_EQ(configs->entries().size(), 2u);
  auto plain = configs->entries()[1];
  EXPECT_EQ(plain.name, "Default");
  EXPECT_EQ(configs->activeConfigID(), plain.id);
  profileStore->activate(a.record.id);
  profileStore->deactivate();
  EXPECT_EQ(configs->entries().size(), 2u);  // the same entry again
  EXPECT_EQ(configs->activeConfigID(), plain.id);

  profileStore->useConfig(*profiles->profile(a.record.id)->configEntryID);
  EXPECT_EQ(profiles->activeProfileID(), a.record.id);
  profileStore->useConfig(plain.id);
  EXPECT_EQ(profiles->activeProfileID(), std::nullopt);
  EXPECT_EQ(configs->activeConfigID(), plain.id);

  // Deleting a profile's entry deletes the profile.
  profileStore->deleteConfig(*profiles->profile(a.record.id)->configEntryID);
  EXPECT_FALSE(profiles->profile(a.record.id));
  EXPECT_EQ(marked(a.record.id), 0u);
}

TEST_F(ProfileLifecycleTest, ExportWritesPrivatelyOrNotAtAll) {
  auto a = import(profileText("hk"), "a/b: c");
  auto exported = profileStore->exportProfile(a.record.id, ProfileStore::ExportFormat::clash, std::nullopt);
  ASSERT_TRUE(exported.file) << exported.error;
  EXPECT_EQ(exported.file->filename(), "a-b: c.yaml");
  EXPECT_EQ(modeOf(*exported.file), 0600u);
  EXPECT_EQ(modeOf(exported.file->parent_path()), 0700u);
  EXPECT_EQ(read(*exported.file), *profileStore->document(a.record.id));
  fs::remove_all(exported.file->parent_path());

  auto conf = profileStore->exportProfile(a.record.id, ProfileStore::ExportFormat::conf, root() / "out.conf");
  ASSERT_TRUE(conf.file) << conf.error;
  EXPECT_NE(read(root() / "out.conf").find("DOMAIN,a.test,"), std::string::npos) << read(root() / "out.conf");

  // A folder that does not exist: no file, and nothing left behind.
  auto failed = profileStore->exportProfile(a.record.id, ProfileStore::ExportFormat::clash, root() / "none" / "x.yaml");
  EXPECT_FALSE(failed.file);
  EXPECT_FALSE(failed.error.empty());
  EXPECT_FALSE(fs::exists(root() / "none"));
  fs::remove(profiles->profileFileURL(a.record.id));
  EXPECT_FALSE(profileStore->exportProfile(a.record.id, ProfileStore::ExportFormat::clash, root() / "y.yaml").file);
  EXPECT_FALSE(fs::exists(root() / "y.yaml"));
}

TEST_F(ProfileLifecycleTest, CleanupRemovesStaleEntriesAndOrphanedServers) {
  auto a = import(profileText("hk"), "A", "https://sub.example/a");
  storage::ConfigEntry stale;
  stale.id = Uuid::random();
  stale.name = "left over";
  stale.sourceURL = "https://sub.example/a";
  configs->addEntry(stale);
  ProxyServer orphan;
  orphan.id = Uuid::random();
  orphan.name = "orphan";
  orphan.host = "192.0.2.9";
  orphan.port = 9;
  orphan.subscriptionURL = ProfileConfigLinkage::marker(Uuid::random());
  auto list = repository->servers();
  list.insert(list.begin(), orphan);
  repository->saveServers(list);
  repository->setDefaultServerID(orphan.id);
  profileStore->cleanUpLinks();
  EXPECT_FALSE(entry(stale.id));
  EXPECT_TRUE(entry(*profiles->profile(a.record.id)->configEntryID));
  EXPECT_EQ(repository->servers().size(), 2u);
  EXPECT_EQ(repository->defaultServerID(), repository->servers()[0].id);
}

TEST(ProfileTexts, SummariesAndPreview) {
  storage::ProfileRecord r;
  r.proxyCount = 12;
  r.groupCount = 3;
  r.ruleCount = 1;
  EXPECT_EQ(profileSummary(r), "12 proxies \u00B7 3 groups \u00B7 1 rule");
  r.proxyCount = 1;
  r.groupCount = 1;
  r.ruleCount = 0;
  EXPECT_EQ(profileSummary(r), "1 proxy \u00B7 1 group \u00B7 0 rules");
  r.proxyCount = 12;
  r.groupCount = 3;
  r.ruleCount = 1;

  struct Case {
    const char* name;
    std::optional<ClashDNS> dns;
    std::string expected;
  };
  ClashDNS off;
  off.enable = false;
  off.nameserver = {"1.1.1.1"};
  ClashDNS fake;
  fake.enable = true;
  fake.enhancedMode = ClashDNS::EnhancedMode::fakeIP;
  fake.nameserver = {"a", "b", "c"};
  ClashDNS full = fake;
  full.nameserver = {"a", "b"};
  full.fallback = {"c"};
  ClashDNS one;
  one.enable = true;
  one.nameserver = {"a"};
  for (const auto& c : std::vector<Case>{{"absent", std::nullopt, "Off \u2014 using system DNS"},
                                         {"disabled", off, "Off \u2014 using system DNS"},
                                         {"fake-ip without fallback", fake, "fake-ip \u00B7 3 nameservers"},
                                         {"with fallback", full, "fake-ip \u00B7 2 nameservers \u00B7 1 fallback"},
                                         {"no mode", one, "1 nameservers"}})
    EXPECT_EQ(makeDNSSummary(c.dns), c.expected) << c.name;

  std::string flags;
  for (int i = 0; i < 500; ++i) flags += "\U0001F1ED\U0001F1F0";  // one character, eight bytes
  EXPECT_EQ(previewText(flags), flags.substr(0, 400 * 8));
  EXPECT_EQ(previewText("short"), "short");
}

}  // namespace
}  // namespace vindle::profiles
