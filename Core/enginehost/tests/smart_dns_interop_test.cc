// The engine host's smart DNS against real resolvers on loopback: dnsmasq A
// as the plain upstream, dnsdist serving DoH (test CA, name doh.test) in front
// of dnsmasq B. Lookups and forwarded queries go through the bridge as the
// engine's callbacks would send them; the fake engine records what comes back.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "dns/dns_presets.h"
#include "dns/dns_wireformat.h"
#include "dns/doh_client.h"
#include "dns/fakeip_dns_server.h"
#include "dns/plain_dns_client.h"
#include "dns/tests/dns_peers.h"
#include "enginehost/native_core_bridge.h"
#include "enginehost/smart_dns_service.h"
#include "enginehost/tests/fake_engine.h"
#include "storage/settings_store.h"

namespace vindle::enginehost {
namespace {

using namespace vindle::dns::testing;
using dns::Bytes;

struct Resolvers {
  TempDir dir;
  int plainPort = 0, backPort = 0, dohPort = 0;
  std::vector<Child> children;
  std::string why;

  static std::vector<std::string> dnsmasq(int port, const std::string& log) {
    return {"dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts", "--bind-interfaces",
            "--listen-address=127.0.0.1", "--port=" + std::to_string(port), "--user=root", "--pid-file=",
            "--host-record=a.test,192.0.2.10,2001:db8::10", "--host-record=many.test,192.0.2.11,2001:db8::11",
            "--host-record=fwd.test,192.0.2.12", "--txt-record=txt.test,via-doh", "--address=/nx.test/",
            "--dns-rr=ech.test,65,000100000500080102030405060708",
            "--log-queries", "--log-facility=" + log};
  }

  bool start() {
    if (!have("dnsmasq") || !have("dnsdist") || !have("openssl")) return fail("dnsmasq, dnsdist or openssl missing");
    if (!makeCertificates(dir, "DNS:doh.test")) return fail("openssl failed");
    // A port picked free may be taken by another test before a peer binds
    // it (the peer then exits at once): then everything starts again on
    // fresh ports.
    bool up = false;
    for (int attempt = 0; attempt < 3 && !up; ++attempt) {
      children.clear();
      plainPort = freePort(SOCK_DGRAM);
      backPort = freePort(SOCK_DGRAM);
      dohPort = freePort(SOCK_STREAM);
      children.emplace_back(dnsmasq(plainPort, dir.file("a.log")));
      children.emplace_back(dnsmasq(backPort, dir.file("b.log")));
      dir.write("dnsdist.conf", "setSecurityPollSuffix('')\nsetLocal('127.0.0.1:" +
                                    std::to_string(freePort(SOCK_DGRAM)) + "')\nnewServer({address='127.0.0.1:" +
                                    std::to_string(backPort) + "', checkName='a.test.'})\naddDOHLocal('127.0.0.1:" +
                                    std::to_string(dohPort) + "', '" + dir.file("leaf.pem") + "', '" +
                                    dir.file("leaf.key") + "', '/dns-query')\n");
      children.emplace_back(
          std::vector<std::string>{"dnsdist", "--supervised", "--disable-syslog", "-C", dir.file("dnsdist.conf")},
          dir.file("dnsdist.log"));
      up = listeningWhileAllRun(dohPort);
    }
    if (!up) return fail("dnsdist did not start");
    // Ready once a DoH lookup reaches dnsmasq B through dnsdist.
    for (int i = 0; i < 200; ++i) {
      boost::asio::io_context io;
      auto client = dns::DoHClient::make(io, doh(), dns::UpstreamOptions{0, dir.file("ca.pem")});
      bool ok = false;
      client->resolve("a.test", dns::kTypeA, [&](dns::Result<std::vector<std::string>> r) { ok = r.ok() && !r.value->empty(); });
      io.run();
      if (ok) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return fail("dnsdist does not answer");
  }
  bool fail(const char* text) {
    why = text;
    return false;
  }
  // Whether `port` accepts within a minute (busy machines), false at once
  // when one of the peers has ended.
  bool listeningWhileAllRun(int port) {
    for (int i = 0; i < 2400; ++i) {
      if (tcpAccepts(port)) return true;
      for (auto& child : children)
        if (!child.running()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  std::string doh() const { return "https://127.0.0.1:" + std::to_string(dohPort) + "/dns-query#sni=doh.test"; }
  // Lines of a dnsmasq log that name `what` ("query[A] many.test").
  int count(const std::string& log, const std::string& what) const {
    std::string text = readFile(dir.file(log));
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

template <class Predicate>
bool eventually(Predicate p) {
  for (int i = 0; i < 400; ++i) {
    if (p()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

class SmartDNSInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!peers_.start()) GTEST_SKIP() << peers_.why;
    store_ = std::make_unique<storage::AppGroupStore>("group.test", peers_.dir.path() / "store",
                                                      peers_.dir.path() / "suite.plist");
    dns::SmartUpstreamOptions options;
    options.upstream.caFile = peers_.dir.file("ca.pem");
    options.plainPort = static_cast<std::uint16_t>(peers_.plainPort);
    auto sink = ResolverSmartDNS::engineSink(library_, [this](std::string_view m, std::string_view) {
      std::lock_guard g(logLock_);
      log_.emplace_back(m);
    });
    resolver_ = std::make_shared<dns::SmartDNSResolver>(sink, options);
    smart_ = std::make_shared<ResolverSmartDNS>(resolver_, *store_, options);
    BridgeServices services;
    services.smartDNS = smart_;
    services.network = std::make_shared<testing::NoIPv6Network>();
    bridge_ = std::make_unique<NativeCoreBridge>(library_, services);
    // Forwarded answers go to the engine that asked: one must run.
    std::lock_guard lock(bridge_->lock());
    bridge_->start("{}", 5);
  }
  void TearDown() override {
    bridge_.reset();
    smart_.reset();
    resolver_.reset();
  }
  void use(const std::vector<std::string>& servers) {
    ASSERT_TRUE(dns::DNSPresetManager(*store_).setCustomServers(servers));
    smart_->reloadConfiguration();
  }
  std::vector<std::string> answers() { return library_.state.answerSnapshot(); }
  bool logged(const std::string& line) {
    std::lock_guard g(logLock_);
    return std::find(log_.begin(), log_.end(), line) != log_.end();
  }
  std::optional<std::vector<std::string>> forward(std::uint32_t id, const std::string& name, std::uint16_t type) {
    auto q = dns::wire::makeQuery(name, type, 0x4242);
    bridge_->handleDNSForward(id, "smartdns:", q->data(), static_cast<std::uint16_t>(q->size()));
    std::string prefix = "forward:" + std::to_string(id) + ":";
    std::optional<std::string> got;
    eventually([&] {
      for (const auto& a : answers())
        if (a.rfind(prefix, 0) == 0) got = a;
      return got.has_value();
    });
    if (!got) return std::nullopt;
    return std::vector<std::string>{*got};
  }

  Resolvers peers_;
  testing::FakeEngineLibrary library_;
  std::unique_ptr<storage::AppGroupStore> store_;
  std::shared_ptr<dns::SmartDNSResolver> resolver_;
  std::shared_ptr<ResolverSmartDNS> smart_;
  std::unique_ptr<NativeCoreBridge> bridge_;
  std::mutex logLock_;
  std::vector<std::string> log_;
};

TEST_F(SmartDNSInteropTest, EncryptedAnswersAreFinalAndRepeatsCostOneQuery) {
  use({peers_.doh(), "127.0.0.1"});
  EXPECT_TRUE(logged("Smart DNS configured (global setting): 2 upstream(s) [DoH,Plain]"));

  bridge_->handleRealIPRequest("nx.test");
  ASSERT_TRUE(eventually([&] { return !answers().empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // room for a wrong second push
  EXPECT_EQ(answers(), std::vector<std::string>{"failed:nx.test"});
  EXPECT_TRUE(logged("Smart DNS [DoH] nx.test A -> no record (definitive; not re-asking in cleartext)"));
  EXPECT_EQ(peers_.count("a.log", " nx.test from"), 0) << "the plain upstream never saw the name";

  for (int i = 0; i < 1000; ++i) bridge_->handleRealIPRequest("many.test");
  std::set<std::string> pushed;
  ASSERT_TRUE(eventually([&] {
    auto all = answers();
    pushed = std::set<std::string>(all.begin() + 1, all.end());
    return pushed.size() == 2;
  }));
  EXPECT_EQ(pushed, (std::set<std::string>{"put:many.test:-:2001:db8:0:0:0:0:0:11:300",
                                            "put:many.test:192.0.2.11:-:300"}));
  EXPECT_EQ(peers_.count("b.log", "query[A] many.test"), 1);
  EXPECT_EQ(peers_.count("b.log", "query[AAAA] many.test"), 1);
  if (::testing::Test::HasFailure()) {
    std::cout << "A:\n" << readFile(peers_.dir.file("a.log")) << "B:\n" << readFile(peers_.dir.file("b.log"));
  }
}

TEST_F(SmartDNSInteropTest, ForwardedQueriesNeverLeaveInCleartext) {
  use({"127.0.0.1", peers_.doh()});
  auto answered = forward(7, "fwd.test", dns::kTypeA);
  ASSERT_TRUE(answered);
  EXPECT_NE((*answered)[0], "forward:7:0") << "answered over DoH";
  EXPECT_EQ(peers_.count("b.log", "query[A] fwd.test"), 1);
  EXPECT_EQ(peers_.count("a.log", " fwd.test from"), 0);

  use({"127.0.0.1"});
  auto nothing = forward(8, "txt.test", 16);
  ASSERT_TRUE(nothing);
  EXPECT_EQ((*nothing)[0], "forward:8:0");
  EXPECT_EQ(peers_.count("a.log", " txt.test from"), 0) << "nothing was sent";
}

TEST_F(SmartDNSInteropTest, EchConfigurationComesFromTheFirstUpstreamThatHasOne) {
  use({peers_.doh(), "127.0.0.1"});
  bridge_->handleECHRequest("192.0.2.1");  // an address has no ECH configuration to look up
  bridge_->handleECHRequest("Ech.Test");
  ASSERT_TRUE(eventually([&] { return !answers().empty(); }));
  EXPECT_EQ(answers(), std::vector<std::string>{"ech:ech.test"});
  EXPECT_EQ(peers_.count("b.log", "ech.test from"), 1);
  EXPECT_EQ(peers_.count("a.log", "ech.test from"), 0) << "found at the first upstream; the plain one is not asked";
}

TEST_F(SmartDNSInteropTest, FakeIPServerOverUDPRecordsRealAddressesThroughDoH) {
  boost::asio::io_context io;
  auto upstream = dns::parseSmartUpstream(io, peers_.doh(), dns::SmartUpstreamOptions{{0, peers_.dir.file("ca.pem")}});
  ASSERT_TRUE(upstream);
  dns::FakeIPPool pool;
  dns::DNSCache cache;
  std::vector<storage::DNSLog> logs;
  dns::FakeIPServerEvents events;
  events.logDNS = [&](const storage::DNSLog& l) { logs.push_back(l); };
  auto server = std::make_shared<dns::FakeIPDNSServer>(io, upstream->client,
                                                       std::vector<std::shared_ptr<dns::UpstreamClient>>{}, events,
                                                       pool, cache);
  std::string why;
  auto listener = dns::FakeIPUDPListener::bind(io, server, "127.0.0.1", 0, &why);
  ASSERT_TRUE(listener) << why;
  dns::PlainDNSClient client(io, "127.0.0.1", listener->port());
  std::vector<std::string> fake;
  for (int i = 0; i < 3; ++i)
    client.resolve("many.test", dns::kTypeA, [&](dns::Result<std::vector<std::string>> r) {
      if (r.ok()) fake.insert(fake.end(), r.value->begin(), r.value->end());
    });
  std::thread runner([&] { io.run_for(std::chrono::seconds(8)); });
  ASSERT_TRUE(eventually([&] { return cache.lookup("many.test").has_value(); }));
  io.stop();
  runner.join();
  EXPECT_EQ(fake, (std::vector<std::string>{"198.18.1.1", "198.18.1.1", "198.18.1.1"}));
  EXPECT_EQ(cache.lookup("many.test"), std::vector<std::string>{"192.0.2.11"});
  EXPECT_EQ(peers_.count("b.log", "query[A] many.test"), 1) << "three queries, one upstream lookup";
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].server, "DoH");
  EXPECT_EQ(logs[0].resolvedIP, "192.0.2.11");
}

}  // namespace
}  // namespace vindle::enginehost
