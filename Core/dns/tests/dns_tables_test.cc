// Tables for the pure DNS services: nameserver policy, the DNS cache, DNS
// stamps, the fake-IP pool, the domain trie and ad-block verdicts, presets.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "dns/dns_cache.h"
#include "dns/dns_presets.h"
#include "dns/dns_stamp.h"
#include "dns/domain_trie.h"
#include "dns/fakeip_pool.h"
#include "dns/host_resolver.h"
#include "dns/nameserver_policy.h"
#include "storage/settings_store.h"
#include "support/base64.h"
#include "testing/child_process.h"
#include "testing/fake_clock.h"
#include "testing/file_size_cap.h"
#include "testing/test_directory.h"

namespace vindle::dns {
namespace {

using Servers = std::vector<std::string>;

// ---- Nameserver policy ---------------------------------------------------------

TEST(NameserverPolicy, NormalisationTable) {
  struct Row {
    const char* name;
    PolicyEntries input;
    PolicyMap expect;
  } rows[] = {
      {"comma list, spaces, empty server",
       {{"B.C , +.X.Y", {" 1.1.1.1 ", ""}}},
       {{"b.c", {"1.1.1.1"}}, {"+.x.y", {"1.1.1.1"}}}},
      {"all servers blank", {{"a.b", {" ", "\t"}}}, {}},
      {"parts with a colon dropped", {{"geosite:cn,a.b,rule-set:x", {"8.8.8.8"}}}, {{"a.b", {"8.8.8.8"}}}},
      {"empty pieces dropped", {{",a,,b,", {"9.9.9.9"}}}, {{"a", {"9.9.9.9"}}, {"b", {"9.9.9.9"}}}},
      {"later entry in document order wins",
       {{"A.B", {"1.1.1.1"}}, {"a.b", {"2.2.2.2"}}},
       {{"a.b", {"2.2.2.2"}}}},
      {"line breaks are not trimmed", {{"x", {"\n1.1.1.1"}}}, {{"x", {"\n1.1.1.1"}}}},
  };
  for (const auto& row : rows) EXPECT_EQ(NameserverPolicy::normalized(row.input), row.expect) << row.name;
}

TEST(NameserverPolicy, MatchTable) {
  PolicyMap wildcardAndPlus{{"*.b.c", {"w"}}, {"+.b.c", {"p"}}};
  struct Row {
    const char* name;
    PolicyMap policy;
    const char* domain;
    std::optional<std::string> key;
  } rows[] = {
      {"plain key governs itself only", {{"b.c", {"s"}}}, "A.B.C.", std::nullopt},
      {"plus key, capitals and final dot", {{"+.b.c", {"s"}}}, "A.B.C.", "+.b.c"},
      {"wildcard beats plus for a child", wildcardAndPlus, "a.b.c", "*.b.c"},
      {"plus covers the name itself", wildcardAndPlus, "b.c", "+.b.c"},
      {"plus covers grandchildren", wildcardAndPlus, "x.a.b.c", "+.b.c"},
      {"plus before dot", {{"+.b.c", {"p"}}, {".b.c", {"d"}}}, "a.b.c", "+.b.c"},
      {"dot key not the name itself", {{".b.c", {"d"}}}, "b.c", std::nullopt},
      {"dot key for a subdomain", {{".b.c", {"d"}}}, "z.b.c", ".b.c"},
      {"single label tried as +.x", {{"+.x", {"s"}}}, "x", "+.x"},
      {"single label not as *.x", {{"*.x", {"s"}}}, "x", std::nullopt},
      {"only a dot", {{"+.", {"s"}}, {"", {"s"}}}, ".", std::nullopt},
      {"longest suffix first", {{"+.c", {"1"}}, {"+.b.c", {"2"}}}, "a.b.c", "+.b.c"},
  };
  for (const auto& row : rows) {
    auto m = NameserverPolicy::match(row.domain, row.policy);
    EXPECT_EQ(m ? std::optional(m->key) : std::nullopt, row.key) << row.name;
  }
}

// ---- DNS cache -------------------------------------------------------------------

TEST(DNSCache, ExpiryCaseAndEvictionTable) {
  testing::FakeClock clock;
  DNSCache cache(clock);
  cache.store("Host.X", {"192.0.2.1"}, 10);
  EXPECT_EQ(cache.lookup("host.x"), Servers{"192.0.2.1"}) << "case ignored";
  clock.advance(std::chrono::seconds(10));
  EXPECT_TRUE(cache.lookup("host.x")) << "live at the instant of expiry";
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(cache.lookup("host.x")) << "dropped after expiry";

  DNSCache lru(clock);
  for (int i = 0; i < 1025; ++i) lru.store("n" + std::to_string(i), {"192.0.2.1"}, 600);
  EXPECT_FALSE(lru.lookup("n0")) << "first stored evicted";
  EXPECT_TRUE(lru.lookup("n1"));
  lru.store("n1", {"192.0.2.2"}, 600);  // a refresh keeps its place in line
  lru.store("extra", {"192.0.2.3"}, 600);
  EXPECT_FALSE(lru.lookup("n1")) << "eviction by first entry, not last use";
}

TEST(DNSCache, EvictingAnOldOccurrenceKeepsTheFreshEntry) {
  testing::FakeClock clock;
  DNSCache cache(clock);
  cache.store("re.x", {"192.0.2.1"}, 1);
  clock.advance(std::chrono::seconds(2));
  EXPECT_FALSE(cache.lookup("re.x"));   // dropped from the cache, still first in line
  cache.store("re.x", {"192.0.2.9"}, 600);  // enters again, a second time in line
  for (int i = 0; i < 1023; ++i) cache.store("f" + std::to_string(i), {"192.0.2.1"}, 600);
  // That pushed out the first, stale occurrence of re.x.
  EXPECT_EQ(cache.lookup("re.x"), Servers{"192.0.2.9"});
  EXPECT_EQ(cache.cachedEndpoint("RE.X", 443).first, "192.0.2.9");
}

TEST(DNSCache, EndpointFallsBackToTheHostText) {
  testing::FakeClock clock;
  DNSCache cache(clock);
  cache.store("empty.x", {}, 600);
  EXPECT_EQ(cache.cachedEndpoint("Empty.X", 80).first, "Empty.X");
  cache.removeAll();
  EXPECT_FALSE(cache.lookup("empty.x"));
}

// ---- DNS stamps --------------------------------------------------------------------

std::string lp(const std::string& s) { return std::string(1, static_cast<char>(s.size())) + s; }

// A stamp of `protocol` with the given address, host name and path fields;
// `hashes` is the raw hash-set field.
std::string stamp(int protocol, const std::string& address, const std::string& hashes = std::string(1, '\0'),
                  std::optional<std::string> host = std::string(), std::optional<std::string> path = std::nullopt) {
  std::string p(1, static_cast<char>(protocol));
  p += std::string(8, '\0');
  p += lp(address);
  if (protocol != 0) {
    p += hashes;
    if (host) p += lp(*host);
    if (path) p += lp(*path);
  }
  return "sdns://" + base64Encode(p, Base64Alphabet::url, false);
}

TEST(DNSStamp, PublishedVectors) {
  auto plain = DNSStamp::decode("sdns://AAEAAAAAAAAACTEyNy4wLjAuMQ");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->serverString, "127.0.0.1");
  EXPECT_EQ(plain->transport, DNSStamp::Transport::plain);
  auto quad9 = DNSStamp::decode(
      "sdns://AgMAAAAAAAAABzkuOS45LjkgKhX11qy258CQGt5Ou8dDsszUiQMrRuFkLwaTaDABJYoSZG5zOS5xdWFkOS5uZXQ6NDQzCi9kbnMtcXVlcnk");
  ASSERT_TRUE(quad9);
  EXPECT_EQ(quad9->serverString, "https://9.9.9.9/dns-query#sni=dns9.quad9.net");
  EXPECT_EQ(quad9->transport, DNSStamp::Transport::doh);
  // DNSCrypt (protocol 1), the published Quad9 DNSCrypt stamp.
  EXPECT_FALSE(DNSStamp::decode("sdns://AQMAAAAAAAAADDkuOS45Ljk6ODQ0MyBnyEe4yHWM0SAkVUO-dWdG3zTfHYTAC4xHA2jfgh2GPhkyLmRuc2NyeXB0LWNlcnQucXVhZDkubmV0"));
}

TEST(DNSStamp, GeneratedCasesTable) {
  struct Row {
    const char* name;
    std::string text;
    std::optional<std::string> expect;
  } rows[] = {
      {"capital prefix and blanks around", "  \n" + [] {
         std::string s = stamp(0, "9.9.9.9:53");
         return "SDNS://" + s.substr(7);
       }() + "\n ", "9.9.9.9"},
      {"plain with bracketed IPv6 and port", stamp(0, "[2620:fe::fe]:53"), "2620:fe::fe"},
      {"plain with empty address", stamp(0, ""), std::nullopt},
      {"plain with empty brackets", stamp(0, "[]:53"), std::nullopt},
      {"DoH pinned", stamp(2, "1.1.1.1", std::string(1, '\0'), "h.example", "/dns-query"),
       "https://1.1.1.1/dns-query#sni=h.example"},
      {"DoH pinned with port 8443", stamp(2, "1.1.1.1:8443", std::string(1, '\0'), "h.example", "/dns-query"),
       "https://1.1.1.1:8443/dns-query#sni=h.example"},
      {"DoH pinned with port 443", stamp(2, "1.1.1.1:443", std::string(1, '\0'), "h.example", "/dns-query"),
       "https://1.1.1.1/dns-query#sni=h.example"},
      {"DoH address equal to host name", stamp(2, "h.example", std::string(1, '\0'), "h.example", "/q"),
       "https://h.example/q"},
      {"DoH address is a host name", stamp(2, "other.example", std::string(1, '\0'), "h.example", "/q"),
       "https://h.example/q"},
      {"DoH empty host name", stamp(2, "1.1.1.1", std::string(1, '\0'), "", "/q"), "https://1.1.1.1/q"},
      {"DoH no path field", stamp(2, "1.1.1.1", std::string(1, '\0'), "h.example"),
       "https://1.1.1.1/dns-query#sni=h.example"},
      {"DoH path without slash", stamp(2, "1.1.1.1", std::string(1, '\0'), "", "q"), "https://1.1.1.1/q"},
      {"DoH IPv6 address", stamp(2, "[2606:4700::1111]", std::string(1, '\0'), "h.example", "/dns-query"),
       "https://[2606:4700::1111]/dns-query#sni=h.example"},
      {"DoH two hashes", stamp(2, "1.1.1.1", std::string("\x81") + "a" + std::string("\x01") + "b", "h.example", "/q"),
       "https://1.1.1.1/q#sni=h.example"},
      {"DoT", stamp(3, "1.1.1.1", std::string(1, '\0'), "dot.example"), "tls://dot.example"},
      {"DoT without host name", stamp(3, "1.1.1.1:853", std::string(1, '\0'), ""), "tls://1.1.1.1:853"},
      {"DoQ", stamp(4, "1.1.1.1", std::string(1, '\0'), "doq.example"), "quic://doq.example"},
      {"DNSCrypt", stamp(1, "1.1.1.1"), std::nullopt},
      {"protocol 5", stamp(5, "1.1.1.1"), std::nullopt},
      {"line break inside", "sdns://AAEAAAAAAAAAC\nTEyNy4wLjAuMQ", std::nullopt},
      {"not base64", "sdns://!!!!", std::nullopt},
      {"empty payload", "sdns://", std::nullopt},
  };
  for (const auto& row : rows) {
    auto d = DNSStamp::decode(row.text);
    EXPECT_EQ(d ? std::optional(d->serverString) : std::nullopt, row.expect) << row.name;
  }
  EXPECT_EQ(DNSStamp::serverString(" https://1.1.1.1/dns-query "), "https://1.1.1.1/dns-query");
  EXPECT_EQ(DNSStamp::serverString("  "), std::nullopt);
  EXPECT_EQ(DNSStamp::serverString("sdns://!!"), std::nullopt);
}

// ---- Fake-IP pool ----------------------------------------------------------------

TEST(FakeIPPool, AssignmentWrapAndReverseTable) {
  FakeIPPool pool;
  EXPECT_EQ(pool.assignIPv4("first.test"), "198.18.1.1");
  EXPECT_EQ(pool.assignIPv6("first.test"), "fd00:198:18::1");
  EXPECT_EQ(pool.assignIPv4("first.test"), "198.18.1.1") << "same name, same address";
  for (int i = 1; i < 4096; ++i) pool.assignIPv4("n" + std::to_string(i) + ".test");
  for (int i = 1; i < 4096; ++i) pool.assignIPv6("n" + std::to_string(i) + ".test");
  struct Row {
    const char* address;
    std::optional<std::string> domain;
  } rows[] = {
      {"198.18.1.1", "first.test"},
      {"198.18.17.0", "n4095.test"},  // slot 4095
      {"198.18.17.1", std::nullopt},
      {"10.0.0.1", std::nullopt},
      {"198.18.1.256", std::nullopt},
      {"198.18.0.257", std::nullopt},  // would fold onto 198.18.1.1 if octets ran over
      {"fd00:198:18::1000", "n4095.test"},
      {"fd00:198:18::1001", std::nullopt},
      {"fd00:198:18::0", std::nullopt},
      {"2001:db8::5", std::nullopt},  // another prefix, same last group as a slot
      {"fd00:198:18:1::5", std::nullopt},
      {"::5", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(pool.domainForIP(row.address), row.domain) << row.address;
  // The next new name takes slot 0 from the first one.
  EXPECT_EQ(pool.assignIPv4("wrap.test"), "198.18.1.1");
  EXPECT_EQ(pool.domainForIP("198.18.1.1"), "wrap.test");
  EXPECT_EQ(pool.assignIPv4("first.test"), "198.18.1.2") << "the old name gets a new slot";
  pool.reset();
  EXPECT_FALSE(pool.domainForIP("198.18.1.1"));
  EXPECT_EQ(pool.assignIPv4("again.test"), "198.18.1.1");
  EXPECT_EQ(FakeIPPool::ipv4Address(254), "198.18.1.255");
  EXPECT_EQ(FakeIPPool::ipv6Address(9), "fd00:198:18::a");
}

// A name asked for again counts as new: a full pool takes the address of the
// name asked for least recently, not of the first one assigned.
TEST(FakeIPPool, NameAskedAgainOutlivesOlderOnes) {
  FakeIPPool pool;
  pool.assignIPv4("kept.test");
  for (int i = 1; i < 4096; ++i) pool.assignIPv4("n" + std::to_string(i) + ".test");
  EXPECT_EQ(pool.assignIPv4("kept.test"), "198.18.1.1");
  EXPECT_EQ(pool.assignIPv4("new.test"), "198.18.1.2") << "n1, the oldest now, gives its address up";
  EXPECT_EQ(pool.domainForIP("198.18.1.1"), "kept.test");
  EXPECT_EQ(pool.domainForIP("198.18.1.2"), "new.test");
}

// ---- Domain trie and ad-block verdicts ---------------------------------------------

TEST(DomainSuffixTrie, InsertAndMatchTable) {
  DomainSuffixTrie trie;
  EXPECT_EQ(trie.count(), 0);
  EXPECT_FALSE(trie.matches(""));
  for (const char* nothing : {"", ".", "..."}) trie.insert(nothing);
  EXPECT_EQ(trie.count(), 0);
  trie.insert("..B.C..");
  EXPECT_TRUE(trie.containsExactly("b.c"));
  trie.insert("b.c");
  EXPECT_EQ(trie.count(), 1);
  struct Row {
    const char* host;
    bool matches;
  } rows[] = {{"b.c", true}, {"a.b.c", true}, {"x.a.b.c", true}, {"A.B.C", true}, {"a..b.c", true},
              {"c", false},  {"xb.c", false}, {"b.cx", false},   {"", false}};
  for (const auto& row : rows) EXPECT_EQ(trie.matches(row.host), row.matches) << row.host;
  DomainSuffixTrie top;
  top.insert("c");
  EXPECT_TRUE(top.matches("anything.c"));
  EXPECT_FALSE(top.containsExactly("a.c"));
}

TEST(AdBlockRuleSet, AllowListTable) {
  auto counted = AdBlockRuleSet::make({" b.c\n", "B.C", ""}, {}, "seed", std::nullopt);
  EXPECT_EQ(counted.domainCount(), 1);
  struct Row {
    const char* name;
    std::vector<std::string> blocked, allowed;
    const char* query;
    bool blockedVerdict;
  } rows[] = {
      {"allowed parent over blocked child", {"a.b.c"}, {"b.c"}, "a.b.c", false},
      {"allowed parent over deeper child", {"a.b.c"}, {"b.c"}, "z.a.b.c", false},
      {"allowed child of blocked parent", {"b.c"}, {"a.b.c"}, "a.b.c", false},
      {"allowed child's subdomain", {"b.c"}, {"a.b.c"}, "z.a.b.c", false},
      {"blocked parent stays", {"b.c"}, {"a.b.c"}, "b.c", true},
      {"sibling stays blocked", {"b.c"}, {"a.b.c"}, "y.b.c", true},
      {"allow b.c does not allow xb.c", {"xb.c", "b.c"}, {"b.c"}, "xb.c", true},
      {"capitals", {"b.c"}, {}, "A.B.C", true},
      {"allow entry in capitals", {"b.c"}, {"B.C"}, "b.c", false},
  };
  for (const auto& row : rows) {
    auto set = AdBlockRuleSet::make(row.blocked, row.allowed, "", std::nullopt);
    EXPECT_EQ(set.isBlocked(row.query), row.blockedVerdict) << row.name;
  }
}

// ---- Presets -----------------------------------------------------------------------

class DNSPresetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = vindle::testing::testDirectory("dns-presets");
    std::filesystem::create_directories(dir_);
    store_ = std::make_unique<storage::AppGroupStore>("group.test", dir_, dir_ / "suite.plist");
  }
  void TearDown() override {
    store_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  std::unique_ptr<storage::AppGroupStore> store_;
};

TEST_F(DNSPresetsTest, AServerListStoredWithoutAProviderStaysTheChoice) {
  ASSERT_TRUE(store_->setSmartDNSServers({"192.0.2.53"}));
  DNSPresetManager m(*store_);
  EXPECT_EQ(m.selectedPreset(), std::nullopt);
  EXPECT_EQ(m.activeServers(), Servers{"192.0.2.53"});
  ASSERT_TRUE(m.selectPreset("google"));
  EXPECT_EQ(m.activeServers(), (Servers{"https://8.8.8.8/dns-query", "8.8.4.4"}));
}

TEST_F(DNSPresetsTest, SelectionTable) {
  DNSPresetManager m(*store_);
  EXPECT_EQ(m.selectedPreset(), DNSPreset::cloudflare());
  EXPECT_EQ(m.activeServers(), (Servers{"https://1.1.1.1/dns-query", "1.0.0.1"}));
  ASSERT_TRUE(m.selectPreset("google"));
  ASSERT_TRUE(store_->setSmartDNSEnabled(false));
  EXPECT_TRUE(m.activeServers().empty());
  EXPECT_EQ(m.selectedServers(), (Servers{"https://8.8.8.8/dns-query", "8.8.4.4"}));
  ASSERT_TRUE(store_->setSmartDNSEnabled(true));
  ASSERT_TRUE(m.selectPreset("Google"));  // letter case counts: custom, list kept
  EXPECT_EQ(store_->smartDNSProvider(), "custom");
  EXPECT_EQ(m.activeServers(), (Servers{"https://8.8.8.8/dns-query", "8.8.4.4"}));
  ASSERT_TRUE(store_->setSmartDNSServers({}));
  EXPECT_EQ(m.activeServers(), DNSPreset::cloudflare().servers) << "custom with an empty list";
  ASSERT_TRUE(m.setCustomServers({"bogus", "8.8.8.8", "8.8.8.8"}));
  EXPECT_EQ(store_->smartDNSServers(), (Servers{"8.8.8.8", "8.8.8.8"}));
  EXPECT_EQ(store_->smartDNSProvider(), "custom");
  ASSERT_TRUE(m.setCustomServers({}));
  EXPECT_EQ(store_->smartDNSProvider(), "cloudflare");
  EXPECT_EQ(store_->smartDNSServers(), DNSPreset::cloudflare().servers);
  EXPECT_FALSE(m.isAdBlockingDNSActive());
  ASSERT_TRUE(m.selectPreset("adguard"));
  EXPECT_TRUE(m.isAdBlockingDNSActive());
  ASSERT_TRUE(store_->setAdblockEnabled(false));
  EXPECT_FALSE(m.isAdBlockingDNSActive());
}

// The provider and its servers change in one write: a settings file that
// takes the provider's few bytes but not the longer server list keeps the
// earlier choice whole instead of the new provider with the old servers.
TEST_F(DNSPresetsTest, ARefusedChoiceKeepsTheEarlierOneWhole) {
  const Servers google = {"https://8.8.8.8/dns-query", "8.8.4.4"};
  struct Row {
    const char* name;
    std::function<bool(DNSPresetManager&)> choose;
  } rows[] = {
      {"custom servers", [](DNSPresetManager& m) {
         return m.setCustomServers({"https://dns.one.example/dns-query", "tls://dns.two.example", "192.0.2.53"});
       }},
      {"another preset", [](DNSPresetManager& m) { return m.selectPreset("adguard"); }},
      {"nothing fits the file", [](DNSPresetManager& m) { return m.setCustomServers({"192.0.2.1"}); }},
  };
  for (const auto& row : rows) {
    DNSPresetManager m(*store_);
    ASSERT_TRUE(m.selectPreset("google"));
    const auto size = std::filesystem::file_size(dir_ / "suite.plist");
    bool chosen = true;
    {
      vindle::testing::FileSizeCap cap(row.name == std::string("nothing fits the file") ? 8 : size + 4);
      chosen = row.choose(m);
    }
    EXPECT_FALSE(chosen) << row.name;
    EXPECT_EQ(store_->smartDNSProvider(), "google") << row.name;
    EXPECT_EQ(store_->smartDNSServers(), google) << row.name;
    EXPECT_EQ(m.selectedPreset(), DNSPreset::all()[1]) << row.name;
  }
}

TEST(DNSPresets, NormalizedServerTable) {
  struct Row {
    const char* text;
    std::optional<std::string> expect;
  } rows[] = {
      {"  https://1.1.1.1/dns-query \n", "https://1.1.1.1/dns-query"},
      {"TLS://dns.example", "TLS://dns.example"},
      {"tls://", std::nullopt}, {"dot://", std::nullopt}, {"quic://", std::nullopt}, {"doq://", std::nullopt},
      {"8.8.8.8", "8.8.8.8"}, {"2001:db8::1", "2001:db8::1"},
      {"8.8.8.8:53", std::nullopt}, {"[2001:db8::1]", std::nullopt}, {"dns.example", std::nullopt},
      {"sdns://AAEAAAAAAAAACTEyNy4wLjAuMQ", std::nullopt},
      {"h3://1.1.1.1/dns-query", "h3://1.1.1.1/dns-query"},
      {"", std::nullopt}, {"   ", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(DNSPresetManager::normalizedServer(row.text), row.expect) << row.text;
  EXPECT_EQ(detectDNSScheme(" DoQ://x"), DNSScheme::doq);
  EXPECT_EQ(dnsSchemeNamed("doh"), std::nullopt);
}

TEST(HostResolver, LiteralsAndPreference) {
  EXPECT_EQ(HostResolver::resolveToIPLiteralSync(""), std::nullopt);
  EXPECT_EQ(HostResolver::resolveToIPLiteralSync("1.1.1.1"), "1.1.1.1");
  EXPECT_EQ(HostResolver::resolveToIPLiteralSync("2001:db8::1"), "2001:db8::1");
  for (const char* not_literal : {"[2001:db8::1]", "192.0.2.1:53", "fe80::1%lo", " 1.1.1.1"})
    EXPECT_FALSE(HostResolver::isIPLiteral(not_literal)) << not_literal;
  EXPECT_EQ(HostResolver::resolveToIPLiteral("1.1.1.1").get(), "1.1.1.1");
}

// The system lookup with a hosts file of our own, bind-mounted over
// /etc/hosts in a mount namespace of a child process (root; skipped
// otherwise). The machine's own /etc/hosts is never touched.
TEST(HostResolver, PrefersIPv4FromAHostsFileListingIPv6First) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  auto hosts = std::filesystem::temp_directory_path() / ("vindle-hosts-" + std::to_string(::getpid()));
  std::ofstream(hosts) << "2001:db8::7 dual.vindle-test\n192.0.2.7 dual.vindle-test\n"
                          "2001:db8::8 v6only.vindle-test\n";
  auto child = vindle::testing::runInChild([&](int report) {
    std::string out = "setup failed";
    if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0) {
      out = HostResolver::resolveToIPLiteralSync("dual.vindle-test").value_or("-") + " " +
            HostResolver::resolveBlocking("v6only.vindle-test").value_or("-") + " " +
            HostResolver::resolveBlocking("missing.vindle-test.invalid").value_or("-");
    }
    (void)!::write(report, out.data(), out.size());
  });
  std::filesystem::remove(hosts);
  const std::string& got = child.said;
  ASSERT_FALSE(got.empty());
  if (got == "setup failed") GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(got, "192.0.2.7 2001:db8::8 -");
}

}  // namespace
}  // namespace vindle::dns
