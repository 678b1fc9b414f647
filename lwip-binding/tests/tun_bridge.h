// Test harness: a TUN device inside a network namespace the test creates,
// bridged to a NetworkInterface of the binding (packets from the device go
// to NetworkInterface::input, the interface's output is written to the
// device), and a way to run commands inside the namespace.
//
// The device is read on the loop thread that also runs the interface's and
// the connections' queues, as the engine's own loop does: a packet's way
// into the stack, the relay and the packets the stack sends back take no
// hop between threads. The device carries a virtio-net header with checksum
// and segmentation offload where the kernel grants them, as the engine's
// device does: a TCP super-segment read from it is cut into segments for
// the stack, and the segments the stack sends in a row to one connection
// leave in one super-segment write.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LwIP/netif.h"

struct iovec;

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
  // Waits for the device to become readable, then drains it (a budget of
  // packets per wake-up).
  void armRead();
  void input(struct pbuf* packet, NetworkInterface::Checksums checksums = NetworkInterface::Checksums::verify);
  // Writes what the interface sent during the last queue job.
  void flushDevice();
  void writeDevice(const struct iovec* pieces, std::size_t count);

  std::string ns_;
  bool ok_ = false;
  int fd_ = -1;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::posix::stream_descriptor device_{io_};
  bool vnetHeader_ = false;
  // Loop thread only: packets the interface sent, waiting for flushDevice.
  std::vector<Bytes> outgoing_;
  bool flushPosted_ = false;
  // Loop thread only: the stack's buffer the next packet is read into;
  // packets shorter than kCopiedBelow are copied out of it.
  static constexpr std::size_t kCopiedBelow = 2048;
  struct pbuf* spare_ = nullptr;
  std::thread io_thread_;
  std::shared_ptr<NetworkInterface> interface_;
  std::atomic<std::uint64_t> input_errors_{0};
};

}  // namespace vc::lwip::testing
