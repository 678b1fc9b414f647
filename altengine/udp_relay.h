// The engine's UDP NAT relay: one stack UDP endpoint (0.0.0.0:1081) takes the
// datagrams no other endpoint took; each flow (client address and port,
// destination host and port) gets a session with its own outbound UDP socket
// to the destination (the fake-IP domain when the address is a fake one).
// Replies go back to the client from the address and port it sent to.
//
// At most 2,048 sessions, the least recently used evicted first (O(1));
// sessions idle for more than 60 s go at the sweep every 10 s; a session
// whose socket fails is removed at once, so the flow's next datagram starts
// a new one. Every session counts as one open connection while it lives and
// leaves one record ("UDP_RELAY", bytes both ways) when it ends, stop
// included.
//
// Everything runs on the relay's strand; the stack's handler posts there.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "alt_types.h"
#include "stack.h"

namespace vc::alt {

struct UdpRelayOptions {
  std::size_t max_sessions = 2048;
  std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(60);
  std::chrono::steady_clock::duration sweep_every = std::chrono::seconds(10);
  // The clock the idle times are read from (tests move it).
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  // Makes the outbound sockets (family AF_INET or AF_INET6): the host passes
  // the native dialer's factory, which marks them to bypass the tunnel. -1
  // on failure.
  std::function<int(int family)> socket_factory;
};

class UdpRelay : public std::enable_shared_from_this<UdpRelay> {
 public:
  static constexpr std::uint16_t kPort = 1081;

  UdpRelay(boost::asio::io_context& io, Stack& stack, Sinks sinks, UdpRelayOptions options = {});
  ~UdpRelay();

  // On the relay's strand (or before any datagram); false when the endpoint
  // cannot be bound.
  std::optional<Error> start();
  void stop();

  // The stack's handler (any thread).
  void on_datagram(Bytes data, StackEndpoint source, StackEndpoint destination);
  // One sweep now (the timer's work; tests call it after moving the clock).
  void sweep();

  std::size_t session_count() const;
  bool has_session(const std::string& key) const;
  boost::asio::any_io_executor executor() const { return strand_; }

 private:
  struct Session;
  using SessionPtr = std::shared_ptr<Session>;

  void handle(Bytes data, StackEndpoint source, StackEndpoint destination);
  void open(const SessionPtr& s);
  void connected(const SessionPtr& s, const boost::asio::ip::udp::endpoint& to);
  void forward(const SessionPtr& s, Bytes data);
  void receive(const SessionPtr& s);
  // Removes the session from the table (when it is there) and ends it once.
  void end(SessionPtr s, const char* why);
  void fail(const SessionPtr& s, const std::string& error);
  void schedule_sweep();
  void log(LogLevel level, const std::string& text) const;

  Stack& stack_;
  Sinks sinks_;
  UdpRelayOptions options_;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  std::unique_ptr<StackUdp> endpoint_;
  boost::asio::steady_timer timer_;
  bool running_ = false;
  std::list<std::string> lru_;  // least recently used first
  std::unordered_map<std::string, SessionPtr> sessions_;
};

}  // namespace vc::alt
