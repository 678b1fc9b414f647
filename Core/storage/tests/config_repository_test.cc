#include "storage/config_repository.h"

#include <chrono>
#include <map>

#include "storage/shared_directory.h"
#include "support/files.h"

#include "storage_fixture.h"
#include "testing/fake_clock.h"

namespace vindle::storage {
namespace {

using testing::SuiteStoreTest;

class ConfigRepositoryTest : public SuiteStoreTest {
 protected:
  void SetUp() override {
    SuiteStoreTest::SetUp();
    repository = std::make_unique<ConfigRepository>(*store, clock);
  }
  void TearDown() override {
    repository.reset();
    SuiteStoreTest::TearDown();
  }
  ConfigEntry entry(const std::string& name, double t, bool isDefault = false) {
    ConfigEntry e;
    e.id = Uuid::random();
    e.name = name;
    e.timestamp = Date::fromUnixSeconds(t);
    e.isDefault = isDefault;
    return e;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : repository->entries()) out.push_back(e.name + (e.isDefault ? "*" : ""));
    return out;
  }

  vindle::testing::FakeClock clock;
  std::unique_ptr<ConfigRepository> repository;
};

// An entry made from a profile keeps the profile's source URL, which may
// carry a token: the entries file others may read keeps scheme and host, the
// credential file the whole URL; an entries file written before gives it over
// at load.
TEST_F(ConfigRepositoryTest, SourceURLsLiveInTheCredentialFileOnly) {
  SystemExtensionContainer::ensureDirectory();
  auto file = store->fileURL(ConfigRepository::kEntriesKey);
  ASSERT_TRUE(file);
  ConfigEntry old = entry("old", 1);
  old.sourceURL = "https://old.example/sub?token=old-token-93c1";
  write(*file, Json::array({old.toJSON(DateStrategy::iso8601)}).dump());
  ASSERT_EQ(repository->entries().at(0).sourceURL, old.sourceURL);
  EXPECT_EQ(read(*file).find("old-token-93c1"), std::string::npos) << "moved at load";

  ConfigEntry added = entry("new", 2);
  added.sourceURL = "https://new.example/p/new-path-token-0d4e";
  repository->addEntry(added);
  std::string stored = read(*file);
  EXPECT_EQ(stored.find("old-token-93c1"), std::string::npos);
  EXPECT_EQ(stored.find("new-path-token-0d4e"), std::string::npos);
  EXPECT_NE(stored.find("https://new.example"), std::string::npos);
  auto list = repository->entries();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].sourceURL, old.sourceURL);
  EXPECT_EQ(list[1].sourceURL, added.sourceURL);
}

TEST_F(ConfigRepositoryTest, EnsureDefaultOnEmptyStoreCreatesTheBuiltInEntry) {
  EXPECT_TRUE(repository->entries().empty());
  EXPECT_FALSE(repository->activeConfigID());
  EXPECT_FALSE(repository->defaultConfigID());

  ConfigEntry created = repository->ensureDefaultEntry();
  auto list = repository->entries();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], created);
  EXPECT_EQ(list[0].name, "default.conf");
  EXPECT_TRUE(list[0].isDefault);
  EXPECT_EQ(repository->activeConfigID(), created.id);
  EXPECT_EQ(repository->defaultConfigID(), created.id);

  const auto& rules = list[0].configuration.rules;
  ASSERT_EQ(rules.size(), 6u);
  EXPECT_EQ(rules[0], (RoutingRule{RuleType::domainSuffix, "local", RulePolicy::Kind::direct, false}));
  EXPECT_EQ(rules[4], (RoutingRule{RuleType::ipCIDR, "192.168.0.0/16", RulePolicy::Kind::direct, true}));
  EXPECT_EQ(rules[5], (RoutingRule{RuleType::final, std::nullopt, RulePolicy::Kind::proxy, false}));
  EXPECT_EQ(list[0].configuration.general.wifiUpload.port, 8080);
  EXPECT_FALSE(list[0].configuration.general.tunExcludedRoutes);
  EXPECT_EQ(list[0].configuration.diagnostics.rollingFrequency, "Daily");

  // A second call finds it.
  EXPECT_EQ(repository->ensureDefaultEntry().id, created.id);
  EXPECT_EQ(repository->entries().size(), 1u);
}

TEST_F(ConfigRepositoryTest, EnsureDefaultIgnoresAnEntryNamedDefaultAndTakesOverActive) {
  auto other = entry("Default", 100);
  repository->addEntry(other);
  EXPECT_EQ(repository->activeConfigID(), other.id);
  auto created = repository->ensureDefaultEntry();
  EXPECT_EQ(repository->activeConfigID(), created.id);
  EXPECT_EQ(repository->defaultConfigID(), created.id);
  EXPECT_EQ(names(), (std::vector<std::string>{"Default", "default.conf*"}));
}

TEST_F(ConfigRepositoryTest, FlagsFollowTheDefaultPointerAndListStaysSorted) {
  auto a = entry("a", 300);
  auto b = entry("b", 100);
  auto c = entry("c", 100);
  repository->addEntry(a);  // first entry: becomes the default
  repository->addEntry(b);
  repository->addEntry(c);
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "c", "a*"}));
  EXPECT_EQ(repository->activeConfigID(), a.id);

  // Saving the default with the flag cleared keeps it default.
  a.isDefault = false;
  repository->saveEntry(a);
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "c", "a*"}));

  // Saving another with the flag set moves the default.
  c.isDefault = true;
  repository->saveEntry(c);
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "c*", "a"}));
  EXPECT_EQ(repository->defaultConfigID(), c.id);

  // An unknown identifier is appended.
  repository->saveEntry(entry("d", 50));
  EXPECT_EQ(names(), (std::vector<std::string>{"d", "b", "c*", "a"}));
}

TEST_F(ConfigRepositoryTest, DeletingKeepsPointersConsistent) {
  struct Case {
    const char* name;
    int deleteIndex;  // index into {a, b, c}; -1 for an unknown identifier
    std::vector<std::string> expected;
    int expectedDefault;  // -1 none
    int expectedActive;
  };
  const std::vector<Case> cases = {
      {"the default and active entry", 0, {"b*", "c"}, 1, 1},
      {"another entry", 1, {"a*", "c"}, 0, 0},
      {"an unknown identifier", -1, {"a*", "b", "c"}, 0, 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    store->removeValue(ConfigRepository::kEntriesKey);
    repository->setActiveConfigID(std::nullopt);
    repository->setDefaultConfigID(std::nullopt);
    std::vector<ConfigEntry> all = {entry("a", 1), entry("b", 2), entry("c", 3)};
    for (const auto& e : all) repository->addEntry(e);
    repository->deleteEntry(test.deleteIndex >= 0 ? all[test.deleteIndex].id : Uuid::random());
    EXPECT_EQ(names(), test.expected);
    EXPECT_EQ(repository->defaultConfigID(), all[test.expectedDefault].id);
    EXPECT_EQ(repository->activeConfigID(), all[test.expectedActive].id);
  }
}

TEST_F(ConfigRepositoryTest, DeletingTheLastEntryRemovesBothPointers) {
  auto only = entry("only", 1);
  repository->addEntry(only);
  repository->deleteEntry(only.id);
  EXPECT_TRUE(repository->entries().empty());
  EXPECT_EQ(read(shared() / "config-entries.json"), "[]");
  EXPECT_FALSE(repository->defaultConfigID());
  EXPECT_FALSE(repository->activeConfigID());
  EXPECT_FALSE(std::filesystem::exists(shared() / "default-config-id.json"));
}

TEST_F(ConfigRepositoryTest, UnreadableListIsSetAsideNotOverwritten) {
  write(shared() / "config-entries.json", R"([{"id":"6F1D3C4E-1111-4222-8333-944455556666","name":"x"}])");
  EXPECT_TRUE(repository->entries().empty());
  bool asideKept = false;
  for (const auto& item : std::filesystem::directory_iterator(shared())) {
    if (item.path().filename().string().starts_with("config-entries.json.unreadable-")) asideKept = true;
  }
  EXPECT_TRUE(asideKept);
}

// Each entry's configuration lives in a file of its own: the list holds the
// entries without them, one entry reads without the others, and a list of
// whole entries written before reads as it stands and is rewritten one file
// per entry.
TEST_F(ConfigRepositoryTest, EachConfigurationLivesInAFileOfItsOwn) {
  namespace fs = std::filesystem;
  SystemExtensionContainer::ensureDirectory();
  auto list = store->fileURL(ConfigRepository::kEntriesKey);
  ASSERT_TRUE(list);
  ConfigEntry big = entry("big", 1);
  for (int i = 0; i < 2000; ++i)
    big.configuration.rules.push_back(
        RoutingRule{RuleType::domainSuffix, "site" + std::to_string(i) + ".example", RulePolicy::Kind::proxy, false});
  ConfigEntry small = entry("small", 2);
  small.configuration.rules = {RoutingRule{RuleType::final, std::nullopt, RulePolicy::Kind::direct, false}};
  write(*list, Json::array({big.toJSON(DateStrategy::iso8601), small.toJSON(DateStrategy::iso8601)}).dump());

  // The earlier form reads whole, one entry or all.
  ASSERT_EQ(repository->entry(small.id)->configuration, small.configuration);
  auto all = repository->entries();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].configuration, big.configuration);
  // That read wrote it out: the list is small, each entry has its file.
  std::string listed = read(*list);
  EXPECT_EQ(listed.find("site1999.example"), std::string::npos);
  EXPECT_LT(listed.size(), 1024u) << listed;
  auto bigFile = store->fileURL(std::string(ConfigRepository::kEntryKeyPrefix) + big.id.string());
  ASSERT_TRUE(bigFile && fs::exists(*bigFile));
  auto bigRules = store->fileURL(std::string(ConfigRepository::kEntryKeyPrefix) + big.id.string() + "-rules");
  ASSERT_TRUE(bigRules && fs::exists(*bigRules));
  EXPECT_NE(read(*bigRules).find("site1999.example"), std::string::npos);

  // Heads come from the list alone; one entry from its own file.
  auto listedHeads = repository->entryHeads();
  ASSERT_EQ(listedHeads.size(), 2u);
  EXPECT_EQ(listedHeads[0].name, "big");
  EXPECT_TRUE(listedHeads[0].configuration.rules.empty());
  fs::remove(*bigFile);
  EXPECT_EQ(repository->entry(small.id)->configuration, small.configuration) << "read without the big one";
  EXPECT_FALSE(repository->entry(big.id)) << "an entry without its file is not there";

  // Writes keep the files: a save rewrites its own, a delete removes it.
  small.name = "renamed";
  ASSERT_TRUE(repository->saveEntry(small));
  EXPECT_EQ(repository->entry(small.id)->name, "renamed");
  ASSERT_TRUE(repository->deleteEntry(small.id));
  EXPECT_FALSE(fs::exists(*store->fileURL(std::string(ConfigRepository::kEntryKeyPrefix) + small.id.string())));
}

// An entry read without its rules (a profile's activation takes only the
// settings of the entry it starts from) is the whole entry less its rules,
// in either stored form; a rule list that would not even decode is read past.
TEST_F(ConfigRepositoryTest, AnEntryReadWithoutItsRulesKeepsEverythingElse) {
  SystemExtensionContainer::ensureDirectory();
  ConfigEntry e = entry("settings", 1);
  e.configuration.general = defaultGeneralSettings();
  e.configuration.general.dnsServer = {"192.0.2.53"};
  e.configuration.hosts["router.test"] = "192.0.2.1";
  for (int i = 0; i < 50; ++i)
    e.configuration.rules.push_back(
        RoutingRule{RuleType::domainSuffix, "site" + std::to_string(i) + ".example", RulePolicy::Kind::proxy, false});
  ConfigEntry expected = e;
  expected.configuration.rules.clear();
  auto list = store->fileURL(ConfigRepository::kEntriesKey);
  ASSERT_TRUE(list);
  struct Form {
    const char* name;
    std::function<void()> store;
  } forms[] = {
      {"one file per entry", [&] { ASSERT_TRUE(repository->addEntry(e)); }},
      {"the earlier whole list", [&] { write(*list, Json::array({e.toJSON(DateStrategy::iso8601)}).dump()); }},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    form.store();
    auto got = repository->entryWithoutRules(e.id);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->configuration, expected.configuration);
    EXPECT_EQ(got->name, "settings");
    EXPECT_EQ(repository->entry(e.id)->configuration, e.configuration);
    ASSERT_TRUE(repository->deleteEntry(e.id));
  }

  ASSERT_TRUE(repository->addEntry(e));
  auto file = store->fileURL(std::string(ConfigRepository::kEntryKeyPrefix) + e.id.string());
  ASSERT_TRUE(file);
  auto stored = parseJSON(read(*file));
  ASSERT_TRUE(stored && stored->contains("configuration")) << read(*file);
  (*stored)["configuration"]["rules"] = Json{{"not", "a list"}};
  write(*file, writeJSON(*stored, kStoredJSON));
  auto got = repository->entryWithoutRules(e.id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->configuration, expected.configuration);
  EXPECT_TRUE(std::filesystem::exists(*file)) << "nothing was set aside";
  EXPECT_FALSE(repository->entry(e.id)) << "the whole entry does not decode";
}

// A profile's activation starts from the settings of the active entry, which
// may carry hundreds of thousands of rules: those settings are read from a
// file of their own, and its time does not grow with the rules.
TEST_F(ConfigRepositoryTest, AnEntrysRulesLiveApartFromItsSettings) {
  namespace fs = std::filesystem;
  SystemExtensionContainer::ensureDirectory();
  ConfigEntry e = entry("big", 1);
  e.configuration.general = defaultGeneralSettings();
  e.configuration.hosts["router.test"] = "192.0.2.1";
  for (int i = 0; i < 2000; ++i)
    e.configuration.rules.push_back(
        RoutingRule{RuleType::domainSuffix, "site" + std::to_string(i) + ".example", RulePolicy::Kind::proxy, false});
  ASSERT_TRUE(repository->addEntry(e));
  auto settings = store->fileURL(std::string(ConfigRepository::kEntryKeyPrefix) + e.id.string());
  auto rules = store->fileURL(std::string(ConfigRepository::kEntryKeyPrefix) + e.id.string() + "-rules");
  ASSERT_TRUE(settings && rules);
  EXPECT_EQ(read(*settings).find("site1999.example"), std::string::npos);
  EXPECT_LT(read(*settings).size(), 8192u);
  EXPECT_NE(read(*rules).find("site1999.example"), std::string::npos);
  EXPECT_EQ(repository->entry(e.id)->configuration, e.configuration);

  // Without its rules file the settings still read; the whole entry does not.
  const fs::path away = rules->string() + ".away";
  fs::rename(*rules, away);
  auto without = repository->entryWithoutRules(e.id);
  ASSERT_TRUE(without);
  EXPECT_EQ(without->configuration.hosts.at("router.test"), "192.0.2.1");
  EXPECT_TRUE(without->configuration.rules.empty());
  EXPECT_FALSE(repository->entry(e.id));
  fs::rename(away, *rules);

  // A delete takes both files.
  ASSERT_TRUE(repository->deleteEntry(e.id));
  EXPECT_FALSE(fs::exists(*settings));
  EXPECT_FALSE(fs::exists(*rules));
}

// Every regular file of the shared directory with its bytes.
std::map<std::string, std::string> filesIn(const std::filesystem::path& directory) {
  std::map<std::string, std::string> files;
  for (const auto& item : std::filesystem::directory_iterator(directory))
    if (item.is_regular_file()) files[item.path().filename().string()] = vindle::testing::readFile(item.path());
  return files;
}

ConfigEntry withRules(ConfigEntry e, const std::string& site, int count) {
  e.configuration.general = defaultGeneralSettings();
  e.configuration.hosts["router.test"] = site;
  e.configuration.rules.clear();
  for (int i = 0; i < count; ++i)
    e.configuration.rules.push_back(
        RoutingRule{RuleType::domainSuffix, site + std::to_string(i) + ".example", RulePolicy::Kind::proxy, false});
  return e;
}

// The file name a refused write's temporary starts with.
std::string g_refusedTemporary;

// An entry's settings and rules are two files: a save that cannot write one
// of them says so and leaves both as they were, with nothing beside them.
TEST_F(ConfigRepositoryTest, ASaveThatCannotWriteOneOfItsFilesLeavesBothAsTheyWere) {
  SystemExtensionContainer::ensureDirectory();
  ConfigEntry e = withRules(entry("entry", 1), "first", 200);
  ASSERT_TRUE(repository->addEntry(e));
  const std::string settings = AppGroupStore::fileName(std::string(ConfigRepository::kEntryKeyPrefix) + e.id.string());
  const std::string rules =
      AppGroupStore::fileName(std::string(ConfigRepository::kEntryKeyPrefix) + e.id.string() + "-rules");
  struct Case {
    const char* name;
    std::string refused;  // in the name of the temporary whose rename fails
  };
  const std::vector<Case> cases = {
      {"the settings refused", settings + ".tmp-"},
      {"the rules refused", rules},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const auto before = filesIn(shared());
    ASSERT_TRUE(before.count(settings) && before.count(rules));
    ConfigEntry changed = withRules(e, "second", 300);
    changed.name = "changed";
    g_refusedTemporary = test.refused;
    // The temporary goes before its rename, which then fails as a full disk's would.
    testing_hooks::beforeAtomicRename = [](const std::filesystem::path& temporary) {
      if (temporary.filename().string().find(g_refusedTemporary) != std::string::npos) ::unlink(temporary.c_str());
    };
    bool saved = repository->saveEntry(changed);
    testing_hooks::beforeAtomicRename = nullptr;
    EXPECT_FALSE(saved);
    EXPECT_EQ(filesIn(shared()), before);
    auto stored = repository->entry(e.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name, "entry");
    EXPECT_EQ(stored->configuration, e.configuration);
  }
}

// A save killed part way leaves the entry as it was before it or as the save
// made it, never the settings of one beside the rules of the other; a read
// sees the entry whole at once, and the next write of the list leaves only
// the entry's two files.
TEST_F(ConfigRepositoryTest, ASaveKilledBetweenItsFilesLeavesOneWholeEntry) {
  namespace fs = std::filesystem;
  SystemExtensionContainer::ensureDirectory();
  const ConfigEntry first = withRules(entry("entry", 1), "first", 200);
  ConfigEntry second = withRules(first, "second", 300);
  second.name = "second";
  const fs::path settings = *store->fileURL(std::string(ConfigRepository::kEntryKeyPrefix) + first.id.string());
  const fs::path rules = *store->fileURL(std::string(ConfigRepository::kEntryKeyPrefix) + first.id.string() + "-rules");
  auto leftovers = [&] {
    std::vector<std::string> found;
    for (const auto& [name, bytes] : filesIn(shared()))
      if ((name.find(rules.filename().string()) != std::string::npos && name != rules.filename()) ||
          name.find(settings.filename().string() + ".tmp-") != std::string::npos)
        found.push_back(name);
    return found;
  };
  // Old enough that no other process may still be writing them.
  auto age = [&] {
    for (const auto& item : fs::directory_iterator(shared()))
      fs::last_write_time(item.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
  };
  struct Case {
    const char* name;
    std::function<void()> kill;  // leaves the store as a save killed at that moment would
    const ConfigEntry& kept;
  };
  const std::vector<Case> cases = {
      {"before the settings took their place",
       [&] {
         auto child = vindle::testing::runInChild([&](int) {
           g_refusedTemporary = settings.filename().string() + ".tmp-";
           testing_hooks::beforeAtomicRename = [](const fs::path& temporary) {
             if (temporary.filename().string().find(g_refusedTemporary) != std::string::npos) ::_exit(0);
           };
           repository->saveEntry(second);
           ::_exit(1);
         });
         ASSERT_EQ(child.exitCode, 0);
       },
       first},
      {"between the settings and the rules",
       [&] {
         const std::string firstRules = read(rules);
         ASSERT_TRUE(repository->saveEntry(second));
         auto stored = parseJSON(read(settings));
         ASSERT_TRUE(stored && stored->contains("rulesGeneration")) << read(settings);
         // The new rules still under the name they were written to, the old
         // ones in their place.
         fs::rename(rules, shared() / (rules.filename().string() + ".next-" +
                                       (*stored)["rulesGeneration"].get<std::string>()));
         write(rules, firstRules);
       },
       second},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ASSERT_TRUE(repository->saveEntry(first));
    test.kill();
    auto got = repository->entry(first.id);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->configuration, test.kept.configuration);
    // The next start, a while later.
    age();
    repository.reset();
    store = std::make_unique<AppGroupStore>("group.test", std::nullopt, suiteFile());
    repository = std::make_unique<ConfigRepository>(*store, clock);
    ASSERT_TRUE(repository->saveEntry(withRules(entry("other", 2), "other", 1)));
    got = repository->entry(first.id);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->configuration, test.kept.configuration);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

TEST_F(ConfigRepositoryTest, EveryWriteOfTheListRequestsAPush) {
  int requests = 0;
  repository->setPushRequester([&] { ++requests; });
  repository->addEntry(entry("a", 1));
  repository->setActiveConfigID(std::nullopt);
  repository->setDefaultConfigID(std::nullopt);
  EXPECT_EQ(requests, 1);
  repository->deleteEntry(Uuid::random());
  EXPECT_EQ(requests, 2);
}

}  // namespace
}  // namespace vindle::storage
