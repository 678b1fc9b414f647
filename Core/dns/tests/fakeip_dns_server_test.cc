// The fake-IP DNS server on byte fixtures: what gets an answer, its bytes,
// blocked names, and how many upstream lookups a flood of repeats costs; its
// UDP attachment under a burst from several senders.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "dns/fakeip_dns_server.h"
#include "testing/fake_clock.h"

namespace vindle::dns {
namespace {

// A query for `name` (already in wire labels) of type and class, with extra
// bytes appended; header fields can be overridden.
Bytes query(const std::string& wireName, std::uint16_t type = 1, std::uint16_t klass = 1, std::uint16_t qdcount = 1,
            std::uint8_t flags = 0x01, const Bytes& tail = {}) {
  Bytes q{0xAB, 0xCD, flags, 0x00, static_cast<std::uint8_t>(qdcount >> 8), static_cast<std::uint8_t>(qdcount),
          0, 0, 0, 0, 0, static_cast<std::uint8_t>(tail.empty() ? 0 : 1)};
  q.insert(q.end(), wireName.begin(), wireName.end());
  q.insert(q.end(), {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type),
                     static_cast<std::uint8_t>(klass >> 8), static_cast<std::uint8_t>(klass)});
  q.insert(q.end(), tail.begin(), tail.end());
  return q;
}

const std::string kName("\x03" "ads" "\x07" "example" "\x00", 13);
const std::string kOther("\x03" "www" "\x07" "example" "\x00", 13);

class CountingUpstream final : public UpstreamClient {
 public:
  int asked = 0;
  void resolve(const std::string&, std::uint16_t, std::function<void(Result<Addresses>)>) override { ++asked; }
  void lookupECHConfig(const std::string&, std::function<void(Result<std::optional<Bytes>>)>) override {}
  void forwardQuery(const Bytes&, std::function<void(std::optional<Bytes>)>) override {}
  void probe() override {}
};

struct Harness {
  asio::io_context io;
  FakeIPPool pool;
  testing::FakeClock clock;
  DNSCache cache{clock};
  std::vector<storage::DNSLog> logs;
  int blocked = 0;
  std::shared_ptr<FakeIPDNSServer> server;
  explicit Harness(std::shared_ptr<UpstreamClient> doh = nullptr) {
    FakeIPServerEvents events;
    events.logDNS = [this](const storage::DNSLog& l) { logs.push_back(l); };
    events.recordBlocked = [this] { ++blocked; };
    server = std::make_shared<FakeIPDNSServer>(io, doh, std::vector<std::shared_ptr<UpstreamClient>>{}, events, pool,
                                               cache);
  }
};

TEST(FakeIPDNSServer, DroppedDatagramsTable) {
  Harness h;
  Bytes compressed = query(kName);
  compressed[12] = 0xC0;
  compressed[13] = 0x0C;
  Bytes truncated = query(kName);
  truncated.resize(truncated.size() - 3);
  struct Row {
    const char* name;
    Bytes datagram;
  } rows[] = {
      {"QDCOUNT 2", query(kName, 1, 1, 2)},
      {"a response", query(kName, 1, 1, 1, 0x81)},
      {"MX", query(kName, 15)},
      {"CHAOS class", query(kName, 1, 3)},
      {"compressed question name", compressed},
      {"11 bytes", Bytes(11, 0)},
      {"ends before the type", truncated},
      {"label past the end", Bytes{0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 9, 'a'}},
  };
  for (const auto& row : rows) EXPECT_FALSE(h.server->handleQuery(row.datagram)) << row.name;
}

TEST(FakeIPDNSServer, AnswerBytes) {
  Harness h;
  Bytes opt{0, 0, 41, 0x10, 0, 0, 0, 0, 0, 0, 0};  // an EDNS option record
  Bytes q = query(kName, 1, 1, 1, 0x01, opt);
  auto a = h.server->handleQuery(q);
  ASSERT_TRUE(a);
  std::size_t questionEnd = 12 + kName.size() + 4;
  Bytes expect{0xAB, 0xCD, 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, 0};
  expect.insert(expect.end(), q.begin() + 12, q.begin() + static_cast<std::ptrdiff_t>(questionEnd));
  expect.insert(expect.end(), {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 2, 0x58, 0, 4, 198, 18, 1, 1});
  EXPECT_EQ(*a, expect) << "question then answer, ARCOUNT 0, no OPT";
  EXPECT_EQ(h.server->handleQuery(q), a) << "a repeat gets the same address";
  auto aaaa = h.server->handleQuery(query(kName, 28));
  ASSERT_TRUE(aaaa);
  Bytes tail(aaaa->end() - 16, aaaa->end());
  EXPECT_EQ(tail, (Bytes{0xfd, 0, 1, 0x98, 0, 0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ((*aaaa)[aaaa->size() - 17], 16);
  EXPECT_EQ(h.logs.size(), 3u) << "no upstream: one Local record per answer";
  EXPECT_EQ(h.logs[0].server, "Local");
  EXPECT_EQ(h.logs[0].resolvedIP, "198.18.1.1");
}

TEST(FakeIPDNSServer, BlockedNameGetsNXDOMAIN) {
  Harness h;
  h.server->setAdBlockRuleSet(AdBlockRuleSet::make({"ads.example"}, {}, "test", std::nullopt));
  auto nx = h.server->handleQuery(query(kName));
  ASSERT_TRUE(nx);
  EXPECT_EQ((*nx)[2], 0x81);
  EXPECT_EQ((*nx)[3], 0x83);
  EXPECT_EQ((*nx)[7], 0) << "no answer record";
  EXPECT_EQ(nx->size(), 12 + kName.size() + 4);
  EXPECT_EQ(h.blocked, 1);
  EXPECT_TRUE(h.logs.empty()) << "no query record for a blocked name";
  EXPECT_TRUE(h.server->handleQuery(query(kOther)));
}

TEST(FakeIPDNSServer, RepeatsShareOneUpstreamLookup) {
  auto upstream = std::make_shared<CountingUpstream>();
  Harness h(upstream);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(h.server->handleQuery(query(kOther)));
  h.io.run();
  EXPECT_EQ(upstream->asked, 1) << "one lookup while it is in flight";
  h.cache.store("cached.example", {"192.0.2.1"}, 600);
  const std::string cached("\x06" "cached" "\x07" "example" "\x00", 16);
  ASSERT_TRUE(h.server->handleQuery(query(cached)));
  h.io.restart();
  h.io.run();
  EXPECT_EQ(upstream->asked, 1) << "a live cache entry needs no lookup";
  EXPECT_EQ(h.server->lookupsStarted(), 1u);
}

// Queries from three sockets, sent before the server reads any, so that they
// are read in batches; every seventh sent is an MX query, which gets no
// answer (so the ones dropped are not all from one sender). Each
// sender gets exactly the answers to its own address queries, in order, each
// for its own name, and every name its own address.
TEST(FakeIPUDPListener, BurstFromSeveralSendersEachGetsItsOwnAnswers) {
  Harness h;
  std::string why;
  auto listener = FakeIPUDPListener::bind(h.io, h.server, "127.0.0.1", 0, &why);
  ASSERT_TRUE(listener) << why;
  constexpr int kSenders = 3;
  constexpr int kEach = 60;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(listener->port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int fds[kSenders];
  for (int& fd : fds) {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    timeval bound{10, 0};  // a lost answer fails the test instead of hanging it
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  }
  auto nameOf = [](int sender, int i) {
    std::string label = "s" + std::to_string(sender) + "q" + std::to_string(i);
    return std::string(1, static_cast<char>(label.size())) + label + std::string("\x04" "test" "\x00", 6);
  };
  auto dropped = [](int c, int i) { return (i * kSenders + c) % 7 == 3; };
  std::size_t answered = 0;
  for (int i = 0; i < kEach; ++i)
    for (int c = 0; c < kSenders; ++c) {
      answered += dropped(c, i) ? 0 : 1;
      Bytes q = query(nameOf(c, i), dropped(c, i) ? 15 : 1);
      q[0] = static_cast<std::uint8_t>(c);
      q[1] = static_cast<std::uint8_t>(i);
      ASSERT_EQ(::sendto(fds[c], q.data(), q.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
                static_cast<ssize_t>(q.size()));
    }
  std::thread loop([&] { h.io.run(); });
  struct Stop {
    std::unique_ptr<FakeIPUDPListener>& listener;
    std::thread& loop;
    int (&fds)[kSenders];
    ~Stop() {
      listener->stop();
      loop.join();
      for (int fd : fds) ::close(fd);
    }
  } stop{listener, loop, fds};
  std::set<Bytes> addresses;
  for (int c = 0; c < kSenders; ++c) {
    for (int i = 0; i < kEach; ++i) {
      if (dropped(c, i)) continue;
      std::uint8_t reply[512];
      ssize_t n = ::recv(fds[c], reply, sizeof reply, 0);
      ASSERT_GT(n, 0) << "sender " << c << " got no answer to query " << i;
      Bytes got(reply, reply + n);
      Bytes asked = query(nameOf(c, i));
      std::size_t questionEnd = asked.size();
      ASSERT_EQ(got.size(), questionEnd + 16) << "sender " << c << ", query " << i;
      EXPECT_EQ(got[0], c);
      EXPECT_EQ(got[1], i) << "sender " << c << ": answers in the order asked, none from another query";
      EXPECT_EQ(Bytes(got.begin() + 12, got.begin() + static_cast<std::ptrdiff_t>(questionEnd)),
                Bytes(asked.begin() + 12, asked.end()))
          << "sender " << c << ", query " << i;
      addresses.insert(Bytes(got.end() - 4, got.end()));
    }
  }
  EXPECT_EQ(addresses.size(), answered) << "one address per name";
}

}  // namespace
}  // namespace vindle::dns
