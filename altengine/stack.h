// The narrow interface to the user-space TCP/IP stack: a listener that hands
// over each connection a client opened to any destination, and the accepted
// connection, whose local address and port are that destination. The lwIP
// binding supplies the real one; KernelStack is a kernel-socket adapter for
// tests, whose "local address" comes from a map the test fills.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "byte_stream.h"

namespace vc::alt {

class StackConnection : public ByteStream {
 public:
  virtual std::optional<boost::asio::ip::address_v4> local_address() const = 0;
  virtual std::optional<std::uint16_t> local_port() const = 0;
};

using StackConnectionPtr = std::shared_ptr<StackConnection>;
using AcceptHandler = std::function<void(StackConnectionPtr)>;

class StackListener {
 public:
  virtual ~StackListener() = default;
  // Starts accepting; each connection reaches handler on its own strand.
  virtual std::optional<Error> listen(int backlog, AcceptHandler handler) = 0;
  virtual void close() = 0;
};

// An address and port inside the stack.
struct StackEndpoint {
  boost::asio::ip::address_v4 address;
  std::uint16_t port = 0;
  bool operator==(const StackEndpoint&) const = default;
};

// A datagram that reached a UDP endpoint: who sent it and where it was going
// (the real destination, also for datagrams the stack hands over because no
// other endpoint took them).
using DatagramHandler = std::function<void(Bytes data, StackEndpoint source, StackEndpoint destination)>;

class StackUdp {
 public:
  virtual ~StackUdp() = default;
  // A datagram to a client of the stack, leaving from `from` (the address
  // and port the client sent its request to, so a connected client takes it).
  virtual void send_to(std::span<const std::uint8_t> data, StackEndpoint from, StackEndpoint to) = 0;
  virtual void close() = 0;
};

class Stack {
 public:
  virtual ~Stack() = default;
  // A listener bound to address:port, or the stack's error.
  virtual std::optional<Error> bind(boost::asio::ip::address_v4 address, std::uint16_t port,
                                    std::unique_ptr<StackListener>& out) = 0;
  // A UDP endpoint bound to address:port whose datagrams go to handler (on
  // any thread), or the stack's error.
  virtual std::optional<Error> bind_udp(boost::asio::ip::address_v4 address, std::uint16_t port,
                                        DatagramHandler handler, std::unique_ptr<StackUdp>& out) {
    (void)address, (void)port, (void)handler, (void)out;
    return Error{"Stack", 1, "UDP is not supported"};
  }
};

// Kernel-socket adapter: binding any address and port listens on 127.0.0.1
// at a port of the kernel's choice (port()), or, with real_bind, on the very
// address and port asked for (inside a network namespace of a test's own);
// an accepted connection's
// local address and port are the target the map holds for the client's
// source port, else the default target. A second bind while one listener is
// open fails with "Address already in use", as the stack's would.
class KernelStack : public Stack {
 public:
  struct Target {
    boost::asio::ip::address_v4 address;
    std::uint16_t port = 0;
  };
  explicit KernelStack(boost::asio::io_context& io, bool real_bind = false) : io_(io), real_bind_(real_bind) {}

  std::optional<Error> bind(boost::asio::ip::address_v4 address, std::uint16_t port,
                            std::unique_ptr<StackListener>& out) override;
  // UDP: a socket on 127.0.0.1 at a port of the kernel's choice (udp_port());
  // a datagram's destination is the target the map holds for its source
  // port, else the default target. Replies leave from that socket; the
  // source each reply asked for is kept (reply_sources()).
  std::optional<Error> bind_udp(boost::asio::ip::address_v4 address, std::uint16_t port, DatagramHandler handler,
                                std::unique_ptr<StackUdp>& out) override;
  std::uint16_t udp_port() const;
  std::vector<StackEndpoint> reply_sources() const;

  void set_default_target(Target t);
  void map_source_port(std::uint16_t source_port, Target t);
  // The loopback port of the open listener (0 when none).
  std::uint16_t port() const;

 private:
  friend class KernelListener;
  friend class KernelUdp;
  std::optional<Target> target_for(std::uint16_t source_port) const;
  void released();

  boost::asio::io_context& io_;
  bool real_bind_;
  mutable std::mutex lock_;
  std::optional<Target> default_target_;
  std::map<std::uint16_t, Target> by_source_;
  std::uint16_t port_ = 0;
  bool bound_ = false;
  std::uint16_t udp_port_ = 0;
  bool udp_bound_ = false;
  std::vector<StackEndpoint> reply_sources_;
};

}  // namespace vc::alt
