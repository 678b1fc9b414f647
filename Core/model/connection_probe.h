#pragma once

// A one-shot check that a prepared connection becomes ready within a time
// limit. The DNS clients and the smart-DNS resolver use it to warm up their
// upstream connections.

#include <utility>  // before Boost: g++ 12 with Boost 1.74 asio

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vindle {

// A connection that has been set up with its endpoint and parameters but not
// started. Implementations report state changes through the handler, from any
// thread, and report `cancelled` after cancel().
class ProbeableConnection {
 public:
  enum class State { setup, preparing, waiting, ready, failed, cancelled };
  using StateHandler = std::function<void(State)>;

  virtual ~ProbeableConnection() = default;
  // Set before start().
  virtual void setStateHandler(StateHandler handler) = 0;
  virtual void start() = 0;
  virtual void cancel() = 0;
};

// A TCP connection to `host` (a name or an IP literal) and `port`: preparing
// while it resolves and connects, ready once connected, failed when neither
// works. Runs on `executor`.
std::shared_ptr<ProbeableConnection> makeTCPProbeConnection(boost::asio::any_io_executor executor, std::string host,
                                                             std::uint16_t port);

// The process-wide background executor probes run on (one thread, started on
// first use).
boost::asio::any_io_executor probeExecutor();

// Starts `connection` and reports exactly once: true when it became ready,
// false when it failed, was cancelled by someone else, or the time-out fired
// first. The connection is cancelled before the report. `completion` may be
// empty; it runs on `executor` (the probe executor by default), never on the
// caller's thread.
void probeConnection(std::shared_ptr<ProbeableConnection> connection, std::function<void(bool)> completion,
                     double timeoutSeconds);
void probeConnection(std::shared_ptr<ProbeableConnection> connection, std::function<void(bool)> completion,
                     double timeoutSeconds, boost::asio::any_io_executor executor);

}  // namespace vindle
