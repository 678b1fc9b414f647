// The resolver clients against real peers on loopback: dnsmasq (plain),
// unbound (DoT), dnsdist (DoH), nginx (the JSON fallback), socat with canned
// HTTP answers (the pinned transport), scripted UDP peers, and the dns query
// verb of the terminal program.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "dns/tests/dns_peers.h"
#include "dns/doh_client.h"
#include "dns/doq_client.h"
#include "dns/tests/doq_test_server.h"
#include "dns/dot_client.h"
#include "dns/plain_dns_client.h"

namespace vindle::dns {
namespace {

using namespace vindle::dns::testing;

// RDATA of an HTTPS record: priority 1, root target, ech = 01..08.
constexpr const char* kEchRdata = "00010000050008 0102030405060708";
const Bytes kEch{1, 2, 3, 4, 5, 6, 7, 8};

struct Peers {
  TempDir dir;
  int dnsmasqPort = 0, dotPort = 0, dohPort = 0, dnsdistUdpPort = 0, nginxPort = 0;
  std::vector<Child> children;
  std::string why;
  std::string down;     // dnsmasq is installed but did not serve: why
  std::string dohDown;  // dnsdist is installed but did not serve: why

  bool start() {
    if (!have("dnsmasq") || !have("openssl")) return fail("dnsmasq or openssl missing");
    if (!makeCertificates(dir, "DNS:dot.test,DNS:doh.test,IP:127.0.0.1")) return fail("openssl failed");
    std::string rdata = kEchRdata;
    std::erase(rdata, ' ');
    // A port free when picked may be taken before the peer binds it (other
    // tests run beside this one): the peer then exits, and starts again on
    // new ports. It serves once a.test is answered through it.
    for (int attempt = 0; attempt < 5 && dnsmasqPort == 0; ++attempt) {
      int port = freePort(SOCK_DGRAM);
      Child dnsmasq(std::vector<std::string>{
          "dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts", "--bind-interfaces",
          "--listen-address=127.0.0.1", "--port=" + std::to_string(port), "--user=root", "--pid-file=",
          "--host-record=a.test,192.0.2.10,2001:db8::1", "--dns-rr=ech.test,65," + rdata, "--log-facility=-"},
          dir.file("dnsmasq.log"));
      if (!answersA(port, dnsmasq)) continue;
      dnsmasqPort = port;
      children.push_back(std::move(dnsmasq));
    }
    if (dnsmasqPort == 0) {
      down = "dnsmasq did not answer; its log:\n" + readFile(dir.file("dnsmasq.log"));
      return true;
    }
    if (have("unbound")) {
      dotPort = freePort(SOCK_STREAM);
      std::string d = dir.path().string();
      dir.write("unbound.conf", "server:\n  interface: 127.0.0.1@" + std::to_string(dotPort) +
                                    "\n  tls-port: " + std::to_string(dotPort) + "\n  tls-service-key: " + d +
                                    "/leaf.key\n  tls-service-pem: " + d +
                                    "/leaf.pem\n  do-daemonize: no\n  username: \"\"\n  chroot: \"\"\n  directory: " +
                                    d +
                                    "\n  pidfile: \"\"\n  use-syslog: no\n  do-ip6: no\n  do-not-query-localhost: no\n"
                                    "  access-control: 127.0.0.0/8 allow\n  module-config: \"iterator\"\n"
                                    "  local-zone: \"test.\" nodefault\n  domain-insecure: \"test\"\n"
                                    "remote-control:\n  control-enable: no\nforward-zone:\n  name: \".\"\n"
                                    "  forward-addr: 127.0.0.1@" +
                                    std::to_string(dnsmasqPort) + "\n");
      children.emplace_back(std::vector<std::string>{"unbound", "-d", "-c", dir.file("unbound.conf")},
                            dir.file("unbound.log"));
    }
    for (int attempt = 0; have("dnsdist") && attempt < 5 && dohPort == 0; ++attempt) {
      int doh = freePort(SOCK_STREAM), udp = freePort(SOCK_DGRAM);
      // The backend is declared up, without health checks: on a loaded
      // machine a check that is late marks it down, and dnsdist then turns
      // DoH queries away with an HTTP error instead of an answer.
      dir.write("dnsdist.conf", "setSecurityPollSuffix('')\nsetLocal('127.0.0.1:" + std::to_string(udp) +
                                    "')\nnewServer({address='127.0.0.1:" + std::to_string(dnsmasqPort) +
                                    "'}):setUp()\naddDOHLocal('127.0.0.1:" + std::to_string(doh) + "', '" +
                                    dir.file("leaf.pem") + "', '" + dir.file("leaf.key") + "', '/dns-query')\n");
      Child dnsdist(std::vector<std::string>{"dnsdist", "--supervised", "--disable-syslog", "-C",
                                             dir.file("dnsdist.conf")},
                    dir.file("dnsdist.log"));
      if (!answersA(udp, dnsdist) || !waitTcp(doh)) {
        dohDown = "dnsdist did not answer; its log:\n" + readFile(dir.file("dnsdist.log"));
        continue;
      }
      dohPort = doh;
      dnsdistUdpPort = udp;
      dohDown.clear();
      children.push_back(std::move(dnsdist));
    }
    if (have("nginx")) {
      nginxPort = freePort(SOCK_STREAM);
      std::string d = dir.path().string();
      std::filesystem::create_directories(dir.path() / "tmp");
      dir.write("nginx.conf",
                "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + d + "/nginx.pid;\nerror_log " + d +
                    "/nginx.log;\nevents { worker_connections 64; }\nhttp {\n access_log off;\n client_body_temp_path " +
                    d + "/tmp;\n proxy_temp_path " + d + "/tmp;\n fastcgi_temp_path " + d +
                    "/tmp;\n uwsgi_temp_path " + d + "/tmp;\n scgi_temp_path " + d + "/tmp;\n server {\n  listen 127.0.0.1:" +
                    std::to_string(nginxPort) + " ssl;\n  ssl_certificate " + d + "/leaf.pem;\n  ssl_certificate_key " +
                    d + "/leaf.key;\n  location = /dns-query {\n   if ($arg_dns != \"\") { return 415; }\n"
                    "   default_type application/dns-json;\n"
                    "   return 200 '{\"Status\":0,\"Answer\":[{\"name\":\"j.test\",\"type\":5,\"data\":\"k.test.\"},"
                    "{\"name\":\"k.test\",\"type\":1,\"data\":\"192.0.2.21\"},"
                    "{\"name\":\"k.test\",\"type\":1,\"data\":\"192.0.2.22\"}]}';\n  }\n }\n}\n");
      children.emplace_back(std::vector<std::string>{"nginx", "-p", d, "-e", d + "/nginx.log", "-c", dir.file("nginx.conf")});
    }
    if (dotPort && !waitTcp(dotPort)) dotPort = 0;
    if (nginxPort && !waitTcp(nginxPort)) nginxPort = 0;
    return true;
  }
  // Whether a.test is answered on this UDP port within 30 seconds, while
  // the peer that should answer runs.
  static bool answersA(int port, Child& peer) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline && peer.running()) {
      asio::io_context io;
      PlainDNSClient client(io, "127.0.0.1", static_cast<std::uint16_t>(port));
      bool ok = false;
      client.resolve("a.test", kTypeA, [&](Result<std::vector<std::string>> r) { ok = r.ok() && !r.value->empty(); });
      io.run();
      if (ok) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool fail(const char* text) {
    why = text;
    return false;
  }
  UpstreamOptions trusted() const { return {0, dir.file("ca.pem")}; }
};

Peers* peers = nullptr;

class DnsClientsInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peers = new Peers();
    if (!peers->start()) {
      delete peers;
      peers = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete peers;
    peers = nullptr;
  }
  void SetUp() override {
    if (peers == nullptr) GTEST_SKIP() << "peers could not start";
    ASSERT_EQ(peers->down, "");
  }
  asio::io_context io;
};

template <class T>
struct Slot {
  std::optional<T> value;
  auto setter() {
    return [this](T v) { value = std::move(v); };
  }
};

// What every client is asked of the peers' zone: A and AAAA of a.test and the
// ECH list of ech.test. `aaaa` is the client's text of 2001:db8::1.
struct ZoneAnswers {
  Slot<Result<std::vector<std::string>>> a, aaaa;
  Slot<Result<std::optional<Bytes>>> ech;

  template <class Client>
  void ask(Client& client, const std::string& aaaaName = "a.test") {
    client.resolve("a.test", kTypeA, a.setter());
    client.resolve(aaaaName, kTypeAAAA, aaaa.setter());
    client.lookupECHConfig("ech.test", ech.setter());
  }
  void check(const std::string& aaaaText = "2001:db8:0:0:0:0:0:1") const {
    ASSERT_TRUE(a.value && a.value->ok()) << (a.value ? a.value->error->message : "no answer");
    EXPECT_EQ(*a.value->value, std::vector<std::string>{"192.0.2.10"});
    ASSERT_TRUE(aaaa.value && aaaa.value->ok());
    EXPECT_EQ(*aaaa.value->value, std::vector<std::string>{aaaaText});
    ASSERT_TRUE(ech.value && ech.value->ok() && *ech.value->value);
    EXPECT_EQ(**ech.value->value, kEch);
  }
};

// ---- plain -----------------------------------------------------------------

TEST_F(DnsClientsInterop, PlainAnswersFromDnsmasq) {
  PlainDNSClient client(io, "127.0.0.1", static_cast<std::uint16_t>(peers->dnsmasqPort));
  ZoneAnswers zone;
  zone.ask(client, "a.test.");
  io.run();
  zone.check("2001:db8::1");
}

TEST_F(DnsClientsInterop, PlainRefusesNamesThatCannotBeAsked) {
  PlainDNSClient client(io, "127.0.0.1", static_cast<std::uint16_t>(peers->dnsmasqPort));
  Slot<Result<std::vector<std::string>>> r;
  client.resolve(std::string(64, 'x') + ".test", kTypeA, r.setter());
  io.run();
  ASSERT_TRUE(r.value && r.value->error);
  EXPECT_EQ(r.value->error->message, "Invalid DNS name");
}

// A peer that answers with a forged reply first (wrong identifier), then a
// reply to another question, then the real one.
TEST_F(DnsClientsInterop, PlainTakesOnlyTheReplyToItsQuery) {
  udp::socket peer(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::thread script([&peer] {
    std::uint8_t buffer[512];
    udp::endpoint from;
    boost::system::error_code ec;
    std::size_t n = peer.receive_from(asio::buffer(buffer), from, 0, ec);
    if (ec) return;
    Bytes query(buffer, buffer + n);
    auto reply = [&](std::uint16_t id, std::uint8_t lastOctet, bool sameQuestion) {
      Bytes r = query;
      r[0] = static_cast<std::uint8_t>(id >> 8);
      r[1] = static_cast<std::uint8_t>(id);
      r[2] = 0x81;
      r[3] = 0x80;
      r[7] = 1;
      if (!sameQuestion) r[13] ^= 0x01;
      const std::uint8_t answer[] = {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 192, 0, 2, lastOctet};
      r.insert(r.end(), std::begin(answer), std::end(answer));
      peer.send_to(asio::buffer(r), from);
    };
    std::uint16_t id = static_cast<std::uint16_t>(query[0] << 8 | query[1]);
    reply(static_cast<std::uint16_t>(id ^ 0x5555), 66, true);
    reply(id, 77, false);
    reply(id, 99, true);
  });
  PlainDNSClient client(io, "127.0.0.1", peer.local_endpoint().port());
  Slot<Result<std::vector<std::string>>> r;
  client.resolve("spoof.test", kTypeA, r.setter());
  io.run();
  script.join();
  ASSERT_TRUE(r.value && r.value->ok()) << (r.value && r.value->error ? r.value->error->message : "");
  EXPECT_EQ(*r.value->value, std::vector<std::string>{"192.0.2.99"});
}

TEST_F(DnsClientsInterop, PlainSilentPeerTimesOut) {
  udp::socket silent(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  PlainDNSClient client(io, "127.0.0.1", silent.local_endpoint().port());
  Slot<Result<std::vector<std::string>>> r;
  client.resolve("a.test", kTypeA, r.setter());
  io.run();
  ASSERT_TRUE(r.value && r.value->error);
  EXPECT_EQ(r.value->error->domain, "PlainDNSClient");
  EXPECT_EQ(r.value->error->code, -1);
  EXPECT_EQ(r.value->error->message, "DNS timeout");
}

// Every upstream socket carries the bypass mark it was given (root only).
TEST_F(DnsClientsInterop, UpstreamSocketsCarryTheMark) {
  if (::geteuid() != 0) GTEST_SKIP() << "setting SO_MARK needs CAP_NET_ADMIN";
  constexpr std::uint32_t kMark = 0x5650;
  std::uint32_t udpMark = 0, tcpMark = 0;
  auto markOf = [](int fd) {
    std::uint32_t mark = 0;
    socklen_t length = sizeof mark;
    ::getsockopt(fd, SOL_SOCKET, SO_MARK, &mark, &length);
    return mark;
  };
  connectUdp(io, "127.0.0.1", static_cast<std::uint16_t>(peers->dnsmasqPort), kMark,
             [&](boost::system::error_code ec, udp::socket socket) {
               if (!ec) udpMark = markOf(socket.native_handle());
             });
  tcp::acceptor listener(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  connectTcp(io, "127.0.0.1", listener.local_endpoint().port(), kMark,
             [&](boost::system::error_code ec, tcp::socket socket) {
               if (!ec) tcpMark = markOf(socket.native_handle());
             });
  io.run();
  EXPECT_EQ(udpMark, kMark);
  EXPECT_EQ(tcpMark, kMark);
}

// ---- DoT ---------------------------------------------------------------------

TEST_F(DnsClientsInterop, DoTAnswersFromUnbound) {
  if (!peers->dotPort) GTEST_SKIP() << "unbound missing";
  auto client = DoTClient::make(io, {"127.0.0.1", static_cast<std::uint16_t>(peers->dotPort)}, peers->trusted());
  ASSERT_TRUE(client);
  ZoneAnswers zone;
  Slot<std::optional<Bytes>> raw;
  Slot<bool> probe;
  zone.ask(*client);
  client->forwardQuery(*wire::makeQuery("a.test", kTypeA, 0xBEEF), std::chrono::seconds(5), raw.setter());
  client->probe(probe.setter());
  io.run();
  ASSERT_NO_FATAL_FAILURE(zone.check());
  ASSERT_TRUE(raw.value && *raw.value);
  EXPECT_EQ(wire::messageId(**raw.value), 0xBEEF);
  EXPECT_EQ(probe.value, true);
}

TEST_F(DnsClientsInterop, DoTRefusesAnUntrustedOrMisnamedCertificate) {
  if (!peers->dotPort) GTEST_SKIP() << "unbound missing";
  struct Row {
    const char* name;
    std::string ca;
    std::string serverName;
  } rows[] = {
      {"wrong CA", peers->dir.file("other-ca.pem"), "127.0.0.1"},
      {"name not in the certificate", peers->dir.file("ca.pem"), "other.test"},
  };
  for (const auto& row : rows) {
    auto client = DoTClient::make(io, {"127.0.0.1", static_cast<std::uint16_t>(peers->dotPort)}, {0, row.ca});
    ASSERT_TRUE(client);
    client->setServerName(row.serverName);
    Slot<Result<std::vector<std::string>>> r;
    client->resolve("a.test", kTypeA, r.setter());
    io.restart();
    io.run();
    ASSERT_TRUE(r.value && r.value->error) << row.name;
    EXPECT_NE(r.value->error->message.find("certificate"), std::string::npos) << row.name << ": "
                                                                              << r.value->error->message;
  }
}

TEST_F(DnsClientsInterop, DoTSilentPeerTimesOut) {
  tcp::acceptor silent(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));  // never accepts
  auto client = DoTClient::make(io, {"127.0.0.1", silent.local_endpoint().port()}, peers->trusted());
  Slot<Result<std::vector<std::string>>> r;
  Slot<std::optional<Bytes>> raw;
  client->resolve("a.test", kTypeA, r.setter());
  client->forwardQuery(*wire::makeQuery("a.test", kTypeA), std::chrono::milliseconds(300), raw.setter());
  io.run();
  ASSERT_TRUE(r.value && r.value->error);
  EXPECT_EQ(r.value->error->message, "DoT timeout");
  ASSERT_TRUE(raw.value);
  EXPECT_FALSE(*raw.value);
}

// ---- DoH ---------------------------------------------------------------------

TEST_F(DnsClientsInterop, DoHThroughDnsdist) {
  ASSERT_EQ(peers->dohDown, "");
  if (!peers->dohPort) GTEST_SKIP() << "dnsdist missing";
  std::string url = "https://127.0.0.1:" + std::to_string(peers->dohPort) + "/dns-query#sni=doh.test";
  auto client = DoHClient::make(io, url, peers->trusted());
  ASSERT_TRUE(client);
  EXPECT_EQ(client->serverName(), "doh.test");
  ZoneAnswers zone;
  Slot<std::optional<Bytes>> raw;
  zone.ask(*client);
  client->query(*wire::makeQuery("a.test", kTypeA, 0xC0DE), raw.setter());
  io.run();
  ASSERT_NO_FATAL_FAILURE(zone.check());
  ASSERT_TRUE(raw.value && *raw.value);
  EXPECT_EQ(wire::messageId(**raw.value), 0xC0DE);
  EXPECT_EQ(wire::aRecords(**raw.value), std::vector<std::string>{"192.0.2.10"});
  EXPECT_GE(client->transport().idleCount(), 1u) << "keep-alive connections are parked";
  EXPECT_LE(client->transport().idleCount(), PinnedHTTPSTransport::kMaxIdle);
}

TEST_F(DnsClientsInterop, DoHFallsBackToJsonWhenTheWireFormIsRefused) {
  if (!peers->nginxPort) GTEST_SKIP() << "nginx missing";
  auto client = DoHClient::make(io, "https://127.0.0.1:" + std::to_string(peers->nginxPort) + "/dns-query",
                                peers->trusted());
  ASSERT_TRUE(client);
  Slot<Result<std::vector<std::string>>> a;
  client->resolve("k.test", kTypeA, a.setter());
  io.run();
  ASSERT_TRUE(a.value && a.value->ok()) << a.value->error->message;
  EXPECT_EQ(*a.value->value, (std::vector<std::string>{"192.0.2.21", "192.0.2.22"}));
}

// ---- DoQ ---------------------------------------------------------------------

DoQClient doqClient(asio::io_context& io, const DoQTestServer& server) {
  return DoQClient(io, {"127.0.0.1", static_cast<std::uint16_t>(server.port())}, peers->trusted());
}

TEST_F(DnsClientsInterop, DoQAnswersThroughTheTestServer) {
  DoQTestServer server(peers->dir.file("leaf.pem"), peers->dir.file("leaf.key"), peers->dnsmasqPort,
                       DoQTestServer::Mode::forward);
  ASSERT_TRUE(server.ready()) << server.why();
  DoQClient client = doqClient(io, server);
  ZoneAnswers zone;
  Slot<std::optional<Bytes>> raw, tooShort;
  Slot<bool> probe;
  zone.ask(client);
  client.forwardQuery(*wire::makeQuery("a.test", kTypeA, 0xBEEF), std::chrono::seconds(5), raw.setter());
  client.forwardQuery(Bytes(11, 0), std::chrono::seconds(5), tooShort.setter());
  ASSERT_TRUE(tooShort.value) << "an 11-byte query is answered at once";
  EXPECT_FALSE(*tooShort.value);
  client.probe(probe.setter());
  io.run();
  ASSERT_NO_FATAL_FAILURE(zone.check());
  ASSERT_TRUE(raw.value && *raw.value);
  EXPECT_EQ(wire::messageId(**raw.value), 0xBEEF) << "the caller's identifier comes back";
  EXPECT_EQ(probe.value, true);
  auto ids = server.idsSeen();
  ASSERT_EQ(ids.size(), 4u);
  for (auto id : ids) EXPECT_EQ(id, 0) << "identifier 0 on the wire";
  // GnuTLS and BoringSSL share the process; OpenSSL must not be loaded beside them.
  std::string maps = readFile("/proc/self/maps");
  EXPECT_EQ(maps.find("libssl.so.3"), std::string::npos);
  EXPECT_EQ(maps.find("libcrypto.so.3"), std::string::npos);
}

TEST_F(DnsClientsInterop, DoQMisbehavingServers) {
  struct Row {
    const char* name;
    DoQTestServer::Mode mode;
    std::optional<std::string> lookupError;  // nothing: an empty answer
    bool forwardAnswers;                     // forwardQuery gets an (empty) answer
  } rows[] = {
      {"length 0", DoQTestServer::Mode::zeroLength, std::nullopt, true},
      {"answer ends early", DoQTestServer::Mode::endEarly, "DoQ answer ended early", false},
      {"silent", DoQTestServer::Mode::silent, "DoQ timeout", false},
  };
  for (const auto& row : rows) {
    DoQTestServer server(peers->dir.file("leaf.pem"), peers->dir.file("leaf.key"), peers->dnsmasqPort, row.mode);
    ASSERT_TRUE(server.ready()) << server.why();
    DoQClient client = doqClient(io, server);
    Slot<Result<Bytes>> lookup;
    Slot<std::optional<Bytes>> raw;
    client.lookup("a.test", kTypeA, lookup.setter());
    client.forwardQuery(*wire::makeQuery("a.test", kTypeA, 7), std::chrono::seconds(5), raw.setter());
    io.restart();
    io.run();
    ASSERT_TRUE(lookup.value) << row.name;
    if (row.lookupError) {
      ASSERT_TRUE(lookup.value->error) << row.name;
      EXPECT_EQ(lookup.value->error->message, *row.lookupError) << row.name;
    } else {
      ASSERT_TRUE(lookup.value->ok()) << row.name;
      EXPECT_TRUE(lookup.value->value->empty()) << row.name;
    }
    ASSERT_TRUE(raw.value) << row.name;
    EXPECT_EQ(raw.value->has_value(), row.forwardAnswers) << row.name;
    if (*raw.value) {
      EXPECT_TRUE((*raw.value)->empty()) << row.name;
    }
  }
}

TEST_F(DnsClientsInterop, DoQRefusesWrongCertificatesAndProtocols) {
  DoQTestServer server(peers->dir.file("leaf.pem"), peers->dir.file("leaf.key"), peers->dnsmasqPort,
                       DoQTestServer::Mode::forward);
  ASSERT_TRUE(server.ready()) << server.why();
  struct Row {
    const char* name;
    std::string ca;
    std::string serverName;
    std::string alpn;
    const char* error;
  } rows[] = {
      {"wrong CA", peers->dir.file("other-ca.pem"), "127.0.0.1", "doq", "certificate"},
      {"name not in the certificate", peers->dir.file("ca.pem"), "other.test", "doq", "certificate"},
      {"ALPN the server does not speak", peers->dir.file("ca.pem"), "127.0.0.1", "h3", "handshake"},
  };
  for (const auto& row : rows) {
    DoQClient client(io, {"127.0.0.1", static_cast<std::uint16_t>(server.port())}, {0, row.ca});
    client.setServerName(row.serverName);
    client.setALPN(row.alpn);
    Slot<Result<Bytes>> r;
    client.lookup("a.test", kTypeA, r.setter());
    io.restart();
    io.run();
    ASSERT_TRUE(r.value && r.value->error) << row.name;
    EXPECT_NE(r.value->error->message.find(row.error), std::string::npos) << row.name << ": "
                                                                          << r.value->error->message;
  }
}

// The HTTP/3 example server of the ngtcp2 package offers "h3" only.
TEST_F(DnsClientsInterop, DoQAgainstAnHttp3ServerFailsTheHandshake) {
  if (!have("gtlsserver")) GTEST_SKIP() << "ngtcp2-server missing";
  int port = freePort(SOCK_DGRAM);
  Child h3({"gtlsserver", "--quiet", "127.0.0.1", std::to_string(port), peers->dir.file("leaf.key"),
            peers->dir.file("leaf.pem")},
           peers->dir.file("gtlsserver.log"));
  ASSERT_TRUE(waitUdpBound(port, h3)) << readFile(peers->dir.file("gtlsserver.log"));
  DoQClient client(io, {"127.0.0.1", static_cast<std::uint16_t>(port)}, peers->trusted());
  Slot<Result<Bytes>> r;
  client.lookup("a.test", kTypeA, r.setter());
  io.run();
  ASSERT_TRUE(r.value && r.value->error);
  EXPECT_NE(r.value->error->message.find("handshake"), std::string::npos) << r.value->error->message;
}

// ---- pinned transport against canned answers ---------------------------------

class CannedPeer {
 public:
  // socat serves `reply` to every connection once the request head (up to its
  // blank line) has come in, then holds the connection `holdSeconds`. The
  // script reads first because socat loses a reply whose command is done
  // before the request arrives: it either quits on finding the command dead
  // when its relay starts, or writes the request into the dead command's
  // socket and quits on EPIPE, the reply unsent in both cases.
  CannedPeer(const TempDir& dir, const std::string& name, const std::string& reply, int holdSeconds) {
    dir.write(name, reply);
    dir.write(name + ".sh", "sed -n '/^\\r$/q'\ncat " + dir.file(name) + "\n" +
                                (holdSeconds ? "sleep " + std::to_string(holdSeconds) + "\n" : ""));
    // A port picked free may be taken by another test's server before socat
    // binds it: socat then exits at once while the other server answers the
    // readiness check. Ready means socat still runs once its port answers.
    for (int attempt = 0; attempt < 3 && !ready; ++attempt) {
      child.stop();
      port = freePort(SOCK_STREAM);
      child.start({"socat", "OPENSSL-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork,cert=" +
                                dir.file("leaf.pem") + ",key=" + dir.file("leaf.key") + ",verify=0",
                   "SYSTEM:sh " + dir.file(name + ".sh")});
      if (!waitTcp(port)) continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ready = child.running();
    }
  }
  int port = 0;
  bool ready = false;
  Child child;
};

struct Exchange {
  std::optional<Result<PinnedResponse>> outcome;
};

// A pinned transport to `peer` that asks for "doh.test" and trusts the peers' CA.
std::shared_ptr<PinnedHTTPSTransport> pinnedTo(asio::io_context& io, const CannedPeer& peer) {
  return PinnedHTTPSTransport::make(io, "127.0.0.1", static_cast<std::uint16_t>(peer.port), "doh.test",
                                    peers->trusted());
}

TEST_F(DnsClientsInterop, PinnedTransportAgainstCannedAnswers) {
  if (!have("socat")) GTEST_SKIP() << "socat missing";
  struct Row {
    const char* name;
    std::string reply;
    int hold;
    std::optional<std::string> body;  // nothing: the error below
    const char* error;
    std::size_t parked;
  } rows[] = {
      {"two chunks and a trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\nX-T: 1\r\n\r\n", 3, "abcde",
       nullptr, 1},
      {"HTTP/1.0 without Connection", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", 3, "ok", nullptr, 0},
      {"HTTP/1.0 with Keep-Alive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nok", 3, "ok",
       nullptr, 1},
      {"Connection: close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok", 3, "ok", nullptr, 0},
      {"bytes beyond the body", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\n", 3, "ok", nullptr,
       0},
      {"Content-Length larger than sent", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nshort", 0, std::nullopt,
       "malformedResponse", 0},
      {"chunk data without CRLF", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcXY0\r\n\r\n", 3,
       std::nullopt, "malformedResponse", 0},
      {"silence", "", 15, std::nullopt, "timeout", 0},
  };
  int i = 0;
  for (const auto& row : rows) {
    CannedPeer peer(peers->dir, "reply" + std::to_string(i++), row.reply, row.hold);
    ASSERT_TRUE(peer.ready) << row.name;
    auto transport = pinnedTo(io, peer);
    ASSERT_TRUE(transport);
    Exchange e;
    transport->send({"GET", "/x", {}, {}}, [&e](Result<PinnedResponse> r) { e.outcome = std::move(r); });
    io.restart();
    io.run();
    ASSERT_TRUE(e.outcome) << row.name;
    if (row.body) {
      ASSERT_TRUE(e.outcome->ok()) << row.name << ": " << e.outcome->error->message;
      EXPECT_EQ(std::string(e.outcome->value->body.begin(), e.outcome->value->body.end()), *row.body) << row.name;
    } else {
      ASSERT_TRUE(e.outcome->error) << row.name;
      EXPECT_EQ(e.outcome->error->message, row.error) << row.name;
    }
    EXPECT_EQ(transport->idleCount(), row.parked) << row.name;
  }
}

TEST_F(DnsClientsInterop, PinnedTransportRetriesAParkedConnectionThePeerClosed) {
  if (!have("socat")) GTEST_SKIP() << "socat missing";
  CannedPeer peer(peers->dir, "closing", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0);
  ASSERT_TRUE(peer.ready);
  auto transport = pinnedTo(io, peer);
  Exchange first, second;
  transport->send({}, [&](Result<PinnedResponse> r) { first.outcome = std::move(r); });
  io.run();
  ASSERT_TRUE(first.outcome);
  ASSERT_TRUE(first.outcome->ok()) << first.outcome->error->message;
  ASSERT_EQ(transport->idleCount(), 1u);
  // Its reply sent, socat ends the connection about a second later, or at
  // once when the next request comes in: either way before any answer byte.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  transport->send({}, [&](Result<PinnedResponse> r) { second.outcome = std::move(r); });
  io.restart();
  io.run();
  ASSERT_TRUE(second.outcome);
  ASSERT_TRUE(second.outcome->ok()) << second.outcome->error->message;
  EXPECT_EQ(transport->connectionsOpened(), 2u);
}

TEST_F(DnsClientsInterop, PinnedTransportParksAtMostFour) {
  if (!have("socat")) GTEST_SKIP() << "socat missing";
  CannedPeer peer(peers->dir, "five", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 5);
  ASSERT_TRUE(peer.ready);
  auto transport = pinnedTo(io, peer);
  int ok = 0;
  for (int i = 0; i < 5; ++i) transport->send({}, [&](Result<PinnedResponse> r) { ok += r.ok(); });
  io.run();
  EXPECT_EQ(ok, 5);
  EXPECT_EQ(transport->connectionsOpened(), 5u);
  EXPECT_EQ(transport->idleCount(), 4u);
}

// ---- the terminal verb ----------------------------------------------------------

std::string cli(const std::string& args, int* status) {
  return run(std::string(VINDLE_CLI_BINARY) + " dns query " + args + " 2>&1", status);
}

TEST_F(DnsClientsInterop, QueryVerbPrintsAnswers) {
  std::string plain = "127.0.0.1:" + std::to_string(peers->dnsmasqPort);
  std::string ca = " --ca " + peers->dir.file("ca.pem");
  DoQTestServer doq(peers->dir.file("leaf.pem"), peers->dir.file("leaf.key"), peers->dnsmasqPort,
                    DoQTestServer::Mode::forward);
  ASSERT_TRUE(doq.ready()) << doq.why();
  int doqPort = doq.port();
  struct Row {
    std::string args;
    int status;
    std::vector<std::string> shows;
    bool needs = true;
  } rows[] = {
      {plain + " a.test A", 0, {"transport: Plain", "192.0.2.10", " ms"}},
      {plain + " a.test AAAA", 0, {"2001:db8::1"}},
      {plain + " ech.test HTTPS", 0, {"ech: AQIDBAUGBwg="}},
      {plain + " none.test A", 1, {"transport: Plain", "no A records"}},
      {plain + " a.test HTTPS", 1, {"no ECH configuration"}},
      {plain + " a.test A --forward", 0, {"id: 0x", "rcode: 0", "192.0.2.10"}},
      {"'tls://127.0.0.1:" + std::to_string(peers->dotPort) + "' a.test A" + ca, 0, {"transport: DoT", "192.0.2.10"},
       peers->dotPort != 0},
      {"'tls://127.0.0.1:" + std::to_string(peers->dotPort) + "#sni=other.test' a.test A" + ca, 2, {"certificate"},
       peers->dotPort != 0},
      {"'https://127.0.0.1:" + std::to_string(peers->dohPort) + "/dns-query#sni=doh.test' a.test A" + ca, 0,
       {"transport: DoH", "192.0.2.10"}, peers->dohPort != 0},
      {"'https://127.0.0.1:" + std::to_string(peers->dohPort) + "/dns-query#sni=doh.test' a.test A --forward" + ca, 0,
       {"rcode: 0", "192.0.2.10"}, peers->dohPort != 0},
      {"'https://127.0.0.1:" + std::to_string(peers->dohPort) + "/dns-query' ech.test HTTPS" + ca, 0,
       {"ech: AQIDBAUGBwg="}, peers->dohPort != 0},
      {"'quic://127.0.0.1:" + std::to_string(doqPort) + "' a.test A" + ca, 0, {"transport: DoQ", "192.0.2.10"}},
      {"'quic://127.0.0.1:" + std::to_string(doqPort) + "' a.test A --forward" + ca, 0, {"rcode: 0", "192.0.2.10"}},
      {"example.test a.test", 2, {"cannot use"}},
  };
  for (const auto& row : rows) {
    if (!row.needs) continue;
    int status = -1;
    std::string out = cli(row.args, &status);
    EXPECT_EQ(status, row.status) << row.args << "\n" << out;
    for (const auto& text : row.shows) EXPECT_NE(out.find(text), std::string::npos) << row.args << "\n" << out;
  }
}

// The verb as a person runs it: no --ca, the system's certificate store (the
// test CA bound over it inside a mount namespace of the test's own).
TEST_F(DnsClientsInterop, QueryVerbWithTheSystemTrustStore) {
  if (!peers->dotPort) GTEST_SKIP() << "unbound missing";
  if (::geteuid() != 0 || !have("unshare")) GTEST_SKIP() << "needs root for a mount namespace";
  int status = -1;
  std::string out = run("unshare -m sh -c 'mount --bind " + peers->dir.file("ca.pem") +
                            " /etc/ssl/certs/ca-certificates.crt && " + VINDLE_CLI_BINARY +
                            " dns query tls://127.0.0.1:" + std::to_string(peers->dotPort) + " a.test A' 2>&1",
                        &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("192.0.2.10"), std::string::npos) << out;
}

}  // namespace
}  // namespace vindle::dns
