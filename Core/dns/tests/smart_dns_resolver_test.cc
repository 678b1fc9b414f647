// The smart resolver over scripted upstreams: failover order, the definitive
// rule for encrypted answers, pushes to the engine, forwarding and tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>

#include "dns/dns_diagnostics.h"
#include "dns/smart_dns_resolver.h"
#include "testing/thread_names.h"

namespace vindle::dns {
namespace {

using Addresses = std::vector<std::string>;

// What one scripted upstream answers: addresses, an error, or silence.
struct Script {
  std::map<std::uint16_t, Result<Addresses>> answers;  // by type; absent: error
  std::optional<Bytes> forwardAnswer;
  bool silent = false;
};

struct Record {
  std::mutex lock;
  std::vector<std::string> asked;   // "server:A:name", "server:forward"
  std::vector<std::string> pushes;  // "put:name:v4:v6", "failed:name", "ech:host:b64"
  void add(std::vector<std::string>& to, std::string s) {
    std::lock_guard g(lock);
    to.push_back(std::move(s));
  }
  std::vector<std::string> get(std::vector<std::string>& from) {
    std::lock_guard g(lock);
    return from;
  }
};

class ScriptedUpstream final : public UpstreamClient {
 public:
  ScriptedUpstream(std::string id, Script script, Record& record) : id_(std::move(id)), s_(std::move(script)), r_(record) {}
  void resolve(const std::string& name, std::uint16_t type, std::function<void(Result<Addresses>)> done) override {
    r_.add(r_.asked, id_ + ":" + (type == kTypeA ? "A" : "AAAA") + ":" + name);
    if (s_.silent) return;
    auto it = s_.answers.find(type);
    done(it != s_.answers.end() ? it->second : Result<Addresses>::failure({"test", 1, "refused"}));
  }
  void lookupECHConfig(const std::string& name, std::function<void(Result<std::optional<Bytes>>)> done) override {
    r_.add(r_.asked, id_ + ":ECH:" + name);
    done(Result<std::optional<Bytes>>::success(std::nullopt));
  }
  void forwardQuery(const Bytes&, std::function<void(std::optional<Bytes>)> done) override {
    r_.add(r_.asked, id_ + ":forward");
    done(s_.forwardAnswer);
  }
  void probe() override {}

 private:
  std::string id_;
  Script s_;
  Record& r_;
};

Result<Addresses> ok(Addresses a) { return Result<Addresses>::success(std::move(a)); }

// Upstreams named "doh1", "plain2", ...: the kind is the name's letters.
struct Harness {
  Record record;
  std::map<std::string, Script> scripts;
  std::unique_ptr<SmartDNSResolver> resolver;

  Harness() {
    SmartDNSSink sink;
    sink.cachePut = [this](const std::string& n, const std::optional<std::string>& v4,
                           const std::optional<std::string>& v6, std::int32_t) {
      record.add(record.pushes, "put:" + n + ":" + v4.value_or("-") + ":" + v6.value_or("-"));
    };
    sink.cachePutFailed = [this](const std::string& n) { record.add(record.pushes, "failed:" + n); };
    sink.echPut = [this](const std::string& h, const std::optional<std::string>& b, std::int32_t) {
      record.add(record.pushes, "ech:" + h + ":" + b.value_or("-"));
    };
    resolver = std::make_unique<SmartDNSResolver>(
        sink, [this](asio::io_context&, std::string_view server) -> std::optional<SmartUpstream> {
          std::string id(server);
          auto it = scripts.find(id);
          if (it == scripts.end()) return std::nullopt;
          UpstreamKind kind = id.rfind("doh", 0) == 0   ? UpstreamKind::doh
                              : id.rfind("dot", 0) == 0 ? UpstreamKind::dot
                              : id.rfind("doq", 0) == 0 ? UpstreamKind::doq
                                                        : UpstreamKind::plain;
          return SmartUpstream{kind, std::make_shared<ScriptedUpstream>(id, it->second, record)};
        });
  }
  void use(std::vector<std::string> servers) { resolver->configure(true, std::nullopt, servers); }
  // The scripted upstreams, used in their order.
  void useScripted(const std::vector<std::pair<std::string, Script>>& upstreams) {
    std::vector<std::string> servers;
    for (const auto& [id, script] : upstreams) {
      scripts[id] = script;
      servers.push_back(id);
    }
    use(servers);
  }
  void settle() {
    for (int i = 0; i < 4; ++i) resolver->drain();
  }
};

TEST(SmartDNSResolver, AddressLookupTable) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, Script>> upstreams;
    std::vector<std::string> asked;
    std::vector<std::string> pushes;
  } rows[] = {
      {"NXDOMAIN over DoH is final: the plain upstream is not asked",
       {{"doh1", {{{kTypeA, ok({})}, {kTypeAAAA, ok({})}}}}, {"plain2", {{{kTypeA, ok({"192.0.2.9"})}}}}},
       {"doh1:A:n.test", "doh1:AAAA:n.test"},
       {"failed:n.test"}},
      {"empty plain answer falls through to DoT",
       {{"plain1", {{{kTypeA, ok({})}, {kTypeAAAA, ok({})}}}},
        {"dot2", {{{kTypeA, ok({"192.0.2.7"})}, {kTypeAAAA, ok({})}}}}},
       {"plain1:A:n.test", "plain1:AAAA:n.test", "dot2:A:n.test", "dot2:AAAA:n.test"},
       {"put:n.test:192.0.2.7:-"}},
      {"an error fails over; only the first address of the family is pushed",
       {{"doq1", {{{kTypeAAAA, ok({})}}}}, {"doh2", {{{kTypeA, ok({"2001:db8::1", "192.0.2.1", "192.0.2.2"})}}}}},
       {"doq1:A:n.test", "doq1:AAAA:n.test", "doh2:A:n.test"},
       {"put:n.test:192.0.2.1:-"}},
      {"both families find addresses",
       {{"doh1", {{{kTypeA, ok({"192.0.2.1"})}, {kTypeAAAA, ok({"2001:db8::2"})}}}}},
       {"doh1:A:n.test", "doh1:AAAA:n.test"},
       {"put:n.test:192.0.2.1:-", "put:n.test:-:2001:db8::2"}},
      {"every upstream fails",
       {{"plain1", {}}, {"dot2", {}}},
       {"plain1:A:n.test", "plain1:AAAA:n.test", "dot2:A:n.test", "dot2:AAAA:n.test"},
       {"failed:n.test"}},
  };
  for (auto& row : rows) {
    Harness h;
    h.useScripted(row.upstreams);
    h.resolver->resolveRealIP("N.test");
    h.settle();
    auto asked = h.record.get(h.record.asked);
    auto pushes = h.record.get(h.record.pushes);
    std::sort(asked.begin(), asked.end());
    std::sort(pushes.begin(), pushes.end());
    auto want = row.asked;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(asked, want) << row.name;
    auto wantPushes = row.pushes;
    std::sort(wantPushes.begin(), wantPushes.end());
    EXPECT_EQ(pushes, wantPushes) << row.name;
  }
}

using vindle::testing::threadsNamed;

TEST(SmartDNSResolver, WorkThreadStartsWithTheFirstWork) {
  {
    Harness h;
    // Made, and its answer cache asked: nothing posted, no thread.
    h.settle();
    EXPECT_EQ(threadsNamed("smartdns"), 0);
    h.scripts["doh1"] = Script{.answers = {{kTypeA, ok({"192.0.2.1"})}}};
    h.use({"doh1"});
    h.resolver->resolveRealIP("first.test");
    h.settle();
    EXPECT_EQ(threadsNamed("smartdns"), 1);
    auto asked = h.record.get(h.record.asked);
    EXPECT_NE(std::find(asked.begin(), asked.end(), "doh1:A:first.test"), asked.end());
  }
  // One that never worked ends without a thread to join.
  Harness unused;
}

TEST(SmartDNSResolver, RepeatedRequestsShareOneChain) {
  Harness h;
  h.scripts["doh1"] = Script{.silent = true};
  h.use({"doh1"});
  for (int i = 0; i < 1000; ++i) h.resolver->resolveRealIP("same.test");
  h.settle();
  EXPECT_EQ(h.record.get(h.record.asked).size(), 2u) << "one A and one AAAA";
}

TEST(SmartDNSResolver, AnsweredNamesAreRepushedWithoutAsking) {
  Harness h;
  h.scripts["doh1"] = {{{kTypeA, ok({"192.0.2.1"})}, {kTypeAAAA, ok({})}}};
  h.scripts["doh2"] = {{{kTypeA, ok({})}, {kTypeAAAA, ok({})}}};
  h.use({"doh1"});
  h.resolver->resolveRealIP("r.test");
  h.settle();
  h.resolver->resolveRealIP("r.test");
  h.settle();
  EXPECT_EQ(h.record.get(h.record.asked).size(), 2u) << "the second request asks nobody";
  EXPECT_EQ(h.record.get(h.record.pushes), (std::vector<std::string>{"put:r.test:192.0.2.1:-", "put:r.test:192.0.2.1:-"}));
  h.use({"doh2"});  // a new configuration forgets what the old one answered
  h.resolver->resolveRealIP("r.test");
  h.settle();
  h.resolver->resolveRealIP("r.test");
  h.settle();
  EXPECT_EQ(h.record.get(h.record.asked).size(), 4u);
  auto pushes = h.record.get(h.record.pushes);
  EXPECT_EQ(std::vector<std::string>(pushes.end() - 2, pushes.end()),
            (std::vector<std::string>{"failed:r.test", "failed:r.test"}));
}

TEST(SmartDNSResolver, ConfigurationTable) {
  Harness h;
  h.scripts["doh1"] = {};
  h.scripts["plain1"] = {};
  h.scripts["dot1"] = {};
  h.resolver->configure(false, std::vector<std::string>{"doh1"}, {});
  EXPECT_TRUE(h.resolver->isEnabled()) << "a paired list turns the resolver on";
  h.resolver->configure(true, std::nullopt, {"plain1", "8.8.8.8:53", "dot1"});
  EXPECT_EQ(h.resolver->upstreamKinds(), (std::vector<UpstreamKind>{UpstreamKind::plain, UpstreamKind::dot}));
  EXPECT_TRUE(h.resolver->isEnabled());
  EXPECT_FALSE(h.resolver->problem());
  h.resolver->configure(false, std::nullopt, {"doh1"});
  EXPECT_FALSE(h.resolver->isEnabled());
  EXPECT_FALSE(h.resolver->problem());
}

// Chosen, but nothing usable: the resolver stays on so that no name goes to
// the clear-text system resolver, says why, and every lookup fails at once.
TEST(SmartDNSResolver, NoUsableUpstreamFailsClosed) {
  Harness h;
  struct Row {
    const char* name;
    bool setting;
    std::optional<std::vector<std::string>> paired;
    std::vector<std::string> active;
    std::string problem;
  } rows[] = {
      {"unreadable server", true, std::nullopt, {"bogus"},
       "no usable upstream (bogus: not a DoH, DoT, DoQ or plain DNS server)"},
      {"unreadable trust store", true, std::nullopt, {"tls://192.0.2.1"},
       "no usable upstream (tls://192.0.2.1: cannot load trusted certificates: "},
      {"paired list of nothing usable", false, std::vector<std::string>{"https://"}, {"doh1"},
       "no usable upstream (https://: not an https URL with a host)"},
      {"nothing listed", true, std::nullopt, {}, "no usable upstream"},
  };
  SmartUpstreamOptions options;
  options.upstream.caFile = "/nonexistent/ca.pem";
  h.resolver->setUpstreamOptions(options);
  h.scripts["doh1"] = {{{kTypeA, ok({"192.0.2.1"})}}};
  int n = 0;
  for (const auto& row : rows) {
    h.resolver->configure(row.setting, row.paired, row.active);
    EXPECT_TRUE(h.resolver->isEnabled()) << row.name;
    ASSERT_TRUE(h.resolver->problem()) << row.name;
    EXPECT_EQ(h.resolver->problem()->rfind(row.problem, 0), 0u) << row.name << ": " << *h.resolver->problem();
    std::string name = "n" + std::to_string(++n) + ".test";
    h.resolver->resolveRealIP(name);
    h.settle();
    auto pushes = h.record.get(h.record.pushes);
    EXPECT_EQ(pushes.back(), "failed:" + name) << row.name;
  }
  EXPECT_TRUE(h.record.get(h.record.asked).empty());
  h.resolver->configure(true, std::nullopt, {"doh1"});
  EXPECT_FALSE(h.resolver->problem()) << "a usable upstream clears the problem";
}

TEST(SmartDNSResolver, PolicyUpstreamsServeTheirNamesEvenWhenOff) {
  Harness h;
  h.scripts["dot9"] = {{{kTypeA, ok({"192.0.2.99"})}, {kTypeAAAA, ok({})}}};
  h.resolver->configure(false, std::nullopt, {});
  h.resolver->setNameserverPolicy({{"+.corp.test", {"dot9", "bogus"}}, {"x.test", {"bogus"}}});
  EXPECT_TRUE(h.resolver->hasNameserverPolicy("a.corp.test"));
  EXPECT_FALSE(h.resolver->hasNameserverPolicy("x.test")) << "no valid server: pattern dropped";
  h.resolver->resolveRealIP("a.corp.test");
  h.resolver->resolveRealIP("other.test");
  h.settle();
  EXPECT_EQ(h.record.get(h.record.pushes), std::vector<std::string>{"put:a.corp.test:192.0.2.99:-"});
}

TEST(SmartDNSResolver, ForwardingTable) {
  Bytes servfail{0, 1, 0x81, 0x82, 0, 0, 0, 0, 0, 0, 0, 0};
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, Script>> upstreams;
    std::optional<Bytes> answer;
    std::vector<std::string> asked;
  } rows[] = {
      {"plain skipped, DoH answers",
       {{"plain1", Script{.forwardAnswer = Bytes{1}}}, {"doh2", Script{.forwardAnswer = Bytes{7, 7}}}},
       Bytes{7, 7},
       {"doh2:forward"}},
      {"only plain: nothing sent", {{"plain1", Script{.forwardAnswer = Bytes{1}}}}, std::nullopt, {}},
      {"SERVFAIL is an answer", {{"dot1", Script{.forwardAnswer = servfail}}, {"doh2", {}}}, servfail, {"dot1:forward"}},
      {"empty answer continues", {{"doq1", Script{.forwardAnswer = Bytes{}}}, {"doh2", Script{.forwardAnswer = Bytes{5}}}},
       Bytes{5}, {"doq1:forward", "doh2:forward"}},
  };
  for (auto& row : rows) {
    Harness h;
    h.useScripted(row.upstreams);
    std::promise<std::optional<Bytes>> got;
    h.resolver->forwardQuery(Bytes(12, 0), [&](std::optional<Bytes> a) { got.set_value(std::move(a)); });
    EXPECT_EQ(got.get_future().get(), row.answer) << row.name;
    EXPECT_EQ(h.record.get(h.record.asked), row.asked) << row.name;
  }
}

TEST(SmartDNSResolver, EchIgnoresLiteralsAndEndsWithOneEmptyPush) {
  Harness h;
  h.scripts["doh1"] = {};
  h.scripts["plain2"] = {};
  h.use({"doh1", "plain2"});
  h.resolver->fetchECHConfig("192.0.2.1");
  h.resolver->fetchECHConfig("2001:db8::1");
  h.resolver->fetchECHConfig("Svc.test");
  h.settle();
  EXPECT_EQ(h.record.get(h.record.asked), (std::vector<std::string>{"doh1:ECH:svc.test", "plain2:ECH:svc.test"}));
  EXPECT_EQ(h.record.get(h.record.pushes), std::vector<std::string>{"ech:svc.test:-"});
}

TEST(SmartDNSResolver, TestServerOutcomes) {
  Harness h;
  h.scripts["doq1"] = Script{.silent = true};
  h.scripts["doh1"] = {{{kTypeA, ok({})}}};
  auto run = [&](const std::string& server, double timeout) {
    std::promise<DNSTestOutcome> got;
    h.resolver->testServer(server, "example.com", [&](DNSTestOutcome o) { got.set_value(o); }, timeout);
    return got.get_future().get();
  };
  auto invalid = run("ftp://x", 6);
  EXPECT_EQ(invalid.error, (DNSTestError{DNSTestError::Kind::invalidServer, {}}));
  EXPECT_EQ(invalid.transport, "\xE2\x80\x94");
  EXPECT_EQ(invalid.latencyMs, 0);
  auto silent = run("doq1", 0.2);
  EXPECT_EQ(silent.error, (DNSTestError{DNSTestError::Kind::timedOut, {}}));
  EXPECT_EQ(silent.latencyMs, 200);
  EXPECT_EQ(silent.transport, "DoQ");
  h.scripts["doq2"] = {{{kTypeA, Result<Addresses>::failure({"DoQClient", -1, "DoQ timeout"})}}};
  auto clientGaveUp = run("doq2", 0.3);
  EXPECT_EQ(clientGaveUp.error, (DNSTestError{DNSTestError::Kind::timedOut, {}})) << "the test's own deadline decides";
  EXPECT_EQ(clientGaveUp.latencyMs, 300);
  auto empty = run("doh1", 5);
  EXPECT_EQ(empty.error, (DNSTestError{DNSTestError::Kind::noRecords, {}}));
  EXPECT_FALSE(empty.success);
  h.scripts["doh2"] = {{{kTypeA, Result<Addresses>::failure({"DoHClient", 502, "HTTP 502"})}}};
  EXPECT_EQ(run("doh2", 5).error, (DNSTestError{DNSTestError::Kind::failed, "HTTP 502"})) << "the client's own text";
  auto unreadableStamp = DNSDiagnostics::testResolver(*h.resolver, "sdns://%%%", "example.com", 5);
  EXPECT_EQ(unreadableStamp.error, (DNSTestError{DNSTestError::Kind::unrecognisedAddress, {}}));
}

}  // namespace
}  // namespace vindle::dns
