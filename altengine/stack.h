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
#include <string>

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

class Stack {
 public:
  virtual ~Stack() = default;
  // A listener bound to address:port, or the stack's error.
  virtual std::optional<Error> bind(boost::asio::ip::address_v4 address, std::uint16_t port,
                                    std::unique_ptr<StackListener>& out) = 0;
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

  void set_default_target(Target t);
  void map_source_port(std::uint16_t source_port, Target t);
  // The loopback port of the open listener (0 when none).
  std::uint16_t port() const;

 private:
  friend class KernelListener;
  std::optional<Target> target_for(std::uint16_t source_port) const;
  void released();

  boost::asio::io_context& io_;
  bool real_bind_;
  mutable std::mutex lock_;
  std::optional<Target> default_target_;
  std::map<std::uint16_t, Target> by_source_;
  std::uint16_t port_ = 0;
  bool bound_ = false;
};

}  // namespace vc::alt
