// Test harness: a TUN device inside a network namespace the test creates,
// bridged to a NetworkInterface of the binding (packets from the device go
// to NetworkInterface::input, the interface's output is written to the
// device), and a way to run commands inside the namespace.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "LwIP/netif.h"

namespace vc::lwip::testing {

// Runs a shell command; its exit status (-1 when it could not run) and
// standard output.
struct CommandResult {
  int status = -1;
  std::string output;
};
CommandResult run(const std::string& command);

class TunBridge {
 public:
  // Creates namespace `ns` with device "vt0" at 10.7.0.2/24, a default route
  // through it, and the interface at 10.7.0.1/24 on the other side. Fails
  // the calling test (ok() false) when something cannot be set up.
  explicit TunBridge(std::string ns);
  ~TunBridge();

  bool ok() const { return ok_; }
  const std::string& ns() const { return ns_; }
  NetworkInterface& interface() { return *interface_; }
  boost::asio::io_context& io() { return io_; }
  // Runs a command inside the namespace ("ip netns exec").
  CommandResult exec(const std::string& command) const;
  std::uint64_t inputErrors() const { return input_errors_.load(); }

 private:
  void readLoop();

  std::string ns_;
  bool ok_ = false;
  int fd_ = -1;
  int stop_ = -1;  // eventfd
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread io_thread_;
  std::thread reader_;
  std::shared_ptr<NetworkInterface> interface_;
  std::atomic<std::uint64_t> input_errors_{0};
};

}  // namespace vc::lwip::testing
