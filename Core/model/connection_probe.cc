#include "model/connection_probe.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace vindle {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// A Boolean guarded by its own lock: the once-only flag of a probe.
class AtomicBool {
 public:
  explicit AtomicBool(bool initial) : value_(initial) {}
  // Sets the value and answers whether it was false before.
  bool testAndSet() {
    std::lock_guard lock(lock_);
    if (value_) return false;
    value_ = true;
    return true;
  }

 private:
  std::mutex lock_;
  bool value_;
};

class TCPProbeConnection final : public ProbeableConnection, public std::enable_shared_from_this<TCPProbeConnection> {
 public:
  TCPProbeConnection(asio::any_io_executor executor, std::string host, std::uint16_t port)
      : strand_(asio::make_strand(executor)), resolver_(strand_), socket_(strand_), host_(std::move(host)), port_(port) {}

  void setStateHandler(StateHandler handler) override { handler_ = std::move(handler); }

  void start() override {
    asio::post(strand_, [self = shared_from_this()] { self->begin(); });
  }

  void cancel() override {
    asio::post(strand_, [self = shared_from_this()] {
      if (self->done_) return;
      self->done_ = true;
      self->resolver_.cancel();
      boost::system::error_code ignored;
      self->socket_.close(ignored);
      self->report(State::cancelled);
    });
  }

 private:
  void begin() {
    if (done_) return;
    report(State::preparing);
    resolver_.async_resolve(host_, std::to_string(port_), [self = shared_from_this()](auto ec, auto results) {
      if (self->done_) return;
      if (ec || results.empty()) return self->fail();
      asio::async_connect(self->socket_, results, [self](auto connectError, const auto&) {
        if (self->done_) return;
        if (connectError) return self->fail();
        self->report(State::ready);
      });
    });
  }

  void fail() {
    done_ = true;
    report(State::failed);
  }

  void report(State state) {
    if (handler_) handler_(state);
  }

  asio::strand<asio::any_io_executor> strand_;
  tcp::resolver resolver_;
  tcp::socket socket_;
  std::string host_;
  std::uint16_t port_;
  StateHandler handler_;
  bool done_ = false;  // failed or cancelled; touched on the strand only
};

struct ProbeState {
  ProbeState(std::shared_ptr<ProbeableConnection> c, std::function<void(bool)> done, asio::any_io_executor ex)
      : connection(std::move(c)), completion(std::move(done)), executor(std::move(ex)), timer(executor) {}

  void finish(bool result) {
    if (!once.testAndSet()) return;
    connection->cancel();
    if (completion) asio::post(executor, [completion = std::move(completion), result] { completion(result); });
  }

  AtomicBool once{false};
  std::shared_ptr<ProbeableConnection> connection;
  std::function<void(bool)> completion;
  asio::any_io_executor executor;
  asio::steady_timer timer;
};

}  // namespace

std::shared_ptr<ProbeableConnection> makeTCPProbeConnection(asio::any_io_executor executor, std::string host,
                                                             std::uint16_t port) {
  return std::make_shared<TCPProbeConnection>(std::move(executor), std::move(host), port);
}

asio::any_io_executor probeExecutor() {
  struct Background {
    asio::io_context context{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
  };
  // Lives for the whole process: probes may still be pending at exit.
  static Background* background = [] {
    auto* b = new Background;
    std::thread([b] { b->context.run(); }).detach();
    return b;
  }();
  return background->context.get_executor();
}

void probeConnection(std::shared_ptr<ProbeableConnection> connection, std::function<void(bool)> completion,
                     double timeoutSeconds) {
  probeConnection(std::move(connection), std::move(completion), timeoutSeconds, probeExecutor());
}

void probeConnection(std::shared_ptr<ProbeableConnection> connection, std::function<void(bool)> completion,
                     double timeoutSeconds, asio::any_io_executor executor) {
  auto state = std::make_shared<ProbeState>(std::move(connection), std::move(completion), executor);
  // The time-out holds the probe until it fires (and then does nothing when
  // the probe already reported); the connection's handler only refers to it,
  // so the two never keep each other alive.
  std::weak_ptr<ProbeState> weak = state;
  state->connection->setStateHandler([weak](ProbeableConnection::State s) {
    auto probe = weak.lock();
    if (!probe) return;
    using S = ProbeableConnection::State;
    if (s == S::ready) probe->finish(true);
    else if (s == S::failed || s == S::cancelled) probe->finish(false);
  });
  asio::post(executor, [state] { state->connection->start(); });
  double seconds = std::isfinite(timeoutSeconds) && timeoutSeconds > 0 ? timeoutSeconds : 0;
  asio::post(executor, [state, seconds] {
    state->timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::min(seconds, 1e9))));
    state->timer.async_wait([state](const boost::system::error_code&) { state->finish(false); });
  });
}

}  // namespace vindle
