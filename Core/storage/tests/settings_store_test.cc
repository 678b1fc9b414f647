#include "storage/settings_store.h"

#include "storage/property_list.h"
#include "support/base64.h"
#include "storage_fixture.h"
#include "testing/file_size_cap.h"

namespace vindle::storage {
namespace {

namespace fs = std::filesystem;
using testing::StorageTest;

class SettingsStoreTest : public StorageTest {
 protected:
  std::unique_ptr<AppGroupStore> makeStore(std::optional<fs::path> base = std::nullopt) {
    return std::make_unique<AppGroupStore>("group.test", base, suiteFile());
  }
};

TEST(AppGroupStoreFileName, MapsKeysToFileNames) {
  struct Case {
    const char* key;
    const char* file;
  } cases[] = {
      {"proxy-servers", "proxy-servers.json"},
      {"rulestore.installedPackIDs", "rulestore.installedPackIDs.json"},
      {"a/b", "a_b.json"},
      {"a:b", "a_b.json"},
      {"/:?", "___.json"},
      {"", ".json"},
      {"clash_resolved_ÄÖ", "clash_resolved_ÄÖ.json"},
      {"a b", "a_b.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(AppGroupStore::fileName(c.key), c.file) << c.key;
}

TEST(PropertyList, MalformedInputReadsAsNothing) {
  std::string deep = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key>";
  for (int i = 0; i < 5000; ++i) deep += "<array>";
  for (int i = 0; i < 5000; ++i) deep += "</array>";
  deep += "</dict></plist>";
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"garbage", "\x01\x02not a plist"},
      {"truncated xml", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><data>"},
      {"binary garbage", "bplist00" + std::string(64, '\xff')},
      {"array root", "<plist version=\"1.0\"><array/></plist>"},
      {"too deep", deep},
  };
  for (const auto& c : cases) EXPECT_FALSE(parsePropertyListDictionary(c.bytes)) << c.name;
  PlistDict dict{{"d", PlistValue(PlistData{std::string("\0\xff", 2)})}, {"n", PlistValue(std::int64_t{-5})},
                 {"s", PlistValue("t\xc3\xa9xt")}, {"b", PlistValue(true)}};
  EXPECT_EQ(parsePropertyListDictionary(writePropertyListXML(dict)), dict);
}

TEST(PropertyList, BinaryListsReadLikeXMLAndAKeyWithANulNeverAborts) {
  // {"a": 1, "b": "x", "c": <00 01>} as a binary list.
  const std::string binary = base64Decode(
      "YnBsaXN0MDDTAQIDBAUGUWFRYlFjEAFReEIAAQgPERMVFxkAAAAAAAABAQAAAAAAAAAHAAAAAAAAAAAAAAAAAAAAHA==").value();
  PlistDict expected{{"a", PlistValue(std::int64_t{1})}, {"b", PlistValue("x")},
                     {"c", PlistValue(PlistData{std::string("\0\x01", 2)})}};
  EXPECT_EQ(parsePropertyListDictionary(binary), expected);
  // Found by fuzzing: a binary dictionary key with a NUL inside.
  const std::string nulKey = base64Decode("YnBsaXN0MDDWAQIDBAUGDwgJChARXxAPYWRibG9ja19lbmFibGVkXxATZ2xvYnVvX0xhcnRpbmdfbW9kZV8QEGxvY2FsX3Byb3h5X3BvcnRldGVkc1ZuVXJhdGlvXxAQc21hcnRkbnNfc2VydmVycwlVUHJveHkRHtLRCwxUbGlzdKMNDg8QAVN0d29CAAEjP+AAAAAAAABbWyIyLjEuyi4xIl0Ific9UFddcHF3en2ChoaMj5gAAAAAAAABAQAAAAAAAAASAAAAAAAAAAAAAAAAAAAApA==").value();
  (void)parsePropertyListDictionary(nulKey);
}

TEST_F(SettingsStoreTest, SavesLoadsAndRemovesJSONValues) {
  auto store = makeStore();
  EXPECT_FALSE(store->load("proxy-subscriptions"));
  store->save(Json::array({"a", "b"}), "rulestore.installedPackIDs");
  EXPECT_EQ(store->load("rulestore.installedPackIDs"), Json::array({"a", "b"}));
  store->save(Json(true), "default-server-local-only");
  EXPECT_EQ(read(shared() / "default-server-local-only.json"), "true");
  EXPECT_EQ(modeOf(shared() / "default-server-local-only.json"), 0660u);
  store->removeValue("default-server-local-only");
  EXPECT_FALSE(store->load("default-server-local-only"));
}

TEST_F(SettingsStoreTest, IdentifiersAreKeptAsTheirText) {
  auto store = makeStore();
  const Uuid id = *Uuid::parse("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
  EXPECT_EQ(store->loadID("active-config-id"), std::nullopt);
  store->saveID("active-config-id", id);
  EXPECT_EQ(read(shared() / "active-config-id.json"), "\"6BA7B810-9DAD-11D1-80B4-00C04FD430C8\"");
  EXPECT_EQ(store->loadID("active-config-id"), id);
  store->saveID("active-config-id", std::nullopt);
  EXPECT_FALSE(store->load("active-config-id")) << "none removes the key";
  // A stored value that is no identifier reads as none.
  for (const Json& other : {Json("not-an-id"), Json(7), Json::array({id.string()})}) {
    store->save(other, "active-config-id");
    EXPECT_EQ(store->loadID("active-config-id"), std::nullopt) << other.dump();
  }
}

TEST_F(SettingsStoreTest, ValueThatIsNotJSONIsMovedAsideNotLost) {
  auto store = makeStore();
  write(shared() / "config-entries.json", "[{\"id\": ");
  EXPECT_FALSE(store->load("config-entries"));
  EXPECT_FALSE(fs::exists(shared() / "config-entries.json"));
  int aside = 0;
  for (const auto& entry : fs::directory_iterator(shared())) {
    if (entry.path().filename().string().starts_with("config-entries.json.unreadable-")) {
      ++aside;
      EXPECT_EQ(read(entry.path()), "[{\"id\": ");
    }
  }
  EXPECT_EQ(aside, 1);
}

TEST_F(SettingsStoreTest, BaseDirectoryHoldsValuesAndSnapshot) {
  auto store = makeStore(root() / "base");
  store->save(Json::array(), "proxy-servers");
  ASSERT_TRUE(store->setGlobalRoutingMode("Direct"));
  EXPECT_TRUE(fs::exists(root() / "base" / "proxy-servers.json"));
  EXPECT_TRUE(fs::exists(root() / "base" / "preferences.plist"));
  EXPECT_FALSE(fs::exists(shared() / "proxy-servers.json"));
}

TEST_F(SettingsStoreTest, ApplicationMirrorsTheSuiteAndTheHelperReadsIt) {
  auto app = makeStore();
  ASSERT_TRUE(app->setLocalProxyPort(1080));
  ASSERT_TRUE(app->defaults()->set("NSWindowFrame", PlistValue("x")));
  ASSERT_TRUE(app->defaults()->set("nsLowerCase", PlistValue("kept")));
  auto snapshot = parsePropertyListDictionary(read(shared() / "preferences.plist"));
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->at("local_proxy_port"), PlistValue(std::int64_t{1080}));
  EXPECT_FALSE(snapshot->count("NSWindowFrame"));
  EXPECT_TRUE(snapshot->count("nsLowerCase"));

  // The helper has its own (empty) suite and sees the application's settings
  // through the snapshot; its own changes are never mirrored.
  setProcessRole(ProcessRole::tunnelHelper);
  auto helper = std::make_unique<AppGroupStore>("group.test", std::nullopt, root() / "root-suite.plist");
  EXPECT_EQ(helper->localProxyPort(), 1080);
  std::string before = read(shared() / "preferences.plist");
  ASSERT_TRUE(helper->setGlobalRoutingMode("Proxy"));
  EXPECT_EQ(read(shared() / "preferences.plist"), before);
}

TEST_F(SettingsStoreTest, RefusedSuiteReadsDefaultsAndStillStoresValues) {
  ::unsetenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  std::string savedHome = home ? home : "";
  ::unsetenv("HOME");
  AppGroupStore store("group.test", std::nullopt);
  if (!savedHome.empty()) ::setenv("HOME", savedHome.c_str(), 1);
  EXPECT_EQ(store.defaults(), nullptr);
  EXPECT_FALSE(store.setLocalProxyPort(1)) << "no suite, nothing stored";
  EXPECT_EQ(store.localProxyPort(), 7890);
  EXPECT_FALSE(store.hasAdblockEnabledValue());
  store.save(Json("x"), "clash_active_profile");
  EXPECT_EQ(store.load("clash_active_profile"), Json("x"));
}

TEST_F(SettingsStoreTest, SuiteChangesFromTwoWritersAreAllKept) {
  auto a = makeStore();
  auto b = makeStore();
  std::thread t1([&] {
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(a->defaults()->set("a" + std::to_string(i), PlistValue(true)));
  });
  std::thread t2([&] {
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(b->defaults()->set("b" + std::to_string(i), PlistValue(true)));
  });
  t1.join();
  t2.join();
  auto all = a->defaults()->dictionaryRepresentation();
  for (int i = 0; i < 50; ++i) {
    EXPECT_TRUE(all.count("a" + std::to_string(i)));
    EXPECT_TRUE(all.count("b" + std::to_string(i)));
  }
}

// -- typed keys ------------------------------------------------------------------

TEST_F(SettingsStoreTest, EveryTypedKeyReadsItsDefaultOnAFreshSuite) {
  auto store = makeStore();
  for (const auto& info : AppGroupStore::settingKeys()) {
    EXPECT_EQ(store->settingValue(info), info.defaultValue) << info.key;
  }
  EXPECT_EQ(store->smartDNSServers(), (std::vector<std::string>{"https://1.1.1.1/dns-query", "1.0.0.1"}));
  EXPECT_EQ(store->regionalServices().size(), 7u);
  EXPECT_EQ(store->freeNodesFeeds().size(), 9u);
}

// The engine loops of the tunnel: a stored file without the key, or with a
// value the helper cannot run, reads the default or a count it can run.
TEST_F(SettingsStoreTest, TunnelEngineLoopsReadTheDefaultOrOneToTheMost) {
  struct Case {
    const char* name;
    std::optional<PlistValue> stored;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"absent", std::nullopt, AppGroupStore::kDefaultTunnelEngineLoops},
      {"zero", PlistValue(std::int64_t{0}), AppGroupStore::kDefaultTunnelEngineLoops},
      {"negative", PlistValue(std::int64_t{-3}), AppGroupStore::kDefaultTunnelEngineLoops},
      {"one", PlistValue(std::int64_t{1}), 1},
      {"two", PlistValue(std::int64_t{2}), 2},
      {"eight, one per queue of the most the engine runs", PlistValue(std::int64_t{8}), 8},
      {"the most", PlistValue(AppGroupStore::kMaxTunnelEngineLoops), AppGroupStore::kMaxTunnelEngineLoops},
      {"above the most", PlistValue(std::int64_t{64}), AppGroupStore::kMaxTunnelEngineLoops},
      {"text", PlistValue(std::string("many")), AppGroupStore::kDefaultTunnelEngineLoops},
  };
  for (const auto& c : cases) {
    auto store = makeStore();
    if (c.stored) ASSERT_TRUE(store->defaults()->set("tunnel_engine_loops", *c.stored));
    EXPECT_EQ(store->tunnelEngineLoops(), c.expected) << c.name;
  }
  auto store = makeStore();
  ASSERT_TRUE(store->setTunnelEngineLoops(3));
  EXPECT_EQ(store->tunnelEngineLoops(), 3);
}

struct StoredCase {
  const char* name;
  const char* key;
  PlistValue stored;
  Json expected;
};

class TypedKeyStoredForms : public SettingsStoreTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(TypedKeyStoredForms, ReadsTheStoredObject) {
  const auto& c = GetParam();
  auto store = makeStore();
  ASSERT_TRUE(store->defaults()->set(c.key, c.stored));
  const auto* info = AppGroupStore::settingKey(c.key);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(store->settingValue(*info), c.expected);
  // Reading never rewrites what is stored.
  EXPECT_EQ(store->defaults()->object(c.key), c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TypedKeyStoredForms,
    ::testing::Values(
        StoredCase{"ClampedZeroFrequency", "adblock_update_frequency", std::int64_t{0}, 24},
        StoredCase{"ClampedNegativeMaxCount", "freenodes_max_count", std::int64_t{-5}, 200},
        StoredCase{"ClampedZeroPort", "local_proxy_port", std::int64_t{0}, 7890},
        StoredCase{"ClampKeepsOne", "local_proxy_port", std::int64_t{1}, 1},
        StoredCase{"ClampKeepsLargePort", "local_proxy_port", std::int64_t{70000}, 70000},
        StoredCase{"StrictBooleanIgnoresText", "tunnel_exclude_apns", std::string("no"), true},
        StoredCase{"StrictBooleanReadsBoolean", "tunnel_exclude_apns", false, false},
        StoredCase{"BooleanWithDefaultReadsNumberZero", "adblock_enabled", std::int64_t{0}, false},
        StoredCase{"PlainBooleanReadsTrue", "freenodes_enabled", true, true},
        StoredCase{"TriStateIgnoresText", "api_feature_mitm", std::string("yes"), nullptr},
        StoredCase{"TriStateReadsFalse", "api_feature_rewrite", false, false},
        StoredCase{"DateReadsOnlyADate", "adblock_last_updated", std::string("2024-01-01T00:00:00Z"), nullptr},
        StoredCase{"DateReadsDate", "review_last_prompt_date", Date::fromUnixSeconds(1700000000),
                   "2023-11-14T22:13:20Z"},
        StoredCase{"JSONTextNotJSONReadsDefault", "smartdns_servers", std::string("not json"),
                   Json::array({"https://1.1.1.1/dns-query", "1.0.0.1"})},
        StoredCase{"JSONTextList", "regional_services", std::string("[\"a\",\"b\"]"), Json::array({"a", "b"})},
        StoredCase{"JSONTextMap", "regional_policies", std::string("{\"openai\":\"Proxy\"}"),
                   Json{{"openai", "Proxy"}}},
        StoredCase{"OverrideUndecodableIsNoValue", "smartdns_active_override_servers", std::string("{"), nullptr},
        StoredCase{"ResolversList", "smartdns_custom_resolvers",
                   std::string("[{\"providerName\":\"n\",\"providerDesc\":\"d\",\"providerUrl\":\"u\"}]"),
                   Json::array({Json{{"providerName", "n"}, {"providerDesc", "d"}, {"providerUrl", "u"}}})},
        StoredCase{"AllowlistSingleSpace", "adblock_allowlist", std::string(" "), Json::array({""})},
        StoredCase{"AllowlistEmpty", "adblock_allowlist", std::string(""), Json::array()},
        StoredCase{"AllowlistTrimsSpacesKeepsEmpties", "adblock_allowlist", std::string("a.com, b.com,,"),
                   Json::array({"a.com", "b.com", "", ""})},
        StoredCase{"SelectionsWithANumberReadEmpty", "api_policy_group_selections",
                   PlistDict{{"Proxy", PlistValue("A")}, {"Auto", PlistValue(std::int64_t{1})}}, Json::object()},
        StoredCase{"SelectionsOfText", "api_policy_group_selections", PlistDict{{"Proxy", PlistValue("A")}},
                   Json{{"Proxy", "A"}}},
        StoredCase{"TextKey", "global_routing_mode", std::string("Proxy"), "Proxy"},
        StoredCase{"LocalTargetsForScriptsOnlyWhenTrue", "script_allow_local_targets", std::string("true"), false},
        StoredCase{"LocalTargetsForScriptsAllowed", "script_allow_local_targets", true, true}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(SettingsStoreTest, OptionalSettersRemoveTheirKeys) {
  auto store = makeStore();
  ASSERT_TRUE(store->setAdblockETag("\"abc\""));
  ASSERT_TRUE(store->setAdblockLastUpdated(Date::fromUnixSeconds(1)));
  ASSERT_TRUE(store->setPendingIntentAction("connect"));
  ASSERT_TRUE(store->setReviewLastPromptDate(Date::fromUnixSeconds(2)));
  ASSERT_TRUE(store->setSmartDNSActiveOverrideServers(std::vector<std::string>{"1.1.1.1"}));
  ASSERT_TRUE(store->setAdblockETag(std::nullopt));
  ASSERT_TRUE(store->setAdblockLastUpdated(std::nullopt));
  ASSERT_TRUE(store->setPendingIntentAction(std::nullopt));
  ASSERT_TRUE(store->setReviewLastPromptDate(std::nullopt));
  ASSERT_TRUE(store->setSmartDNSActiveOverrideServers(std::vector<std::string>{}));
  for (const char* key : {"adblock_etag", "adblock_last_updated", "pending_intent_action", "review_last_prompt_date",
                          "smartdns_active_override_servers"}) {
    EXPECT_FALSE(store->defaults()->object(key)) << key;
  }
}

TEST_F(SettingsStoreTest, RemovedOptionalKeysStayRemovedAtTheNextStart) {
  {
    auto store = makeStore();
    ASSERT_TRUE(store->setAdblockETag("\"abc\""));
    ASSERT_TRUE(store->setPendingIntentAction("connect"));
  }
  {
    // The next start registers the snapshot, then the keys are removed.
    auto store = makeStore();
    ASSERT_EQ(store->adblockETag(), "\"abc\"");
    ASSERT_TRUE(store->setAdblockETag(std::nullopt));
    ASSERT_TRUE(store->setPendingIntentAction(std::nullopt));
    EXPECT_FALSE(store->adblockETag());
  }
  auto store = makeStore();
  EXPECT_FALSE(store->adblockETag());
  EXPECT_FALSE(store->pendingIntentAction());
  EXPECT_EQ(read(shared() / "preferences.plist").find("adblock_etag"), std::string::npos);
}

TEST_F(SettingsStoreTest, SuiteFileThatIsNotAPropertyListIsMovedAsideNotOverwritten) {
  const std::string broken = "<?xml version=\"1.0\"?><plist><dict><key>a</key>";
  write(suiteFile(), broken);
  auto store = makeStore();
  ASSERT_TRUE(store->setGlobalRoutingMode("Proxy"));
  EXPECT_EQ(store->globalRoutingMode(), "Proxy");
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(suiteFile().parent_path()))
    if (e.path().filename().string().starts_with("suite.plist.unreadable-")) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read(aside[0]), broken);
}

TEST_F(SettingsStoreTest, PendingIntentIsTakenOnce) {
  auto store = makeStore();
  ASSERT_TRUE(store->setPendingIntentServerID("S"));
  EXPECT_FALSE(store->takePendingIntent());
  EXPECT_EQ(store->pendingIntentServerID(), "S");
  ASSERT_TRUE(store->setPendingIntentAction("connect"));
  auto taken = store->takePendingIntent();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->action, "connect");
  EXPECT_EQ(taken->serverID, "S");
  EXPECT_FALSE(store->takePendingIntent());
  EXPECT_FALSE(store->pendingIntentServerID());
}

// A suite whose file cannot be written: the intent is not handed out, and
// stays for a start that can take it.
TEST_F(SettingsStoreTest, APendingIntentTheSuiteCannotRemoveIsNotTaken) {
  auto store = makeStore();
  ASSERT_TRUE(store->setPendingIntentAction("connect"));
  {
    vindle::testing::FileSizeCap cap(64);
    EXPECT_FALSE(store->takePendingIntent());
  }
  EXPECT_EQ(store->pendingIntentAction(), "connect");
  auto taken = store->takePendingIntent();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->action, "connect");
}

// A value of the key's form is written, or notWritten when the suite's file
// cannot be written; one of another form or out of range is refused. Neither
// changes what the key reads.
TEST_F(SettingsStoreTest, SettingValuesSayWhetherTheyWereWritten) {
  using Write = AppGroupStore::SettingWrite;
  struct Case {
    const char* key;
    Json before;  // stored first (null: nothing)
    Json value;
    bool fits;
  };
  const Case cases[] = {
      {"local_proxy_port", nullptr, 8080, true},
      {"local_proxy_port", nullptr, 70000, false},
      {"local_proxy_port", nullptr, 0, true},
      {"adblock_enabled", nullptr, false, true},
      {"adblock_enabled", nullptr, "no", false},
      {"api_feature_mitm", true, nullptr, true},
      {"adblock_etag", "\"e1\"", nullptr, true},
      {"adblock_etag", nullptr, "\"e2\"", true},
      {"global_routing_mode", nullptr, "Direct", true},
      {"review_last_prompt_date", nullptr, "2024-01-02T03:04:05Z", true},
      {"review_last_prompt_date", nullptr, "yesterday", false},
      {"smartdns_servers", nullptr, Json::array({"9.9.9.9"}), true},
      {"smartdns_servers", nullptr, Json::array({1}), false},
      {"smartdns_custom_resolvers", nullptr, Json::array(), true},
      {"smartdns_active_override_servers", nullptr, Json::array({"8.8.8.8"}), true},
      {"adblock_allowlist", nullptr, Json::array({"a.example"}), true},
      {"api_policy_group_selections", nullptr, Json{{"G", "M"}}, true},
      {"api_policy_group_selections", nullptr, Json{{"G", 1}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + writeJSON(c.value));
    fs::remove(suiteFile());
    auto store = makeStore();
    const auto* info = AppGroupStore::settingKey(c.key);
    ASSERT_NE(info, nullptr);
    if (!c.before.is_null()) ASSERT_EQ(store->setSettingValue(*info, c.before), Write::written);
    const Json shown = store->settingValue(*info);
    {
      vindle::testing::FileSizeCap cap(64);
      EXPECT_EQ(store->setSettingValue(*info, c.value), c.fits ? Write::notWritten : Write::refused);
    }
    EXPECT_EQ(store->settingValue(*info), shown);
    EXPECT_EQ(makeStore()->settingValue(*info), shown) << "the file holds what it held";
    EXPECT_EQ(store->setSettingValue(*info, c.value), c.fits ? Write::written : Write::refused);
    if (!c.fits) EXPECT_EQ(store->settingValue(*info), shown);
  }
}

TEST_F(SettingsStoreTest, SettersStoreTheirForms) {
  auto store = makeStore();
  ASSERT_TRUE(store->setSmartDNSServers({"https://a/dns-query"}));
  EXPECT_EQ(store->defaults()->object("smartdns_servers"), PlistValue("[\"https:\\/\\/a\\/dns-query\"]"));
  ASSERT_TRUE(store->setAdblockAllowlist({"a.com", "b.com"}));
  EXPECT_EQ(store->defaults()->object("adblock_allowlist"), PlistValue("a.com,b.com"));
  ASSERT_TRUE(store->setApiPolicyGroupSelections({{"G", "M"}}));
  EXPECT_EQ(store->apiPolicyGroupSelections(), (std::map<std::string, std::string>{{"G", "M"}}));
  ASSERT_TRUE(store->setRegionalLastUpdated(Date::fromUnixSeconds(1700000000)));
  EXPECT_EQ(store->regionalLastUpdated(), Date::fromUnixSeconds(1700000000));
}

}  // namespace
}  // namespace vindle::storage
