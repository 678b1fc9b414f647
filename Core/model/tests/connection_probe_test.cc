#include "model/connection_probe.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <future>
#include <thread>

namespace vindle {
namespace {

using State = ProbeableConnection::State;

// A connection whose states the test drives.
class FakeConnection final : public ProbeableConnection {
 public:
  void setStateHandler(StateHandler h) override { handler = std::move(h); }
  void start() override { ++starts; }
  void cancel() override {
    ++cancels;
    if (handler) handler(State::cancelled);
  }
  void enter(State s) {
    if (handler) handler(s);
  }
  StateHandler handler;
  int starts = 0;
  int cancels = 0;
};

struct Results {
  std::vector<bool> values;
  std::function<void(bool)> completion() {
    return [this](bool v) { values.push_back(v); };
  }
};

// A probe of a fake connection on the test's own context, started and run
// until it has started the connection.
class FakeConnectionProbe : public ::testing::Test {
 protected:
  void probe(double timeout) {
    probeConnection(conn, r.completion(), timeout, io.get_executor());
    io.poll();
  }
  boost::asio::io_context io;
  std::shared_ptr<FakeConnection> conn = std::make_shared<FakeConnection>();
  Results r;
};

TEST_F(FakeConnectionProbe, ReadyReportsTrueOnceAndCancels) {
  probe(3600);
  EXPECT_EQ(conn->starts, 1);
  conn->enter(State::preparing);
  conn->enter(State::ready);
  conn->enter(State::failed);
  io.poll();
  EXPECT_EQ(r.values, std::vector<bool>{true});
  EXPECT_EQ(conn->cancels, 1);
}

TEST_F(FakeConnectionProbe, FailureReportsFalseAndTheFollowingCancelNothing) {
  probe(3600);
  conn->enter(State::failed);  // the probe cancels, which reports cancelled again
  io.poll();
  EXPECT_EQ(r.values, std::vector<bool>{false});
  EXPECT_EQ(conn->cancels, 1);
}

TEST_F(FakeConnectionProbe, WaitingConnectionTimesOut) {
  probe(0.01);
  conn->enter(State::waiting);
  io.run_for(std::chrono::seconds(5));  // returns once the time-out has run
  EXPECT_EQ(r.values, std::vector<bool>{false});
  EXPECT_EQ(conn->cancels, 1);
  conn->enter(State::ready);  // too late
  io.restart();
  io.poll();
  EXPECT_EQ(r.values, std::vector<bool>{false});
}

TEST_F(FakeConnectionProbe, WithoutCompletionStillStartsAndCancels) {
  probeConnection(conn, nullptr, 3600, io.get_executor());
  io.poll();
  conn->enter(State::ready);
  EXPECT_EQ(conn->starts, 1);
  EXPECT_EQ(conn->cancels, 1);
}

bool probeTCP(std::uint16_t port) {
  std::promise<bool> result;
  auto future = result.get_future();
  auto caller = std::this_thread::get_id();
  probeConnection(makeTCPProbeConnection(probeExecutor(), "127.0.0.1", port),
                  [&result, caller](bool ok) {
                    EXPECT_NE(std::this_thread::get_id(), caller);
                    result.set_value(ok);
                  },
                  10);
  EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  return future.get();
}

TEST(ConnectionProbeTest, TCPOnLoopback) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  std::uint16_t open = acceptor.local_endpoint().port();
  EXPECT_TRUE(probeTCP(open));

  std::uint16_t closed;
  {
    boost::asio::ip::tcp::acceptor other(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    closed = other.local_endpoint().port();
  }
  EXPECT_FALSE(probeTCP(closed));
}

}  // namespace
}  // namespace vindle
