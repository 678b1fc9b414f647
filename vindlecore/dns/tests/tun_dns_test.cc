// The tunnel's DNS responder on a fake tunnel descriptor: queries go in as
// datagrams, answers are read back as the IP packets the client would get.
#include "dns/tun_dns.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "dns/dns_forward.h"
#include "dns/dns_stream.h"
#include "dns/fakeip.h"
#include "dns/name_cache.h"
#include "engine/engine_state.h"
#include "flow/udp_session.h"
#include "loop/loop.h"
#include "route/config.h"
#include "route/router.h"
#include "testing/log_capture.h"
#include "testing/memory_layer.h"

namespace {

uint64_t g_ms = 1000000;
uint64_t fake_ms() { return g_ms; }

std::vector<std::string> g_asked;
void record_real_ip(void*, const char* name, int32_t) { g_asked.emplace_back(name); }

struct Forwarded {
  uint32_t id;
  std::string upstream;
  std::vector<uint8_t> query;
};
std::vector<Forwarded> g_forwarded;
void record_forward(void*, uint32_t id, const char* upstream, const uint8_t* q, uint16_t n) {
  g_forwarded.push_back({id, upstream, std::vector<uint8_t>(q, q + n)});
}

std::vector<uint8_t> query(const std::string& name, uint16_t type, uint16_t id = 0x1234) {
  std::vector<uint8_t> q = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  size_t start = 0;
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    q.push_back(static_cast<uint8_t>(dot - start));
    q.insert(q.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(dot));
    start = dot + 1;
  }
  q.insert(q.end(), {0, static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0, 1});
  return q;
}

struct Reply {
  std::vector<uint8_t> payload;
  uint16_t src_port = 0;
  uint16_t dst_port = 0;
  std::string src;
  uint16_t answers() const { return payload.size() >= 8 ? static_cast<uint16_t>((payload[6] << 8) | payload[7]) : 0; }
  // The address of a single A answer at the end of the message.
  std::string last_a() const {
    if (payload.size() < 4) return "";
    char t[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, payload.data() + payload.size() - 4, t, sizeof t);
    return t;
  }
};

constexpr const char* kDirect =
    R"({"outbound":{"type":"direct"},"route":{"rules":[{"type":"final","action":"direct"}],
        "always_real_ip":["real.test"]},"tun":{"ipv6":true},
        "tunnel":{"stunResponseIp":"203.0.113.7","privateIpAnswer":false}})";

class TunnelDns : public ::testing::Test {
 protected:
  void start(const char* json) {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, fds_), 0);
    engine_ = vc_engine_new();
    engine_->tun_fd.store(fds_[0]);
    int error = 0;
    engine_->loop = vc_loop_new(&error);
    ASSERT_NE(engine_->loop, nullptr) << error;
    engine_->loop_link = vc_loop_link_of(engine_->loop);
    vc_config_t* cfg = vc_config_parse(json);
    ASSERT_NE(cfg, nullptr);
    engine_->config.store(cfg);
    engine_->router.store(vc_router_new(cfg));
    driving_ = std::make_unique<vc::EngineThread>(engine_);  // the test's thread is the engine's loop
    vc_engine_set_log_callback(engine_, vc::testing::LogCapture::sink, &log_);
    g_ms = 1000000;
    vc_engine_set_name_cache(engine_, clocked_names_);  // the engine's DNS runs on the cache's clock
    vc::fakeip_reset(vc::fake_ips_of(engine_));
    vc_dns_cache_flush(vc_engine_name_cache(engine_));
    g_asked.clear();
    g_forwarded.clear();
  }
  void TearDown() override {
    if (engine_ != nullptr) {
      vc::dns_tunnel_teardown(engine_);
      vc_loop_destroy(engine_->loop);  // the engine never ran it
      engine_->loop = nullptr;
    }
    vc_dns_cache_flush(vc_engine_name_cache(engine_));
    vc::fakeip_reset(vc::fake_ips_of(engine_));
    driving_.reset();
    if (engine_ != nullptr) vc_engine_free(engine_);
    vc_name_cache_free(clocked_names_);
    if (fds_[0] >= 0) close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  void send(const std::vector<uint8_t>& payload, uint16_t dst_port = 53) {
    vc_udp_datagram_t d{};
    d.src = vc_ip_endpoint_t{4, {198, 18, 0, 1}, 40000};
    d.dst = vc_ip_endpoint_t{4, {198, 18, 0, 53}, dst_port};
    d.payload = payload.data();
    d.length = payload.size();
    vc_udp_input(engine_, &d);
  }
  // The direct configuration, with the host resolving real-IP names.
  void start_resolving() {
    start(kDirect);
    vc_engine_set_real_ip_callback(engine_, record_real_ip, nullptr);
  }
  // Sends a query and reads the answer it got, if one came.
  bool ask(Reply& r, const std::string& name, uint16_t type, uint16_t id = 0x1234) {
    send(query(name, type, id));
    return next(r);
  }
  // No answer until `ms` have gone by; the next millisecond, the answer
  // (false when none came).
  bool answer_after_limit(Reply& r, uint64_t ms) {
    g_ms += ms;
    vc_dns_housekeeping(engine_);
    EXPECT_FALSE(next(r)) << "answered before " << ms << " ms had gone by";
    g_ms += 1;
    vc_dns_housekeeping(engine_);
    return next(r);
  }
  // One pass of the engine's loop: posted answers, then the DNS housekeeping.
  void pump() {
    vc_loop_run_once(engine_->loop, 0);
    vc_dns_housekeeping(engine_);
  }
  // The next answer written to the tunnel, or nothing.
  bool next(Reply& r) {
    uint8_t frame[70000];
    ssize_t n = recv(fds_[1], frame, sizeof frame, 0);
    if (n < 28) return false;
    const uint8_t* ip = frame;
    char t[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, ip + 12, t, sizeof t);
    r.src = t;
    r.src_port = static_cast<uint16_t>((ip[20] << 8) | ip[21]);
    r.dst_port = static_cast<uint16_t>((ip[22] << 8) | ip[23]);
    r.payload.assign(ip + 28, static_cast<const uint8_t*>(frame + n));
    return true;
  }
  vc_engine_t* engine_ = nullptr;
  std::unique_ptr<vc::EngineThread> driving_;
  vc_name_cache_t* clocked_names_ = vc::make_name_cache(&fake_ms);
  int fds_[2] = {-1, -1};
  vc::testing::LogCapture log_;
};

TEST_F(TunnelDns, FakeAnswersComeFromTheServerTheClientAsked) {
  start(kDirect);
  Reply r;
  ASSERT_TRUE(ask(r, "web.test", 1));
  EXPECT_EQ(r.src, "198.18.0.53");
  EXPECT_EQ(r.src_port, 53);
  EXPECT_EQ(r.dst_port, 40000);
  EXPECT_EQ(r.answers(), 1);
  EXPECT_EQ(r.last_a(), "198.18.1.1");
  ASSERT_TRUE(ask(r, "web.test", 28));
  EXPECT_EQ(r.answers(), 1);
}

TEST_F(TunnelDns, AaaaIsEmptyWhenTheLinkHasNoIpv6) {
  start(kDirect);
  vc_engine_set_ipv6_available(engine_, 0);
  Reply r;
  ASSERT_TRUE(ask(r, "web.test", 28));
  EXPECT_EQ(r.answers(), 0);
  EXPECT_EQ(r.payload[3] & 0x0F, 0);
  ASSERT_TRUE(ask(r, "web.test", 1));
  EXPECT_EQ(r.last_a(), "198.18.1.1");
}

TEST_F(TunnelDns, AlwaysRealIpParksUntilTheHostAnswers) {
  start_resolving();
  send(query("real.test", 1));
  Reply r;
  EXPECT_FALSE(next(r));  // parked
  ASSERT_EQ(g_asked, std::vector<std::string>{"real.test"});
  vc_dns_housekeeping(engine_);
  EXPECT_FALSE(next(r));
  vc_dns_cache_put(vc_engine_name_cache(engine_), "real.test", "93.184.216.34", nullptr, 60);
  vc_dns_housekeeping(engine_);
  ASSERT_TRUE(next(r));
  EXPECT_EQ(r.last_a(), "93.184.216.34");
  EXPECT_TRUE(log_.contains("[REAL-IP] real.test -> 93.184.216.34 (real, resolved "));
  // Answered from the cache at once, without asking the host again.
  ASSERT_TRUE(ask(r, "real.test", 1, 0x4321));
  EXPECT_EQ(r.payload[0], 0x43);
  EXPECT_EQ(r.last_a(), "93.184.216.34");
  EXPECT_EQ(g_asked.size(), 1u);
  // AAAA of an always-real-IP name is empty.
  ASSERT_TRUE(ask(r, "real.test", 28));
  EXPECT_EQ(r.answers(), 0);
}

TEST_F(TunnelDns, FailedResolutionFallsBackToAFakeAddress) {
  start_resolving();
  send(query("real.test", 1));
  vc_dns_cache_put_failed(vc_engine_name_cache(engine_), "real.test");
  vc_dns_housekeeping(engine_);
  Reply r;
  ASSERT_TRUE(next(r));
  EXPECT_EQ(r.last_a(), "198.18.1.1");
}

TEST_F(TunnelDns, PrivateRealAnswersAreRefusedForDottedNames) {
  start_resolving();
  vc_dns_cache_put(vc_engine_name_cache(engine_), "real.test", "192.168.1.10", nullptr, 60);
  Reply r;
  ASSERT_TRUE(ask(r, "real.test", 1));
  EXPECT_EQ(r.answers(), 0);
}

TEST_F(TunnelDns, WithoutAResolverRealIpNamesGetFakeAddresses) {
  start(kDirect);
  Reply r;
  ASSERT_TRUE(ask(r, "real.test", 1));
  EXPECT_EQ(r.last_a(), "198.18.1.1");
}

TEST_F(TunnelDns, DirectNamesArePrefetched) {
  start_resolving();
  Reply r;
  ASSERT_TRUE(ask(r, "web.test", 1));
  EXPECT_EQ(r.last_a(), "198.18.1.1");
  EXPECT_EQ(g_asked, std::vector<std::string>{"web.test"});
}

// Queries of a name whose real address the host has not delivered yet are
// answered from the pool without asking the host again; only a host silent
// for 5 s is asked once more.
TEST_F(TunnelDns, UnansweredNamesAreAskedOncePerFiveSeconds) {
  start_resolving();
  Reply r;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(ask(r, i == 1 ? "WEB.test" : "web.test", 1));
  }
  ASSERT_TRUE(ask(r, "other.test", 28));
  EXPECT_EQ(g_asked, (std::vector<std::string>{"web.test", "other.test"}));
  g_ms += 4999;
  ASSERT_TRUE(ask(r, "web.test", 1));
  EXPECT_EQ(g_asked.size(), 2u);
  g_ms += 1;
  ASSERT_TRUE(ask(r, "web.test", 1));
  EXPECT_EQ(g_asked, (std::vector<std::string>{"web.test", "other.test", "web.test"}));
  // Answered: nothing more to ask.
  vc_dns_cache_store(vc_engine_name_cache(engine_), "web.test", htonl(0x0A000001), nullptr, 60);
  g_ms += 6000;
  ASSERT_TRUE(ask(r, "web.test", 1));
  EXPECT_EQ(g_asked.size(), 3u);
}

TEST_F(TunnelDns, StunBindingRequestsAreAnsweredOnAnyPort) {
  start(kDirect);
  const std::vector<uint8_t> req = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  send(req, 3478);
  Reply r;
  ASSERT_TRUE(next(r));
  EXPECT_EQ(r.src_port, 3478);
  ASSERT_EQ(r.payload.size(), 32u);
  EXPECT_EQ(r.payload[1], 0x01);
  EXPECT_EQ(r.payload[28], 203 ^ 0x21);
}

constexpr const char* kOverride =
    R"({"outbound":{"type":"direct"},
        "outbounds":[{"type":"socks5","tag":"viahost","server":"127.0.0.1","port":1080,"resolveViaLocalDNS":true},
                     {"type":"socks5","tag":"plain","server":"127.0.0.1","port":1080}],
        "route":{"rules":[{"type":"domainSuffix","value":"held.test","action":"viahost"},
                          {"type":"domainSuffix","value":"blocked.test","action":"reject"},
                          {"type":"final","action":"plain"}]},
        "tunnel":{"allowDnsSvcb":false}})";

TEST_F(TunnelDns, OverrideAnswersWaitForTheHostsResolution) {
  start(kOverride);
  vc_engine_set_real_ip_callback(engine_, record_real_ip, nullptr);
  send(query("held.test", 1));
  Reply r;
  EXPECT_FALSE(next(r));
  EXPECT_EQ(g_asked, std::vector<std::string>{"held.test"});
  vc_dns_cache_put(vc_engine_name_cache(engine_), "held.test", "93.184.216.34", nullptr, 60);
  vc_dns_housekeeping(engine_);
  ASSERT_TRUE(next(r));
  EXPECT_EQ(r.last_a(), "198.18.1.1");  // still the fake address; connections go by the cached one
  vc_target_t t{};
  t.addr_type = VC_ADDR_DOMAIN;
  snprintf(reinterpret_cast<char*>(t.addr), sizeof t.addr, "held.test");
  vc_dns_override_target(engine_, &t);
  EXPECT_EQ(t.addr_type, VC_ADDR_IPV4);
  EXPECT_STREQ(t.host, "93.184.216.34");
}

TEST_F(TunnelDns, NonAddressQueriesByPolicy) {
  start(kOverride);
  vc_engine_set_dns_forward_callback(engine_, record_forward, nullptr);
  Reply r;
  send(query("held.test", 65));  // HTTPS records not allowed: empty
  ASSERT_TRUE(next(r));
  EXPECT_EQ(r.answers(), 0);
  send(query("blocked.test", 16));  // reject: no reply at all
  EXPECT_FALSE(next(r));
  send(query("held.test", 16));  // override name: to the host's chosen resolver
  EXPECT_FALSE(next(r));
  ASSERT_EQ(g_forwarded.size(), 1u);
  EXPECT_EQ(g_forwarded[0].upstream, "smartdns:");
}

TEST_F(TunnelDns, HostAnswersAreDeliveredOnceAndTruncatedBeyondTheClientsSize) {
  start(kOverride);
  vc_engine_set_dns_forward_callback(engine_, record_forward, nullptr);
  auto q = query("held.test", 16, 0x7777);
  send(q);
  ASSERT_EQ(g_forwarded.size(), 1u);
  std::vector<uint8_t> answer = q;
  answer[2] |= 0x80;
  answer[7] = 1;
  answer.resize(3000, 'x');  // larger than a client without EDNS accepts
  uint32_t id = g_forwarded[0].id;
  vc_dns_forward_complete(engine_, id, answer.data(), answer.size());
  vc_dns_forward_complete(engine_, id, answer.data(), 10);  // a second answer finds no pending slot
  pump();
  Reply r;
  ASSERT_TRUE(next(r));
  EXPECT_EQ(r.payload.size(), q.size());
  EXPECT_EQ(r.payload[2] & 0x02, 0x02);  // TC
  EXPECT_EQ(r.answers(), 0);
  EXPECT_FALSE(next(r));

  // With EDNS room for it the whole answer arrives.
  q.insert(q.end(), {0, 0, 41, 0x10, 0x00, 0, 0, 0, 0, 0, 0});
  q[11] = 1;
  send(q);
  ASSERT_EQ(g_forwarded.size(), 2u);
  vc_dns_forward_complete(engine_, g_forwarded[1].id, answer.data(), answer.size());
  pump();
  ASSERT_TRUE(next(r));
  EXPECT_EQ(r.payload, answer);
}

// A host's answer is posted to the loop: the pass it wakes delivers it, with
// no housekeeping in between; a query with no answer is dropped (and so is a
// late answer to it).
TEST_F(TunnelDns, HostAnswersReachTheClientInThePassTheyWake) {
  start(kOverride);
  vc_engine_set_dns_forward_callback(engine_, record_forward, nullptr);
  auto q = query("held.test", 16, 0x4242);
  send(q);
  send(query("held.test", 16, 0x4343));
  ASSERT_EQ(g_forwarded.size(), 2u);
  std::vector<uint8_t> answer = q;
  answer[2] |= 0x80;
  std::thread host([&] {
    vc_dns_forward_complete(engine_, g_forwarded[0].id, answer.data(), answer.size());
    vc_dns_forward_complete(engine_, g_forwarded[1].id, nullptr, 0);
  });
  host.join();
  Reply r;
  EXPECT_FALSE(next(r));
  EXPECT_GE(vc_loop_run_once(engine_->loop, 0), 1);  // woken
  ASSERT_TRUE(next(r));
  EXPECT_EQ(r.payload, answer);
  // The host had no answer for the second: the client hears SERVFAIL at once.
  ASSERT_TRUE(next(r));
  ASSERT_GE(r.payload.size(), 12u);
  EXPECT_EQ((r.payload[0] << 8) | r.payload[1], 0x4343);
  EXPECT_EQ(r.payload[3] & 0x0F, 2);
  EXPECT_FALSE(next(r));
  EXPECT_TRUE(log_.contains("[DNS] DoH forward id=" + std::to_string(g_forwarded[1].id) +
                            " failed (no answer) — SERVFAIL to the client"));
  vc_dns_forward_complete(engine_, g_forwarded[1].id, answer.data(), answer.size());
  vc_loop_run_once(engine_->loop, 0);
  EXPECT_FALSE(next(r));
}

// The client never waits longer than the limits: 5 s for a parked query,
// 1.5 s for a held answer, 5 s for the host's forward answer.
TEST_F(TunnelDns, SilentHostsEndInAnswersOrDropsAtTheLimits) {
  start(kOverride);
  vc_engine_set_real_ip_callback(engine_, record_real_ip, nullptr);
  vc_engine_set_dns_forward_callback(engine_, record_forward, nullptr);
  send(query("held.test", 1));
  send(query("held.test", 16));
  ASSERT_EQ(g_forwarded.size(), 1u);
  Reply r;
  ASSERT_TRUE(answer_after_limit(r, 1500));
  EXPECT_EQ(r.last_a(), "198.18.1.1");
  EXPECT_TRUE(log_.contains("[DNS-OVERRIDE] held.test answer released after 1501ms (timeout)"));
  g_ms += 3500;
  vc_dns_housekeeping(engine_);
  EXPECT_TRUE(log_.contains("[DNS] DoH forward id=" + std::to_string(g_forwarded[0].id) +
                            " timed out — SERVFAIL to the client"));
  ASSERT_TRUE(next(r));
  ASSERT_GE(r.payload.size(), 12u);
  EXPECT_EQ(r.payload[3] & 0x0F, 2);
  auto late = query("held.test", 16);
  vc_dns_forward_complete(engine_, g_forwarded[0].id, late.data(), late.size());
  pump();
  EXPECT_FALSE(next(r));
}

TEST_F(TunnelDns, ParkedQueryTimesOutToAFakeAddress) {
  start_resolving();
  send(query("real.test", 1));
  Reply r;
  ASSERT_TRUE(answer_after_limit(r, 5000));
  EXPECT_EQ(r.last_a(), "198.18.1.1");
  EXPECT_TRUE(log_.contains("[REAL-IP] real.test -> fake 198.18.1.1 (resolve timeout)"));
}

TEST_F(TunnelDns, AllParkingSlotsBusyAnswersFakeAtOnce) {
  start(R"({"outbound":{"type":"direct"},"route":{"rules":[{"type":"final","action":"direct"}],
           "always_real_ip":["*"]}})");
  vc_engine_set_real_ip_callback(engine_, record_real_ip, nullptr);
  for (size_t i = 0; i < vc::kDnsParkedSlots; ++i) send(query("n" + std::to_string(i) + ".test", 1));
  Reply r;
  EXPECT_FALSE(next(r));
  ASSERT_TRUE(ask(r, "one-more.test", 1));
  EXPECT_EQ(r.last_a(), "198.18.1.1");
}

// Encrypted resolvers are never downgraded: without the host's forward path
// no plaintext socket is opened, and the client hears SERVFAIL at once (an
// A query gets its fake address; a TXT query used to get nothing at all).
TEST_F(TunnelDns, EncryptedResolversFailClosed) {
  start(R"({"outbound":{"type":"direct"},"route":{"rules":[{"type":"final","action":"direct"}],
           "dns":["https://dns.example/dns-query"]}})");
  send(query("txt.test", 16, 0x5151));
  Reply r;
  ASSERT_TRUE(next(r));
  ASSERT_GE(r.payload.size(), 12u);
  EXPECT_EQ((r.payload[0] << 8) | r.payload[1], 0x5151);
  EXPECT_EQ(r.payload[3] & 0x0F, 2);
  EXPECT_EQ((r.payload[6] << 8) | r.payload[7], 0);  // no answer records
  EXPECT_EQ(vc::dns_racing_count(engine_), 0u);
  EXPECT_TRUE(log_.contains("[DNS] forward refused (fail-closed): encrypted resolver https://dns.example/dns-query"));
  vc_engine_set_dns_forward_callback(engine_, record_forward, nullptr);
  send(query("txt.test", 16));
  ASSERT_EQ(g_forwarded.size(), 1u);
  EXPECT_EQ(g_forwarded[0].upstream, "https://dns.example/dns-query");
}

// The road of a proxied name's query, by the resolvers chosen and the kind
// of the proxy outbound: an encrypted resolver alone is never traded for
// clear text (its host's port 53, or the built-in fallback), whatever the
// outbound carries; a plain resolver keeps its road through the proxy.
TEST(RemoteDnsChoice, EncryptedResolversAreNeverReplacedByPlainOnes) {
  using Road = vc::RemoteDnsRoad;
  const std::string ss = R"({"type":"shadowsocks","server":"127.0.0.1","port":9,"password":"p","method":"aes-128-gcm"})";
  const std::string socks = R"({"type":"socks5","server":"127.0.0.1","port":1080})";
  const std::string direct = R"({"type":"direct"})";
  const std::string wg = R"({"type":"wireguard","server":"127.0.0.1","port":51820,"dns":"10.9.0.1"})";
  struct Case {
    const char* name;
    std::string outbound;
    const char* dns;  // the route's resolver list
    Road road;
    const char* resolver;  // kThroughProxy: the far side's resolver
    bool over_tcp;
  };
  const Case cases[] = {
      {"doh over a UDP outbound", ss, R"(["https://198.51.100.53/dns-query"])", Road::kRefused, "", false},
      {"doh over a TCP-only outbound", socks, R"(["https://198.51.100.53/dns-query"])", Road::kRefused, "", false},
      {"doh named by host", ss, R"(["https://dns.example/dns-query"])", Road::kRefused, "", false},
      {"doh over http/3", socks, R"(["h3://198.51.100.53/dns-query"])", Road::kRefused, "", false},
      {"dot", ss, R"(["tls://198.51.100.53"])", Road::kRefused, "", false},
      {"dot over a TCP-only outbound", socks, R"(["dot://198.51.100.53:853"])", Road::kRefused, "", false},
      {"doq over a UDP outbound", ss, R"(["quic://198.51.100.53"])", Road::kRefused, "", false},
      {"doq over a TCP-only outbound", socks, R"(["quic://dns.example"])", Road::kRefused, "", false},
      {"plain", ss, R"(["203.0.113.53"])", Road::kThroughProxy, "203.0.113.53", false},
      {"plain over a TCP-only outbound", socks, R"(["203.0.113.53"])", Road::kThroughProxy, "203.0.113.53", true},
      {"plain beside doh", ss, R"(["https://198.51.100.53/dns-query","203.0.113.53"])", Road::kThroughProxy,
       "203.0.113.53", false},
      {"nothing chosen", socks, "[]", Road::kThroughProxy, "1.1.1.1", true},
      {"wireguard peer's resolver", wg, R"(["https://198.51.100.53/dns-query"])", Road::kThroughProxy, "10.9.0.1",
       false},
      {"doh without a proxy", direct, R"(["https://198.51.100.53/dns-query"])", Road::kLocal, "", false},
      {"doq without a proxy", direct, R"(["quic://198.51.100.53"])", Road::kLocal, "", false},
  };
  for (const Case& c : cases) {
    std::string json = R"({"outbound":)" + c.outbound + R"(,"route":{"rules":[{"type":"final","action":"proxy"}],)" +
                       R"("dns":)" + c.dns + "}}";
    vc::ConfigPtr cfg(vc_config_parse(json.c_str()));
    ASSERT_NE(cfg, nullptr) << c.name;
    vc::RemoteDnsChoice got = vc::dns_remote_choice(cfg.get());
    EXPECT_EQ(got.road, c.road) << c.name;
    if (c.road == Road::kThroughProxy) {
      EXPECT_STREQ(got.target.host, c.resolver) << c.name;
      EXPECT_EQ(got.target.port, 53) << c.name;
      EXPECT_EQ(got.over_tcp, c.over_tcp) << c.name;
    }
    if (c.road == Road::kRefused) EXPECT_NE(got.encrypted, nullptr) << c.name;
  }
}

// A proxied name's TXT query with only an encrypted resolver chosen: SERVFAIL
// at once, no relay through the proxy (which would carry it in clear text to
// the resolver's port 53), and the reason logged once, not per query.
TEST_F(TunnelDns, ProxiedNamesOtherQueriesFailAtOnceWithOnlyAnEncryptedResolver) {
  start(R"({"outbound":{"type":"socks5","server":"127.0.0.1","port":9},
           "route":{"rules":[{"type":"final","action":"proxy"}],"dns":["https://198.51.100.53/dns-query"]}})");
  vc_engine_set_dns_forward_callback(engine_, record_forward, nullptr);
  for (uint16_t id : {0x7001, 0x7002}) {
    send(query("txt.test", 16, id));
    Reply r;
    ASSERT_TRUE(next(r)) << "no answer to query " << id;
    ASSERT_GE(r.payload.size(), 12u);
    EXPECT_EQ((r.payload[0] << 8) | r.payload[1], id);
    EXPECT_EQ(r.payload[3] & 0x0F, 2) << "SERVFAIL";
    EXPECT_EQ(r.answers(), 0);
    EXPECT_EQ(r.src, "198.18.0.53");
  }
  EXPECT_EQ(vc::udp_session_count(engine_), 0u) << "nothing relayed through the proxy";
  EXPECT_EQ(vc::dns_racing_count(engine_), 0u);
  EXPECT_TRUE(g_forwarded.empty()) << "the host's resolver connects around the tunnel";
  EXPECT_EQ(log_.count_containing("get SERVFAIL (fail-closed): the encrypted resolver https://198.51.100.53/dns-query"),
            1u);
  EXPECT_FALSE(log_.contains("via proxy"));
  char resolver[64] = {};
  EXPECT_EQ(vc_engine_get_dns_refused_resolver(engine_, resolver, sizeof resolver), 31u);
  EXPECT_STREQ(resolver, "https://198.51.100.53/dns-query") << "kept for the status";
}

// DNS over TCP to the tunnel's resolver address: framed queries, several per
// connection and pipelined, answered as over UDP; a forwarded answer comes
// back whole (no truncation on a stream).
std::vector<uint8_t> framed(const std::vector<uint8_t>& m) {
  std::vector<uint8_t> f = {static_cast<uint8_t>(m.size() >> 8), static_cast<uint8_t>(m.size())};
  f.insert(f.end(), m.begin(), m.end());
  return f;
}

struct StreamClient {
  vc::StreamPtr stream;
  int wakes = 0;
  std::vector<uint8_t> got;
  static void on_wake(void* arg) { ++static_cast<StreamClient*>(arg)->wakes; }
  explicit StreamClient(vc_stream_t* s) : stream(s) {
    stream->wake_arg = this;
    stream->wake_fn = &on_wake;
  }
  // Everything readable now; the read's last result.
  ssize_t drain() {
    uint8_t b[100];  // small reads: answers span several
    ssize_t n = 0;
    while ((n = stream->read(stream.get(), b, sizeof b)) > 0) got.insert(got.end(), b, b + n);
    return n;
  }
  std::vector<std::vector<uint8_t>> messages() {
    vc::DnsFrameReader r;
    EXPECT_EQ(r.feed(got.data(), got.size()), got.size());
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> m;
    while (r.next(m)) out.push_back(m);
    EXPECT_EQ(r.buffered(), 0u);
    return out;
  }
};

std::string last_a_of(const std::vector<uint8_t>& m) { return Reply{m}.last_a(); }

TEST_F(TunnelDns, TcpQueriesAreAnsweredLikeUdpPipelinedAndWhole) {
  start(kOverride);
  vc_engine_set_dns_forward_callback(engine_, record_forward, nullptr);
  vc_ip_endpoint_t server{4, {198, 18, 0, 2}, 53};
  StreamClient c(vc::dns_stream_responder_new(engine_, server));
  // Two pipelined A queries and a forwarded TXT query, fed one byte at a time.
  std::vector<uint8_t> in = framed(query("web.test", 1, 1));
  for (auto& part : {framed(query("held.test", 16, 2)), framed(query("other.test", 1, 3))})
    in.insert(in.end(), part.begin(), part.end());
  for (uint8_t byte : in) ASSERT_EQ(c.stream->write(c.stream.get(), &byte, 1), 1);
  EXPECT_EQ(c.drain(), 0);
  auto now = c.messages();
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0][1], 1);
  EXPECT_EQ(last_a_of(now[0]), "198.18.1.1");
  EXPECT_EQ(now[1][1], 3);
  EXPECT_EQ(last_a_of(now[1]), "198.18.1.2");
  Reply r;
  EXPECT_FALSE(next(r));  // nothing went to the tunnel as a datagram

  // The host answers the TXT query with 3000 bytes: whole over TCP.
  ASSERT_EQ(g_forwarded.size(), 1u);
  std::vector<uint8_t> answer = g_forwarded[0].query;
  answer[2] |= 0x80;
  answer.resize(3000, 'x');
  int wakes = c.wakes;
  vc_dns_forward_complete(engine_, g_forwarded[0].id, answer.data(), answer.size());
  pump();
  EXPECT_GT(c.wakes, wakes);
  c.got.clear();
  EXPECT_EQ(c.drain(), 0);
  auto later = c.messages();
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0], answer);
  EXPECT_FALSE(next(r));

  // The client's FIN with every answer sent: end of stream.
  c.stream->shutdown_write(c.stream.get());
  EXPECT_EQ(c.drain(), -1);
}

// A half-closed client whose last query gets no answer (a reject policy
// drops it, as over UDP) sees the end of the stream after 5 s; answers for a
// closed connection go nowhere.
TEST_F(TunnelDns, TcpHalfCloseEndsOnceAnswersAreInOrOverdue) {
  start(kOverride);
  vc_ip_endpoint_t server{4, {198, 18, 0, 2}, 53};
  StreamClient c(vc::dns_stream_responder_new(engine_, server));
  auto q = framed(query("blocked.test", 16));
  ASSERT_EQ(c.stream->write(c.stream.get(), q.data(), q.size()), static_cast<ssize_t>(q.size()));
  c.stream->shutdown_write(c.stream.get());
  EXPECT_EQ(c.drain(), 0);
  g_ms += 4999;
  vc_dns_housekeeping(engine_);
  EXPECT_EQ(c.drain(), 0);
  g_ms += 1;
  vc_dns_housekeeping(engine_);
  EXPECT_EQ(c.drain(), -1);
  EXPECT_EQ(vc::dns_stream_count(engine_), 1u);
  c.stream.reset();
  EXPECT_EQ(vc::dns_stream_count(engine_), 0u);
}

TEST(DnsFrameReader, SplitsAndCapsFrames) {
  vc::DnsFrameReader r;
  std::vector<uint8_t> m;
  const uint8_t two[] = {0, 1, 'a', 0, 2, 'b'};
  EXPECT_EQ(r.feed(two, sizeof two), sizeof two);
  ASSERT_TRUE(r.next(m));
  EXPECT_EQ(m, std::vector<uint8_t>{'a'});
  EXPECT_FALSE(r.next(m));  // the second is one byte short
  const uint8_t rest[] = {'c'};
  r.feed(rest, 1);
  ASSERT_TRUE(r.next(m));
  EXPECT_EQ(m, (std::vector<uint8_t>{'b', 'c'}));
  const uint8_t empty[] = {0, 0};
  r.feed(empty, 2);
  ASSERT_TRUE(r.next(m));  // a zero-length frame is a message of its own (unparseable, dropped later)
  EXPECT_TRUE(m.empty());
  std::vector<uint8_t> flood(70000, 0xff);
  EXPECT_EQ(r.feed(flood.data(), flood.size()), 65537u);  // one largest message with its prefix
  EXPECT_EQ(r.feed(flood.data(), 1), 0u);
  ASSERT_TRUE(r.next(m));
  EXPECT_EQ(m.size(), 65535u);
  std::vector<uint8_t> out;
  EXPECT_FALSE(vc::dns_frame_append(out, flood.data(), 65536));
  EXPECT_FALSE(vc::dns_frame_append(out, flood.data(), 0));
  EXPECT_TRUE(out.empty());
}

// A resolver's empty frames carry no answer: the one after them comes out,
// and nothing is copied out of an empty message.
TEST(DnsTcpFraming, EmptyFramesFromTheResolverAreSkipped) {
  auto* below = new vc::testing::MemoryLayer();
  below->incoming = std::string("\0\0\0\0\0\3abc\0\0", 11);
  vc::StreamPtr inner(below->record());
  vc::StreamPtr framing(vc::dns_tcp_framing_new(std::move(inner)));
  uint8_t buffer[16];
  ASSERT_EQ(framing->read(framing.get(), buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "abc");
  EXPECT_EQ(framing->read(framing.get(), buffer, sizeof buffer), 0) << "then nothing until more comes";
}

}  // namespace
