// The binding's values and objects inside one process: error codes,
// interface names, addresses and networks, the callback queue, the stack
// owner, and TCP and UDP through an interface whose output is fed back into
// its own input (a client of the stack talking to a catch-all of the same
// stack, to any destination).
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "LwIP/core.h"
#include "LwIP/netif.h"
#include "LwIP/tcp.h"
#include "LwIP/udp.h"
#include "echo_server.h"
#include "common/log.h"
#include "vindle_lwip_owner.h"

namespace vc::lwip {
namespace {

TEST(LwIPErrorTest, RawValuesMapToCasesAndNothingElse) {
  struct Row {
    const char* name;
    int raw;
    std::optional<LwIPError> expected;
  };
  const Row rows[] = {
      {"ok is no error", 0, std::nullopt},
      {"below the range", -17, std::nullopt},
      {"positive", 5, std::nullopt},
      {"first", -1, LwIPError::outOfMemory},
      {"abort", -13, LwIPError::connectionAborted},
      {"last", -16, LwIPError::illegalArgument},
  };
  for (const Row& row : rows) EXPECT_EQ(lwipErrorFromRaw(row.raw), row.expected) << row.name;
  for (int raw = -1; raw >= -16; --raw) EXPECT_EQ(static_cast<int>(*lwipErrorFromRaw(raw)), raw);
  EXPECT_STREQ(lwipErrorName(LwIPError::connAlreadyEstablished), "connAlreadyEstablished");
  EXPECT_THROW(throwIfError(-14), LwIPException);
  EXPECT_NO_THROW(throwIfError(0));
  EXPECT_NO_THROW(throwIfError(3));
}

TEST(InterfaceNameTest, CountsThroughTwentyCharactersAndWraps) {
  struct Row {
    std::uint64_t n;
    const char* name;
  };
  const Row rows[] = {{0, "e0"}, {9, "e9"}, {10, "e:"}, {19, "eC"}, {20, "e0"}, {41, "e1"}};
  for (const Row& row : rows) EXPECT_EQ(interfaceName(row.n), row.name) << row.n;
}

TEST(IP4AddressTest, ParsesTheClassicFormsOnly) {
  struct Row {
    const char* text;
    const char* expected;  // null: no value
  };
  const Row rows[] = {
      {"0.0.0.0", "0.0.0.0"},       {"10.7.0.1", "10.7.0.1"}, {"255.255.255.255", nullptr},
      {"", nullptr},                {"1.2.3.300", nullptr},   {"10.1", "10.0.0.1"},
      {"203.0.113.7", "203.0.113.7"}, {"a.b.c.d", nullptr},
  };
  for (const Row& row : rows) {
    auto a = IP4Address::fromString(row.text);
    if (row.expected == nullptr) {
      EXPECT_FALSE(a.has_value()) << row.text;
    } else {
      ASSERT_TRUE(a.has_value()) << row.text;
      EXPECT_EQ(a->description(), row.expected);
    }
  }
  EXPECT_EQ(IP4Address::fromString("0.0.0.0")->address, 0u);
  EXPECT_EQ(IP4Address::fromOctets(10, 0, 0, 1).hostOrder(), 0x0A000001u);
  EXPECT_EQ(IP4Address::fromOctets(10, 0, 0, 1), *IP4Address::fromString("10.0.0.1"));
}

TEST(IP4AddressTest, SuccessorStaysInsideTheNetwork) {
  IP4Network net24(24, IP4Address::fromOctets(10, 0, 0, 0));
  IP4Network all(0, IP4Address());
  struct Row {
    const char* name;
    IP4Address address;
    const IP4Network& network;
    const char* expected;
  };
  const Row rows[] = {
      {"inside", IP4Address::fromOctets(10, 0, 0, 254), net24, "10.0.0.255"},
      {"last of the network", IP4Address::fromOctets(10, 0, 0, 255), net24, nullptr},
      {"carries into the next octet", IP4Address::fromOctets(10, 0, 0, 255), all, "10.0.1.0"},
      {"all ones", IP4Address(0xFFFFFFFFu), all, nullptr},
  };
  for (const Row& row : rows) {
    auto next = row.address.successor(row.network);
    if (row.expected == nullptr) {
      EXPECT_FALSE(next.has_value()) << row.name;
    } else {
      ASSERT_TRUE(next.has_value()) << row.name;
      EXPECT_EQ(next->description(), row.expected) << row.name;
    }
  }
}

TEST(IP4NetworkTest, NetmasksAndContainment) {
  IP4Network net24(24, IP4Address::fromOctets(10, 0, 0, 0));
  EXPECT_EQ(net24.netmask.description(), "255.255.255.0");
  EXPECT_TRUE(net24.contains(IP4Address::fromOctets(10, 0, 0, 77)));
  EXPECT_FALSE(net24.contains(IP4Address::fromOctets(10, 0, 1, 77)));
  IP4Network all(0, IP4Address());
  EXPECT_EQ(all.netmask.description(), "0.0.0.0");
  EXPECT_TRUE(all.contains(IP4Address(0xFFFFFFFFu)));
  EXPECT_EQ(IP4Network(32, IP4Address::fromOctets(1, 2, 3, 4)).netmask.description(), "255.255.255.255");
  IP4Network masked = IP4Network::masking(20, IP4Address::fromOctets(172, 16, 37, 9));
  EXPECT_EQ(masked.baseAddress.description(), "172.16.32.0");
  EXPECT_EQ(masked.netmask.description(), "255.255.240.0");
  EXPECT_FALSE(Hooks::inputResultFromRaw(2).has_value());
  EXPECT_EQ(Hooks::inputResultFromRaw(1), Hooks::IP4InputHookResult::consumed);
}

TEST(CallbackQueueTest, CollectsUntilTheQueueIsSetThenRunsInOrderOnce) {
  boost::asio::io_context io;
  CallbackQueue queue;
  std::vector<int> order;
  queue.schedule([&] { order.push_back(1); });
  queue.schedule([&] { order.push_back(2); });
  io.run();
  io.restart();
  EXPECT_TRUE(order.empty());
  queue.setQueue(io.get_executor());
  queue.schedule([&] { order.push_back(3); });
  io.run();
  io.restart();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  queue.setQueue(io.get_executor());
  io.run();
  EXPECT_EQ(order.size(), 3u);
}

TEST(StackOwnerTest, TheSecondKindOfStackFailsToStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (vindle_lwip_claim_owner(VINDLE_LWIP_OWNER_ENGINE) != 1) std::_Exit(1);
        try {
          startStackOnce();
        } catch (const LwIPException& e) {
          std::_Exit(e.error() == LwIPError::illegalValue ? 3 : 2);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(3), "");
}

// An interface whose output comes back as its input: packets the stack sends
// to other addresses (routed here by the route hook) arrive as traffic for
// those addresses.
class Loopback : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stack assertions show in the test's output.
    stack_log_.set([](void*, int32_t, const char* text) { std::fprintf(stderr, "%s\n", text); }, nullptr);
    thread_ = std::thread([this] {
      vc::LogScope named(&stack_log_);
      io_.run();
    });
    interface_ = NetworkInterface::create(IP4Address::fromOctets(10, 9, 0, 1), IP4Address::fromOctets(255, 255, 255, 0),
                                          IP4Address(), 1500, [this](Bytes packet) {
                                            try {
                                              interface_->input(packet);
                                            } catch (const LwIPException&) {
                                              ++inputErrors_;
                                            }
                                          });
    NetworkInterface* raw = interface_.get();
    Hooks::setIp4RouteHook([raw](IP4Address, IP4Address) { return raw; });
    interface_->setQueue(boost::asio::make_strand(io_));
  }
  void TearDown() override {
    Hooks::setIp4RouteHook(nullptr);
    Hooks::setIp4InputHook(nullptr);
    interface_->remove();
    work_.reset();
    thread_.join();
    interface_.reset();
    EXPECT_EQ(inputErrors_.load(), 0);
    EXPECT_EQ(assertionCount(), 0);
  }

  // A client connection from the interface to address:port, ready.
  std::shared_ptr<TCPConnection> connectTo(const char* address, std::uint16_t port) {
    auto c = TCPConnection::create(*interface_);
    auto ready = std::make_shared<std::promise<TCPBase::State>>();
    auto once = std::make_shared<std::once_flag>();
    auto f = ready->get_future();
    c->setStateUpdateHandler([ready, once](TCPBase::State s) {
      if (s.kind != TCPBase::State::Kind::preparing) std::call_once(*once, [&] { ready->set_value(s); });
    });
    c->setQueue(boost::asio::make_strand(io_));
    c->connect(*IP4Address::fromString(address), port);
    EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(f.get().kind, TCPBase::State::Kind::ready);
    c->setStateUpdateHandler(nullptr);
    return c;
  }

  // A listener on port 1080 of every address, its accepted connections
  // handed to onAccept.
  std::shared_ptr<TCPListener> listenAll(TCPListener::AcceptHandler onAccept) {
    auto listener = TCPListener::create(IP4Address(), 1080, true);
    listener->setAcceptHandler(std::move(onAccept));
    listener->listen(32);
    listener->setQueue(boost::asio::make_strand(io_));
    return listener;
  }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
  vc::LogSink stack_log_;  // the io thread's
  std::thread thread_;
  std::shared_ptr<NetworkInterface> interface_;
  std::atomic<int> inputErrors_{0};
};

// Collects what a connection receives until the peer's end of stream.
struct Collector {
  std::mutex mutex;
  std::condition_variable cv;
  Bytes bytes;
  bool ended = false;

  TCPConnection::RecvHandler handler() {
    return [this](Bytes b, std::function<void()> done) {
      std::lock_guard<std::mutex> lock(mutex);
      if (b.empty()) ended = true;
      bytes.insert(bytes.end(), b.begin(), b.end());
      done();
      cv.notify_all();
    };
  }
  bool waitEnd() {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(30), [this] { return ended; });
  }
};

TEST_F(Loopback, ReadyIsReportedOnceTheQueueIsSetAfterAcceptance) {
  std::promise<std::shared_ptr<TCPConnection>> accepted;
  auto listener = listenAll([&](std::shared_ptr<TCPConnection> c) { accepted.set_value(c); });
  auto client = connectTo("203.0.113.7", 443);
  auto server = accepted.get_future().get();
  EXPECT_EQ(server->localAddress()->description(), "203.0.113.7");
  EXPECT_EQ(server->localPort(), 443);
  EXPECT_EQ(server->remoteAddress()->description(), "10.9.0.1");
  auto reported = std::make_shared<std::promise<TCPBase::State>>();
  auto once = std::make_shared<std::once_flag>();
  auto future = reported->get_future();
  server->setStateUpdateHandler([reported, once](TCPBase::State s) {
    std::call_once(*once, [&] { reported->set_value(s); });
  });
  server->setQueue(boost::asio::make_strand(io_));
  EXPECT_EQ(future.get().kind, TCPBase::State::Kind::ready);
  client->requestCancel();
  server->requestCancel();
  listener->requestCancel();
}

TEST_F(Loopback, BackToBackSendsArriveInOrderAndHalfCloseKeepsTheOtherWay) {
  testing::EchoServer server(io_, *interface_, 1080, 32);
  auto client = connectTo("198.51.100.20", 8080);
  Collector got;
  client->setRecvHandler(got.handler());
  // Sends issued without waiting for completions, one of them empty, and
  // far more than the send buffer: every byte once, in order, and every
  // completion runs.
  Bytes expected;
  std::atomic<int> completions{0};
  for (int i = 0; i < 64; ++i) {
    Bytes chunk(i == 10 ? 0 : 16384 + i);
    for (std::size_t j = 0; j < chunk.size(); ++j) chunk[j] = static_cast<std::uint8_t>(i * 31 + j);
    expected.insert(expected.end(), chunk.begin(), chunk.end());
    client->send(chunk, [&] { ++completions; });
  }
  // Our end of stream: the echo keeps coming and ends after the last byte.
  client->shutdownWrite();
  ASSERT_TRUE(got.waitEnd());
  EXPECT_EQ(got.bytes.size(), expected.size());
  EXPECT_TRUE(got.bytes == expected);
  EXPECT_EQ(completions.load(), 64);
  client->requestCancel();
  std::lock_guard<std::mutex> lock(server.mutex);
  ASSERT_EQ(server.locals.size(), 1u);
  EXPECT_EQ(server.locals[0].first.description(), "198.51.100.20");
  EXPECT_EQ(server.locals[0].second, 8080);
}

TEST_F(Loopback, AZeroByteSendCompletesAtOnce) {
  testing::EchoServer server(io_, *interface_, 1080, 32);
  auto client = connectTo("198.51.100.21", 9);
  std::promise<void> done;
  client->send({}, [&] { done.set_value(); });
  EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  client->requestCancel();
}

TEST_F(Loopback, BytesWithoutAReceiveHandlerAreAcknowledgedAndDropped) {
  // The server side has no receive handler: more than one receive window of
  // bytes still goes through, because each delivery reopens the window.
  std::promise<std::shared_ptr<TCPConnection>> accepted;
  auto listener = listenAll([&](std::shared_ptr<TCPConnection> c) {
    c->setQueue(boost::asio::make_strand(io_));
    accepted.set_value(c);
  });
  auto client = connectTo("198.51.100.22", 7);
  auto server = accepted.get_future().get();
  Bytes big(3 * 256 * 1024, 0x5a);
  client->send(big, [] {});
  for (int i = 0; i < 300 && client->sendQueue() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(client->sendQueue(), 0u);
  client->requestCancel();
  server->requestCancel();
  listener->requestCancel();
}

TEST_F(Loopback, CatchAllUdpReportsDestinationAndAnswersFromIt) {
  std::promise<std::string> seen;
  auto server = UDP::create({}, true);
  server->bindAddress(IP4Address(), 53);
  server->bindInterface(*interface_);
  std::weak_ptr<UDP> weak = server;
  server->setRecvHandler([&, weak](Bytes b, IP4Address from, std::uint16_t fromPort, IP4Address to,
                                   std::uint16_t toPort) {
    seen.set_value(from.description() + ":" + std::to_string(fromPort) + " " + to.description() + ":" +
                   std::to_string(toPort));
    if (auto u = weak.lock()) u->sendFrom(b, to, toPort, from, fromPort);
  });
  server->setQueue(boost::asio::make_strand(io_));

  std::promise<std::string> answer;
  auto client = UDP::create();
  client->bindAddress(interface_->address(), 5353);
  client->setRecvHandler([&](Bytes b, IP4Address from, std::uint16_t fromPort, IP4Address, std::uint16_t) {
    answer.set_value(from.description() + ":" + std::to_string(fromPort) + " " + std::string(b.begin(), b.end()));
  });
  client->setQueue(boost::asio::make_strand(io_));
  const std::string query = "where";
  client->sendTo(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(query.data()), query.size()),
                 IP4Address::fromOctets(198, 51, 100, 9), 5300);
  auto s = seen.get_future();
  ASSERT_EQ(s.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(s.get(), "10.9.0.1:5353 198.51.100.9:5300");
  auto a = answer.get_future();
  ASSERT_EQ(a.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(a.get(), "198.51.100.9:5300 where");
}

TEST_F(Loopback, ChunksHoldTheWindowUntilTheReaderIsDoneWithThem) {
  // The server takes bytes as chunks of the stack's buffers and keeps every
  // done closure: the client can send no more than one receive window.
  // Once released, the rest arrives intact, then the end of stream.
  std::mutex mutex;
  std::condition_variable cv;
  Bytes got;
  std::vector<std::function<void()>> held;
  bool releaseAtOnce = false;
  bool ended = false;
  std::promise<std::shared_ptr<TCPConnection>> accepted;
  auto listener = listenAll([&](std::shared_ptr<TCPConnection> c) {
    c->setChunkRecvHandler([&](BufferChunk chunk, std::function<void()> done) {
      std::unique_lock lock(mutex);
      if (chunk.empty()) ended = true;
      got.insert(got.end(), chunk.bytes().begin(), chunk.bytes().end());
      if (releaseAtOnce) {
        lock.unlock();
        done();
      } else {
        held.push_back(std::move(done));
      }
      cv.notify_all();
    });
    c->setQueue(boost::asio::make_strand(io_));
    accepted.set_value(c);
  });
  auto client = connectTo("198.51.100.23", 80);
  auto server = accepted.get_future().get();
  Bytes expected(1024 * 1024);
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  client->send(expected, [] {});
  client->shutdownWrite();

  std::size_t before = 0;
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(mutex);
    if (got.size() > 0 && got.size() == before) break;
    before = got.size();
  }
  std::vector<std::function<void()>> release;
  {
    std::lock_guard lock(mutex);
    EXPECT_GT(got.size(), 0u);
    EXPECT_LE(got.size(), 256u * 1024);
    EXPECT_FALSE(ended);
    releaseAtOnce = true;
    release.swap(held);
  }
  for (auto& done : release) done();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return ended; }));
    EXPECT_TRUE(got == expected);
  }
  client->requestCancel();
  server->requestCancel();
  listener->requestCancel();
}

// A UDP datagram from 10.9.0.2:port to 198.51.100.9:53, its IP header summed
// and its UDP checksum right or off by one.
Bytes udpDatagram(std::uint16_t port, const std::string& payload, bool rightChecksum) {
  const std::size_t udpLength = 8 + payload.size();
  Bytes p(20 + udpLength, 0);
  auto put16 = [&](std::size_t at, std::uint32_t v) {
    p[at] = static_cast<std::uint8_t>(v >> 8);
    p[at + 1] = static_cast<std::uint8_t>(v);
  };
  auto sum = [&](std::size_t from, std::size_t to, std::uint32_t seed) {
    for (std::size_t i = from; i < to; i += 2) seed += (p[i] << 8) | (i + 1 < to ? p[i + 1] : 0);
    while (seed >> 16) seed = (seed & 0xFFFF) + (seed >> 16);
    return seed;
  };
  p[0] = 0x45;
  put16(2, p.size());
  p[8] = 64;
  p[9] = 17;
  const std::uint8_t addresses[8] = {10, 9, 0, 2, 198, 51, 100, 9};
  std::copy(addresses, addresses + 8, p.begin() + 12);
  put16(10, ~sum(0, 20, 0) & 0xFFFF);
  put16(20, port);
  put16(22, 53);
  put16(24, udpLength);
  std::copy(payload.begin(), payload.end(), p.begin() + 28);
  std::uint32_t pseudo = sum(12, 20, 17 + static_cast<std::uint32_t>(udpLength));
  std::uint16_t checksum = static_cast<std::uint16_t>(~sum(20, p.size(), pseudo));
  put16(26, rightChecksum ? checksum : checksum ^ 1);
  return p;
}

TEST_F(Loopback, TransportChecksumsAreVerifiedUnlessTheDeviceVouchesForThem) {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> seen;
  auto server = UDP::create({}, true);
  server->bindAddress(IP4Address(), 53);
  server->bindInterface(*interface_);
  server->setRecvHandler([&](Bytes b, IP4Address, std::uint16_t, IP4Address, std::uint16_t) {
    std::lock_guard lock(mutex);
    seen.emplace_back(b.begin(), b.end());
    cv.notify_all();
  });
  server->setQueue(boost::asio::make_strand(io_));

  using C = NetworkInterface::Checksums;
  struct Case {
    const char* name;
    C checksums;
    bool right;
    bool delivered;
  } cases[] = {
      {"verified-right", C::verify, true, true},
      {"verified-wrong", C::verify, false, false},
      {"vouched-wrong", C::vouchedForByDevice, false, true},
      {"verified-wrong-after-a-vouched-one", C::verify, false, false},
  };
  std::uint16_t port = 4000;
  for (const Case& c : cases) interface_->input(udpDatagram(port++, c.name, c.right), c.checksums);
  interface_->input(udpDatagram(port, "end", true));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !seen.empty() && seen.back() == "end"; }));
  }
  for (const Case& c : cases)
    EXPECT_EQ(std::find(seen.begin(), seen.end(), c.name) != seen.end(), c.delivered) << c.name;
  server->setRecvHandler(nullptr);
}

}  // namespace
}  // namespace vc::lwip
