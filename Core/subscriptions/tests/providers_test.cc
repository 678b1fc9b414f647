#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

#include "clash/clash_parser.h"
#include "profiles/chain_findings.h"
#include "profiles/config_format_bridge.h"
#include "rules/routing_rules.h"
#include "subscriptions/geosite_service.h"
#include "subscriptions/proxy_provider_service.h"
#include "subscriptions/rule_provider_service.h"
#include "subscriptions/tests/scripted_session.h"
#include "testing/fake_clock.h"
#include "testing/test_directory.h"

namespace vindle::subscriptions {
namespace {

namespace fs = std::filesystem;
using testing::answer;
using testing::ScriptedSession;
using Kind = ProviderStatus::Kind;

// A provider the scripted session does not answer, as its lastError keeps it.
const std::string kRefused = net::HttpError{net::HttpErrorCode::cannotConnect, "Connection refused"}.stored();

constexpr std::string_view kLinks =
    "ss://YWVzLTI1Ni1nY206cGFzcw@127.0.0.1:8388#HK-01\nss://YWVzLTI1Ni1nY206cGFzcw@127.0.0.2:8388#JP-01\n";

class ProviderTest : public ::testing::Test {
 protected:
  ProviderEnvironment env() {
    ProviderEnvironment e;
    e.session = &session_;
    e.cache = ProviderCache(dir_);
    e.storeDirectory = dir_;
    e.clock = &clock_;
    return e;
  }
  static ClashProxyProvider httpProvider(std::string name, std::string url) {
    ClashProxyProvider p;
    p.name = std::move(name);
    p.type = ClashProviderKind::http;
    p.url = std::move(url);
    return p;
  }
  static ClashRuleProvider ruleProvider(std::string name, std::string url, ClashRuleProvider::Format format) {
    ClashRuleProvider p;
    p.name = std::move(name);
    p.url = std::move(url);
    p.format = format;
    return p;
  }
  // Sets a file's modification time `age` before the fake clock's now.
  void age(const fs::path& file, std::chrono::seconds age) {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
    struct utimbuf times {};
    times.actime = times.modtime = static_cast<time_t>(now - age.count());
    ::utime(file.c_str(), &times);
  }
  vindle::testing::TempDirectory scratch_{"vindle-providers"};
  const fs::path dir_ = scratch_.path();
  ScriptedSession session_;
  vindle::testing::FakeClock clock_{std::chrono::system_clock::now()};
};

TEST(ProviderStatusTest, EncodesOnlyWhatIsPresentAndJudgesFreshness) {
  ProviderStatus bare{"HK", Kind::proxy, std::nullopt, "http", 0, std::nullopt, std::nullopt, std::nullopt};
  Json json = bare.toJSON();
  std::vector<std::string> keys;
  for (const auto& [k, v] : json.items()) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"count", "kind", "name", "subtitle"}));
  EXPECT_EQ(bare.id(), "proxy:HK");
  ProviderStatus full{"ads", Kind::rule, "http://x/a", "domain \u00b7 text", 3, Date::fromUnixSeconds(1700000000),
                      "boom", 3600};
  EXPECT_EQ(ProviderStatus::decode(full.toJSON(), "", DateStrategy::iso8601), full);

  vindle::testing::FakeClock clock(Clock::WallTime(std::chrono::seconds(1700000000)));
  Date now = Date::now(clock);
  struct Case {
    const char* name;
    std::optional<double> ageSeconds;
    std::optional<std::int64_t> interval;
    bool stale;
  };
  for (const auto& c : std::vector<Case>{{"exactly the interval", 3600, 3600, false},
                                         {"a second past", 3601, 3600, true},
                                         {"no interval, cached", 1e9, std::nullopt, false},
                                         {"zero interval, cached", 1e9, 0, false},
                                         {"negative interval, cached", 1e9, -5, false},
                                         {"no cache", std::nullopt, 3600, true},
                                         {"no cache, no interval", std::nullopt, std::nullopt, true}}) {
    ProviderStatus s;
    if (c.ageSeconds) s.updatedAt = Date::fromReferenceSeconds(now.referenceSeconds() - *c.ageSeconds);
    s.intervalSeconds = c.interval;
    EXPECT_EQ(s.isStale(clock), c.stale) << c.name;
  }
}

TEST_F(ProviderTest, CacheFilesAreNamedByKindAndNameAndClaimedByTheirURL) {
  ProviderCache cache(dir_);
  EXPECT_EQ(cache.fileURL(Kind::rule, "a/b c")->filename(), "providers_rule-a_b_c.json");
  cache.save("payload", Kind::proxy, "HK", "http://a/hk.yaml");
  auto file = *cache.fileURL(Kind::proxy, "HK");
  EXPECT_EQ(file.filename(), "providers_proxy-HK.json");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((file.string() + ".url").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(cache.load(Kind::proxy, "HK", "http://a/hk.yaml"), "payload");
  EXPECT_TRUE(cache.lastUpdated(Kind::proxy, "HK", "http://a/hk.yaml"));
  // Another profile's provider of the same name, or a name that maps to the
  // same file ("a/b" and "a_b"), never reads this payload.
  EXPECT_EQ(cache.load(Kind::proxy, "HK", "http://b/hk.yaml"), std::nullopt);
  EXPECT_EQ(cache.lastUpdated(Kind::proxy, "HK", "http://b/hk.yaml"), std::nullopt);
  cache.save("x", Kind::rule, "a/b", "http://a/1");
  EXPECT_EQ(cache.load(Kind::rule, "a_b", "http://a/2"), std::nullopt);
  EXPECT_FALSE(ProviderCache(std::nullopt).fileURL(Kind::proxy, "HK"));
}

TEST_F(ProviderTest, LocalPathsStayInTheProvidersFolder) {
  fs::create_directories(dir_ / "providers" / "sub");
  fs::create_symlink("/etc", dir_ / "providers" / "out");
  struct Case {
    const char* name;
    std::string path;
    bool accepted;
  };
  for (const auto& c : std::vector<Case>{{"plain name", "hk.yaml", true},
                                         {"sub folder", "sub/hk.yaml", true},
                                         {"parent", "../../x", false},
                                         {"parent inside", "sub/../../x", false},
                                         {"absolute", "/etc/passwd", false},
                                         {"link out", "out/passwd", false},
                                         {"empty", "", false}}) {
    EXPECT_EQ(localProviderPath(dir_, c.path).has_value(), c.accepted) << c.name;
  }
  EXPECT_FALSE(localProviderPath(std::nullopt, "hk.yaml"));
}

TEST_F(ProviderTest, ProxyProviderUsesCacheWhileFreshAndKeepsItOnFailure) {
  ProxyProviderService service(env());
  auto provider = httpProvider("HK", "http://a/hk.txt");
  provider.interval = 3600;
  provider.headers = {{"user-agent", {"One/1", "Two/2"}}, {"Authorization", {"Bearer t"}}};
  session_.answers["http://a/hk.txt"] = answer(200, std::string(kLinks), {{"subscription-userinfo", "total=5"}});
  ClashConfig config;
  auto first = service.load(provider, config);
  ASSERT_EQ(first.servers.size(), 2u);
  EXPECT_EQ(first.status.count, 2);
  EXPECT_FALSE(first.status.lastError);
  ASSERT_TRUE(first.userInfo);
  EXPECT_EQ(first.userInfo->total, 5);
  ASSERT_EQ(session_.requests.size(), 1u);
  EXPECT_EQ(session_.requests[0].headers,
            (std::vector<std::pair<std::string, std::string>>{{"User-Agent", "One/1, Two/2"},
                                                              {"Authorization", "Bearer t"}}));
  EXPECT_EQ(session_.requests[0].timeout, std::chrono::seconds(30));

  service.load(provider, config);
  EXPECT_EQ(session_.requests.size(), 1u) << "a fresh cache is used";

  age(*ProviderCache(dir_).fileURL(Kind::proxy, "HK"), std::chrono::seconds(3601));
  session_.answers["http://a/hk.txt"] = answer(404, "");
  auto stale = service.load(provider, config);
  EXPECT_EQ(session_.requests.size(), 2u);
  EXPECT_EQ(stale.servers.size(), 2u) << "the cached copy survives the failure";
  EXPECT_EQ(stale.status.lastError, "finding:providerHTTPStatus::404:");

  // An empty or unusable answer is a failed refresh too: the last good copy stays.
  for (const char* body : {"", "<html>maintenance</html>"}) {
    age(*ProviderCache(dir_).fileURL(Kind::proxy, "HK"), std::chrono::seconds(3601));
    session_.answers["http://a/hk.txt"] = answer(200, body);
    auto unusable = service.load(provider, config);
    EXPECT_EQ(unusable.servers.size(), 2u) << body;
    EXPECT_EQ(unusable.status.lastError, "finding:providerEmpty:HK::");
    EXPECT_EQ(ProviderCache(dir_).load(Kind::proxy, "HK", "http://a/hk.txt"), std::string(kLinks)) << body;
  }

  // Profile B's provider "HK" at another URL fails: it gets none of A's servers.
  auto other = service.load(httpProvider("HK", "http://b/hk.txt"), config);
  EXPECT_TRUE(other.servers.empty());
  EXPECT_EQ(other.status.lastError, kRefused);
  EXPECT_FALSE(other.status.updatedAt);
}

TEST_F(ProviderTest, ProxyProviderRefusesWhatIsNotAnHTTPURL) {
  ProxyProviderService service(env());
  ClashConfig config;
  struct Case {
    const char* name;
    ClashProxyProvider provider;
  };
  auto fileURL = httpProvider("F", "file:///etc/passwd");
  auto noURL = httpProvider("N", "");
  noURL.url.reset();
  auto outside = httpProvider("P", "");
  outside.url.reset();
  outside.type = ClashProviderKind::file;
  outside.path = "../../x";
  for (const auto& c : std::vector<Case>{{"file URL", fileURL}, {"no URL", noURL}, {"path outside", outside}}) {
    auto result = service.load(c.provider, config);
    EXPECT_TRUE(result.servers.empty()) << c.name;
    EXPECT_EQ(result.status.lastError, "finding:providerWithoutSource:" + c.provider.name + "::") << c.name;
  }
  EXPECT_TRUE(session_.requests.empty());
}

TEST(ProxyProviderSelection, FiltersExclusionsAndOverride) {
  auto parsed = ClashConfigParser::parse(R"(proxies:
  - {name: HK-01, type: ss, server: 1.1.1.1, port: 1, cipher: aes-128-gcm, password: p}
  - {name: hk 02, type: vmess, server: 1.1.1.2, port: 1, uuid: 11111111-1111-1111-1111-111111111111, cipher: auto}
  - {name: Hong Kong 3, type: trojan, server: 1.1.1.3, port: 1, password: p}
  - {name: JP-01, type: ss, server: 1.1.1.4, port: 1, cipher: aes-128-gcm, password: p}
  - {name: US-01, type: ss, server: 1.1.1.5, port: 1, cipher: aes-128-gcm, password: p}
)");
  ASSERT_TRUE(parsed.config);
  const auto& proxies = parsed.config->proxies;
  struct Case {
    const char* name;
    std::optional<std::string> filter, excludeFilter, excludeType;
    std::vector<std::string> kept;
  };
  for (const auto& c : std::vector<Case>{
           {"case-insensitive alternatives", "(?i)hk|hong", {}, {}, {"HK-01", "hk 02", "Hong Kong 3"}},
           {"repeated (?i)", "(?i)(?i)us", {}, {}, {"US-01"}},
           {"invalid filter keeps all", "([", {}, {}, {"HK-01", "hk 02", "Hong Kong 3", "JP-01", "US-01"}},
           {"exclude filter", {}, "(?i)hk", {}, {"Hong Kong 3", "JP-01", "US-01"}},
           {"exclude types, spaced and cased", {}, {}, " SS | vmess|", {"Hong Kong 3"}},
       }) {
    ClashProxyProvider provider;
    provider.filter = c.filter;
    provider.excludeFilter = c.excludeFilter;
    provider.excludeType = c.excludeType;
    std::vector<std::string> names;
    for (const auto& p : ProxyProviderService::selectProxies(provider, proxies)) names.push_back(p.name);
    EXPECT_EQ(names, c.kept) << c.name;
  }
  ClashProxyProvider prefixed;
  prefixed.override_.additionalPrefix = "[A] ";
  auto overridden = ProxyProviderService::selectProxies(prefixed, {proxies[0]});
  ASSERT_EQ(overridden.size(), 1u);
  EXPECT_EQ(overridden[0].name, "[A] HK-01");
  EXPECT_FALSE(overridden[0].fields.contains("skip-cert-verify"));
  ProxyServer s;
  s.name = "x";
  ClashProxyProvider::Override insecure;
  insecure.additionalSuffix = " *";
  insecure.skipCertVerify = true;
  auto servers = ProxyProviderService::overrideServers(insecure, {s});
  EXPECT_EQ(servers[0].name, "x *");
  EXPECT_TRUE(servers[0].allowInsecure);
}

// A provider's override naming a dialer reaches every proxy it gives: each
// server then carries the dialer (the engine reaches it through that one),
// and one that cannot follow its dialer is named in the findings.
TEST(ProxyProviderSelection, OverrideDialerProxyReachesEveryServer) {
  auto parsed = ClashConfigParser::parse(R"(proxies:
  - {name: front, type: ss, server: 192.0.2.1, port: 8388, cipher: aes-128-gcm, password: p}
  - {name: plain, type: ss, server: 192.0.2.2, port: 8388, cipher: aes-128-gcm, password: p}
  - {name: tls, type: trojan, server: 192.0.2.3, port: 443, password: p}
)");
  ASSERT_TRUE(parsed.config);
  const auto& proxies = parsed.config->proxies;
  ClashProxyProvider provider;
  provider.override_.dialerProxy = "front";
  std::vector<ProxyServer> servers;
  std::vector<ConfigDiagnostic> diagnostics;
  servers.push_back(*profiles::ConfigFormatBridge::proxyServer(proxies[0], "proxies[0]", *parsed.config, diagnostics));
  for (const auto& p : ProxyProviderService::selectProxies(provider, {proxies[1], proxies[2]})) {
    auto server = profiles::ConfigFormatBridge::proxyServer(p, "payload", *parsed.config, diagnostics);
    ASSERT_TRUE(server);
    ASSERT_TRUE(server->pluginOptions);
    EXPECT_EQ(server->pluginOptions->at("dialer-proxy"), "front") << p.name;
    servers.push_back(std::move(*server));
  }
  auto findings = profiles::chainFindings(servers, {});
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].stored(), "finding:dialerUsesTLS:tls:front:");
}

TEST(RuleProviderEntries, CleansLinesAndReadsYAML) {
  EXPECT_EQ(RuleProviderService::parseEntries("# list\n\n- '+.example.com' # ads\r\n//x\n  .test.org\r\n",
                                              ClashRuleProvider::Format::text),
            (std::vector<std::string>{"+.example.com", ".test.org"}));
  EXPECT_EQ(RuleProviderService::parseEntries("payload:\n  - DOMAIN,a.com\n  - IP-CIDR,10.0.0.0/8,no-resolve\n",
                                              ClashRuleProvider::Format::yaml),
            (std::vector<std::string>{"DOMAIN,a.com", "IP-CIDR,10.0.0.0/8,no-resolve"}));
  EXPECT_TRUE(RuleProviderService::parseEntries("- a.com\n", ClashRuleProvider::Format::yaml).empty());
  EXPECT_TRUE(RuleProviderService::parseEntries("payload: [\n", ClashRuleProvider::Format::yaml).empty());
  EXPECT_EQ(RuleProviderService::insertPolicy("IP-CIDR,10.0.0.0/8,no-resolve", "DIRECT"),
            "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve");
  EXPECT_EQ(RuleProviderService::insertPolicy("DOMAIN,a.com", "DIRECT"), "DOMAIN,a.com,DIRECT");
}

TEST(RuleProviderEntries, ExpandsByBehaviour) {
  using B = ClashRuleProvider::Behavior;
  constexpr auto rule = &rules::makeRoutingRule;
  RulePolicy proxy = RulePolicy::custom("Proxy");
  EXPECT_EQ(RuleProviderService::rules({"+.a.com", ".b.com", "c.com"}, B::domain, proxy, true),
            (std::vector<RoutingRule>{rule(RuleType::domainSuffix, "a.com", proxy, false),
                                      rule(RuleType::domainSuffix, "b.com", proxy, false),
                                      rule(RuleType::domain, "c.com", proxy, false)}));
  EXPECT_EQ(RuleProviderService::rules({"2001:db8::/32", "10.0.0.0/8"}, B::ipcidr, proxy, true),
            (std::vector<RoutingRule>{rule(RuleType::ipCIDR6, "2001:db8::/32", proxy, true),
                                      rule(RuleType::ipCIDR, "10.0.0.0/8", proxy, true)}));
  auto classical = RuleProviderService::rules({"IP-CIDR,10.0.0.0/8,no-resolve", "DOMAIN,a.com", "NONSENSE"},
                                              B::classical, RulePolicy(RulePolicy::Kind::direct), false);
  EXPECT_EQ(classical, (std::vector<RoutingRule>{rule(RuleType::ipCIDR, "10.0.0.0/8", RulePolicy(RulePolicy::Kind::direct), true),
                                                 rule(RuleType::domain, "a.com", RulePolicy(RulePolicy::Kind::direct), false)}));
  auto rejected = RuleProviderService::rules({"DOMAIN,a.com"}, B::classical, RulePolicy(RulePolicy::Kind::rejectNoDrop), false);
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0].policy, RulePolicy(RulePolicy::Kind::reject));
  // A group named like the keyword stays that group.
  for (const char* group : {"Proxy", "PROXY", "Direct"}) {
    auto toGroup = RuleProviderService::rules({"DOMAIN,a.com", "IP-CIDR,10.0.0.0/8,no-resolve"}, B::classical,
                                              RulePolicy::custom(group), false);
    ASSERT_EQ(toGroup.size(), 2u) << group;
    for (const auto& r : toGroup) EXPECT_EQ(r.policy, RulePolicy::custom(group)) << group;
    EXPECT_TRUE(toGroup[1].noResolve) << group;
  }
}

TEST_F(ProviderTest, RuleProviderKeepsItsCacheWhenARefreshGivesNothing) {
  RuleProviderService service(env());
  ClashRuleProvider list = ruleProvider("R", "http://a/r.txt", ClashRuleProvider::Format::text);
  list.interval = 60;
  session_.answers["http://a/r.txt"] = answer(200, "a.com\r\nb.com\r\n");
  EXPECT_EQ(service.load(list).entries, (std::vector<std::string>{"a.com", "b.com"}));
  struct Case {
    const char* name;
    net::FetchResponse response;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{{"comments only", answer(200, "# nothing\n"), "finding:providerEmpty:R::"},
                                         {"server error", answer(500, ""), "finding:providerHTTPStatus::500:"}}) {
    age(*ProviderCache(dir_).fileURL(Kind::rule, "R"), std::chrono::seconds(61));
    session_.answers["http://a/r.txt"] = c.response;
    auto loaded = service.load(list);
    EXPECT_EQ(loaded.entries, (std::vector<std::string>{"a.com", "b.com"})) << c.name;
    EXPECT_EQ(loaded.status.lastError, c.error) << c.name;
  }
}

TEST_F(ProviderTest, RuleProviderBinaryFormatAndInlinePayloadNeedNoDownload) {
  RuleProviderService service(env());
  ClashRuleProvider ads = ruleProvider("ads", "http://a/ads.srs", ClashRuleProvider::Format::srs);
  auto binary = service.load(ads);
  EXPECT_EQ(binary.status.lastError, "finding:providerBinaryFormat::srs:");
  ASSERT_EQ(binary.diagnostics.size(), 1u);
  EXPECT_EQ(binary.diagnostics[0].path, "rule-providers.ads");
  ClashRuleProvider inlined = ads;
  inlined.format = ClashRuleProvider::Format::text;
  inlined.payload = {"x.com"};
  EXPECT_EQ(service.load(inlined).entries, (std::vector<std::string>{"x.com"}));
  EXPECT_TRUE(session_.requests.empty());
}

TEST_F(ProviderTest, GeoSiteResolvesEachCategoryOnceAndExpandsInPlace) {
  auto geosite = [](std::string value, std::string policy) {
    RoutingRule r;
    r.type = RuleType::geosite;
    r.value = std::move(value);
    r.policy = RulePolicy::custom(std::move(policy));
    return r;
  };
  RoutingRule final;
  final.type = RuleType::final;
  final.policy = RulePolicy(RulePolicy::Kind::direct);
  std::vector<RoutingRule> rules = {geosite("Google", "A"), geosite("geosite:google", "B"), geosite("youtube", "C"),
                                    final};
  EXPECT_EQ(GeoSiteService::categories(rules), (std::vector<std::string>{"google", "youtube"}));
  EXPECT_EQ(GeoSiteService::normalize(" GeoSite:Google@CN "), "google-cn");

  session_.answers["http://g/google.list"] = answer(200, "+.google.com\r\ngoogle.cn\n# comment\n");
  GeoSiteService service(env(), "http://g");
  auto resolved = service.resolve(rules);
  ASSERT_EQ(resolved.statuses.size(), 2u);
  EXPECT_EQ(resolved.statuses[0].name, "geosite:google");
  EXPECT_EQ(resolved.statuses[0].count, 2);
  EXPECT_EQ(resolved.statuses[1].lastError, kRefused);
  ASSERT_EQ(resolved.diagnostics.size(), 1u);
  EXPECT_EQ(resolved.diagnostics[0].stored(), "finding:geositeEmpty:youtube::");
  auto expanded = GeoSiteService::expand(rules, resolved.entries);
  ASSERT_EQ(expanded.size(), 5u);
  EXPECT_EQ(expanded[0].type, RuleType::domainSuffix);
  EXPECT_EQ(expanded[0].value, "google.com");
  EXPECT_EQ(expanded[1].type, RuleType::domain);
  EXPECT_EQ(expanded[1].value, "google.cn");
  EXPECT_EQ(expanded[2].policy, RulePolicy::custom("B"));
  EXPECT_EQ(expanded[4].type, RuleType::final);
  EXPECT_TRUE(GeoSiteService(env(), "http://g").resolve({final}).statuses.empty());
}

}  // namespace
}  // namespace vindle::subscriptions
