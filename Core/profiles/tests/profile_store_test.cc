#include "profiles/profile_store.h"

#include <gtest/gtest.h>

#include "profile_store_fixture.h"
#include "testing/stored_server.h"

namespace vindle::profiles {
namespace {

constexpr std::string_view kProfile = R"(mode: global
allow-lan: true
proxies:
  - {name: ss-a, type: ss, server: 127.0.0.1, port: 1, cipher: aes-128-gcm, password: secret-pw}
  - {name: wg, type: wireguard, server: 127.0.0.1, port: 2, private-key: PRIVATE-KEY, public-key: PUB}
proxy-groups:
  - {name: G, type: select, proxies: [DIRECT, wg]}
rules:
  - DOMAIN,a.test,G
  - DOMAIN,b.test,Missing
  - MATCH,DIRECT
)";

using ProfileStoreTest = testing::ProfileStoreFixture;

TEST_F(ProfileStoreTest, ImportStoresSecretsApartAndActivationIsRepeatable) {
  ProxyServer own = vindle::testing::storedServer("own", "192.0.2.1", 3);
  repository->addServer(own);

  auto imported = profileStore->importText(kProfile, "p", std::nullopt);
  const Uuid id = imported.record.id;
  EXPECT_EQ(imported.record.ruleCount, 2);  // the rule naming no target is left out
  EXPECT_EQ(modeOf(profiles->profileFileURL(id)), 0600u);
  EXPECT_EQ(modeOf(profiles->profilesDirectory()), 0700u);
  std::string stored = read(shared() / ("clash_resolved_" + id.string() + ".json"));
  EXPECT_EQ(stored.find("secret-pw"), std::string::npos);
  EXPECT_EQ(stored.find("PRIVATE-KEY"), std::string::npos);

  auto findings = profileStore->activate(id);
  ASSERT_EQ(findings.size(), 1u);  // allow-lan is reported, not applied
  EXPECT_EQ(findings[0].severity, ConfigDiagnostic::Severity::info);
  EXPECT_EQ(findings[0].kind, ConfigDiagnostic::Kind::allowLanNotApplied);
  EXPECT_FALSE(store->tunnelLocalProxyAllowLAN());
  EXPECT_EQ(store->globalRoutingMode(), "Proxy");
  auto first = repository->servers();
  profileStore->activate(id);
  auto second = repository->servers();
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second, first);
  EXPECT_EQ(second[0].name, "own");
  EXPECT_EQ(second[1].subscriptionURL, ProfileConfigLinkage::marker(id));
  // G selects DIRECT: the walk stops and the profile starts on its first server.
  EXPECT_EQ(repository->defaultServerID(), second[1].id);
  auto selection = selectEngineInput(*store, *profiles, *repository, *configs);
  ASSERT_TRUE(selection);
  EXPECT_EQ(selection->source, "profile");
  ASSERT_EQ(selection->input.outbounds.size(), 2u);
  EXPECT_EQ(selection->input.outbounds[0].server.password, "secret-pw");
  EXPECT_EQ(selection->input.outbounds[1].server.uuid, "PRIVATE-KEY");
  EXPECT_EQ(selection->configuration.rules.size(), 2u);

  profileStore->deactivate();
  EXPECT_FALSE(selectEngineInput(*store, *profiles, *repository, *configs));
}

// A list of profiles that cannot be written (here a folder stands where its
// file goes) fails the import: nothing of it stays behind, not its document,
// its resolved form or its passwords, and the error says so instead of the
// import reading as done.
TEST_F(ProfileStoreTest, AnImportTheListDoesNotTakeFailsAndLeavesNothing) {
  auto listFile = store->fileURL(profiles->profilesKey);
  ASSERT_TRUE(listFile);
  std::filesystem::create_directories(*listFile / "in-the-way");
  try {
    profileStore->importText(kProfile, "p", std::nullopt);
    ADD_FAILURE() << "the import did not fail";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(ImportError::of(e).kind, ImportError::Kind::profileNotAdded) << e.what();
  }
  EXPECT_TRUE(profiles->profiles().empty());
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(profiles->profilesDirectory(), error))
    ADD_FAILURE() << "left behind: " << entry.path();
  for (const auto& entry : std::filesystem::directory_iterator(shared()))
    EXPECT_EQ(entry.path().filename().string().find("clash_resolved_"), std::string::npos) << entry.path();
  std::string credentials = read(shared() / "credentials.plist");
  EXPECT_EQ(credentials.find("secret-pw"), std::string::npos);
  EXPECT_EQ(credentials.find("PRIVATE-KEY"), std::string::npos);
}

// The secrets leave the servers only while the record is written: the
// caller's profile is as it was, members and secret options included.
TEST_F(ProfileStoreTest, SavingSecretsLeavesTheProfileAsGiven) {
  ProxyServer member;
  member.id = Uuid::random();
  member.name = "hop";
  member.type = ProxyProtocol::vless;
  member.password = "hop-pw";
  member.uuid = "hop-uuid";
  ProxyServer chain;
  chain.id = Uuid::random();
  chain.name = "chain";
  chain.password = "chain-pw";
  chain.pluginOptions = std::map<std::string, std::string>{{"token", "tok"}, {"mode", "plain"}};
  chain.members = std::vector<ProxyServer>{member};
  ProxyServer bare;
  bare.id = Uuid::random();
  bare.name = "bare";
  storage::ResolvedProfile resolved;
  resolved.servers = {chain, bare};
  const storage::ResolvedProfile given = resolved;
  const Uuid id = Uuid::random();
  ProfileSecrets::save(*profiles, resolved, id);
  EXPECT_EQ(resolved, given);
  std::string stored = read(shared() / ("clash_resolved_" + id.string() + ".json"));
  for (auto secret : {"hop-pw", "hop-uuid", "chain-pw", "tok"})
    EXPECT_EQ(stored.find(secret), std::string::npos) << secret;
  EXPECT_NE(stored.find("plain"), std::string::npos);
  auto loaded = ProfileSecrets::load(*profiles, id);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->servers, given.servers);
}

TEST_F(ProfileStoreTest, ForeignDocumentsBecomeServersOnlyProfiles) {
  auto imported = profileStore->importText("[Proxy]\nA = trojan, h.example, 443, password=p#w\n", "s", std::nullopt);
  EXPECT_EQ(imported.record.format, "Surge INI");
  EXPECT_EQ(imported.record.proxyCount, 1);
  EXPECT_EQ(imported.record.groupCount, 0);
  EXPECT_NE(imported.document.document.find("proxies:"), std::string::npos);
  EXPECT_THROW(profileStore->importText("hello", "x", std::nullopt), std::runtime_error);
  EXPECT_THROW(profileStore->importText("[Proxy]\n", "x", std::nullopt), std::runtime_error);
}

TEST_F(ProfileStoreTest, InlineProviderProxiesJoinTheGroups) {
  auto resolved = resolveDocument(R"(proxies:
  - {name: own, type: ss, server: h, port: 1, cipher: aes-128-gcm, password: p}
proxy-providers:
  local: {type: inline, payload: [{name: own, type: ss, server: x, port: 2, cipher: aes-128-gcm, password: p},
                                  {name: extra, type: trojan, server: y, port: 3, password: p}]}
  remote: {type: http, url: "https://sub.example/list.yaml"}
proxy-groups:
  - {name: G, type: select, use: [local]}
rules:
  - DOMAIN,a,G
)");
  ASSERT_TRUE(resolved.outcome) << resolved.error;
  const auto& r = resolved.outcome->resolved;
  ASSERT_EQ(r.servers.size(), 2u);
  EXPECT_EQ(r.servers[0].host, "h");  // the profile's own server keeps its name
  EXPECT_EQ(r.servers[1].name, "extra");
  ASSERT_EQ(r.groups.size(), 1u);
  EXPECT_EQ(r.groups[0].members, (std::vector<std::string>{"own", "extra"}));
  size_t notFetched = 0;
  for (const auto& d : resolved.outcome->diagnostics)
    notFetched += d.kind == ConfigDiagnostic::Kind::proxyProviderNotFetched ||
                  d.kind == ConfigDiagnostic::Kind::ruleProviderNotFetched;
  EXPECT_EQ(notFetched, 1u);
}

// A provider's entries that are policies ("type: direct") route rules and
// groups to the outbound they stand for, whether the payload is inline or
// came from the provider's address; a profile entry of the same name wins.
TEST_F(ProfileStoreTest, ProviderPolicyEntriesRouteRulesAndGroups) {
  constexpr std::string_view profile = R"(proxies:
  - {name: own, type: ss, server: h, port: 1, cipher: aes-128-gcm, password: p}
  - {name: Shadowed, type: ss, server: s, port: 1, cipher: aes-128-gcm, password: p}
proxy-providers:
  local: {type: inline, payload: [{name: Home, type: direct}, {name: Shadowed, type: reject}]}
  remote: {type: http, url: "https://sub.example/list.yaml"}
proxy-groups:
  - {name: G, type: select, use: [local, remote]}
rules:
  - DOMAIN,home.test,Home
  - DOMAIN,block.test,Block
  - DOMAIN,shadowed.test,Shadowed
  - MATCH,G
)";
  using K = RulePolicy::Kind;
  auto policyOf = [](const ResolvedDocument& doc, const char* host) -> std::optional<RulePolicy> {
    for (const auto& rule : doc.resolved.rules)
      if (rule.value == host) return rule.policy;
    return std::nullopt;
  };
  // Without fetching: the inline payload only; Block is no known target.
  auto inlineOnly = resolveDocument(profile);
  ASSERT_TRUE(inlineOnly.outcome) << inlineOnly.error;
  EXPECT_EQ(policyOf(*inlineOnly.outcome, "home.test"), RulePolicy(K::direct));
  EXPECT_EQ(policyOf(*inlineOnly.outcome, "block.test"), std::nullopt);
  EXPECT_EQ(policyOf(*inlineOnly.outcome, "shadowed.test"), RulePolicy::custom("Shadowed"));
  ASSERT_EQ(inlineOnly.outcome->resolved.groups.size(), 1u);
  EXPECT_EQ(inlineOnly.outcome->resolved.groups[0].members, (std::vector<std::string>{"DIRECT", "Shadowed"}));

  // Loaded: the remote provider gave a server and a reject entry.
  ProviderResolver loaded = [](const ClashConfig& config, const std::vector<RoutingRule>& rules) {
    ProviderOutcome outcome;
    outcome.rules = rules;
    ProxyServer far = vindle::testing::storedServer("far", "192.0.2.9", 4);
    outcome.providerServers["remote"] = {far};
    ClashProxy block;
    block.name = "Block";
    block.type = "reject";
    block.builtIn = "REJECT";
    outcome.providerPolicies["remote"] = {{0, block}};
    for (const auto& entry : config.proxyProviders.at("local").payload)
      outcome.providerPolicies["local"].push_back({0, entry});
    return outcome;
  };
  auto fetched = resolveDocument(profile, loaded);
  ASSERT_TRUE(fetched.outcome) << fetched.error;
  EXPECT_EQ(policyOf(*fetched.outcome, "home.test"), RulePolicy(K::direct));
  EXPECT_EQ(policyOf(*fetched.outcome, "block.test"), RulePolicy(K::reject));
  EXPECT_EQ(policyOf(*fetched.outcome, "shadowed.test"), RulePolicy::custom("Shadowed"));
  ASSERT_EQ(fetched.outcome->resolved.groups.size(), 1u);
  EXPECT_EQ(fetched.outcome->resolved.groups[0].members,
            (std::vector<std::string>{"DIRECT", "Shadowed", "REJECT", "far"}));
}

// A profile activated for the first time starts from the settings of the
// entry in use; that entry's rules are never read (a long list cost a second
// per activation), here shown with a rule list that would not even decode.
TEST_F(ProfileStoreTest, FirstActivationTakesTheActiveEntrysSettingsWithoutItsRules) {
  storage::ConfigEntry previous;
  previous.id = Uuid::random();
  previous.name = "rules.conf";
  previous.configuration.general = storage::defaultGeneralSettings();
  previous.configuration.hosts["router.test"] = "192.0.2.1";
  previous.configuration.rules = {RoutingRule{RuleType::final, std::nullopt, RulePolicy::Kind::direct, false}};
  ASSERT_TRUE(configs->addEntry(previous));
  ASSERT_TRUE(configs->setActiveConfigID(previous.id));
  auto file = store->fileURL(std::string(storage::ConfigRepository::kEntryKeyPrefix) + previous.id.string());
  ASSERT_TRUE(file);
  auto stored = parseJSON(read(*file));
  ASSERT_TRUE(stored);
  (*stored)["configuration"]["rules"] = "not a list";
  write(*file, writeJSON(*stored, kStoredJSON));

  auto imported = profileStore->importText(kProfile, "p", std::nullopt);
  profileStore->activate(imported.record.id);
  auto active = configs->activeConfigID();
  ASSERT_TRUE(active);
  EXPECT_NE(*active, previous.id);
  auto entry = configs->entry(*active);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->configuration.hosts.at("router.test"), "192.0.2.1");
  EXPECT_EQ(entry->configuration.rules.size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(*file)) << "the entry in use was not set aside";
}

// Each setting the import cannot carry is one finding of the report.
TEST_F(ProfileStoreTest, LostRulesGroupsAndDNSAreToldOnce) {
  const char* profile = R"(proxies:
  - {name: a, type: ss, server: h, port: 1, cipher: aes-128-gcm, password: p}
proxy-providers:
  remote: {type: http, url: "https://sub.example/list.yaml"}
rule-providers:
  ads: {type: http, behavior: domain, url: "https://rules.example/ads.yaml"}
proxy-groups:
  - {name: G, type: select, proxies: [a, ghost]}
sub-rules:
  inner: [DOMAIN,b.example,DIRECT]
dns: {enable: false, nameserver: [9.9.9.9]}
rules:
  - SUB-RULE,(NETWORK,tcp),inner
  - RULE-SET,ads,REJECT
  - MATCH,G
)";
  // A provider resolver whose downloads all failed: no servers, the rules as given.
  ProviderResolver failed = [](const ClashConfig&, const std::vector<RoutingRule>& rules) {
    ProviderOutcome outcome;
    outcome.rules = rules;
    return outcome;
  };
  auto resolved = resolveDocument(profile, failed);
  ASSERT_TRUE(resolved.outcome) << resolved.error;
  // Findings of `kind` whose name or value is `data` (any, when empty).
  auto count = [&](ConfigDiagnostic::Kind kind, std::string_view data = {}) {
    size_t n = 0;
    for (const auto& d : resolved.outcome->diagnostics)
      n += d.kind == kind && (data.empty() || d.name == data || d.value == data);
    return n;
  };
  EXPECT_EQ(count(ConfigDiagnostic::Kind::groupMemberUnknown, "ghost"), 1u);
  EXPECT_EQ(count(ConfigDiagnostic::Kind::subRuleLeftOut), 1u);
  EXPECT_EQ(count(ConfigDiagnostic::Kind::ruleProviderNotLoaded, "ads"), 1u);
  EXPECT_EQ(count(ConfigDiagnostic::Kind::dnsSwitchedOff), 1u);
  EXPECT_EQ(resolved.outcome->dnsSummary, "Off \u2014 using system DNS");
}

// A profile from a link is named after the file it names, else its host.
TEST(ProfileNaming, NameForALink) {
  struct Case {
    const char* url;
    const char* name;
  } cases[] = {
      {"http://127.0.0.1:8080/profile.yaml", "profile"},
      {"http://127.0.0.1:8080/clipboard.yaml", "clipboard"},
      {"https://www.example.com/sub/Home.YML?token=1#x", "Home"},
      {"https://example.com/dir/My%20Sub.conf", "My Sub"},
      {"https://example.com/files/a.b.txt", "a.b"},
      {"https://www.example.com/api/sub.php?token=1", "example.com"},
      {"https://example.com:8443/sub", "example.com"},
      {"https://example.com/.yaml", "example.com"},
      {"https://example.com", "example.com"},
      {"https://cdn.www.example.com/", "cdn.example.com"},
      {"https://[2001:db8::1]:8443/sub", "2001:db8::1"},
      {"file:///tmp/nothing", "Subscription"},
      {"not a link", "Subscription"},
  };
  for (const auto& c : cases) EXPECT_EQ(profileNameForURL(c.url), c.name) << c.url;
}

TEST(ProfileLinkage, Lookups) {
  storage::ProfileRecord a, b;
  a.id = Uuid::random();
  a.sourceURL = "https://x.example/sub";
  b.id = Uuid::random();
  b.sourceURL = "https://x.example/sub";
  EXPECT_EQ(ProfileConfigLinkage::marker(a.id).size(), 53u);
  EXPECT_EQ(ProfileConfigLinkage::profile("https://x.example/sub", {a, b})->id, a.id);
  EXPECT_FALSE(ProfileConfigLinkage::profile("https://x.example/sub/", {a, b}));
  EXPECT_FALSE(ProfileConfigLinkage::profile(std::string(), {a, b}));
  storage::ConfigEntry linked, stale;
  linked.id = Uuid::random();
  linked.sourceURL = a.sourceURL;
  stale.id = Uuid::random();
  stale.sourceURL = a.sourceURL;
  a.configEntryID = linked.id;
  EXPECT_EQ(ProfileConfigLinkage::staleConfigEntryIDs({a}, {linked, stale}), std::vector<Uuid>{stale.id});
  ProxyServer mine, gone, lower;
  mine.id = Uuid::random();
  mine.subscriptionURL = ProfileConfigLinkage::marker(a.id);
  gone.id = Uuid::random();
  gone.subscriptionURL = ProfileConfigLinkage::marker(Uuid::random());
  lower.id = Uuid::random();
  std::string text = ProfileConfigLinkage::marker(a.id);
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  lower.subscriptionURL = "vindle-profile://" + text.substr(17);
  EXPECT_EQ(ProfileConfigLinkage::orphanedServers({a}, {mine, gone, lower}), (std::vector<Uuid>{gone.id, lower.id}));
}

}  // namespace
}  // namespace vindle::profiles
