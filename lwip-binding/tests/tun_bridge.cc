#include "tun_bridge.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vc::lwip::testing {

CommandResult run(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

namespace {

// Opens the TUN device inside the namespace: this thread enters it for the
// open and comes back; the device stays where it was created.
int openTunIn(const std::string& ns) {
  int own = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  int target = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  int fd = -1;
  if (own >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0) {
    fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      struct ifreq ifr;
      std::memset(&ifr, 0, sizeof ifr);
      ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
      std::strncpy(ifr.ifr_name, "vt0", IFNAMSIZ - 1);
      if (ioctl(fd, TUNSETIFF, &ifr) != 0) {
        close(fd);
        fd = -1;
      }
    }
    if (setns(own, CLONE_NEWNET) != 0) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }
  if (own >= 0) close(own);
  if (target >= 0) close(target);
  return fd;
}

}  // namespace

TunBridge::TunBridge(std::string ns) : ns_(std::move(ns)), work_(io_.get_executor()) {
  io_thread_ = std::thread([this] { io_.run(); });
  if (geteuid() != 0 || run("ip netns add " + ns_ + " 2>&1").status != 0) return;
  fd_ = openTunIn(ns_);
  if (fd_ < 0) return;
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  const std::string setup = "ip -n " + ns_ + " link set lo up && ip -n " + ns_ + " link set vt0 up && ip -n " + ns_ +
                            " addr add 10.7.0.2/24 dev vt0 && ip -n " + ns_ + " route add default dev vt0";
  if (run(setup + " 2>&1").status != 0) return;
  int fd = fd_;
  interface_ = NetworkInterface::create(*IP4Address::fromString("10.7.0.1"), *IP4Address::fromString("255.255.255.0"),
                                        IP4Address(), 1500, [fd](Bytes packet) {
                                          // A full device queue drops the packet, as a link would.
                                          (void)!write(fd, packet.data(), packet.size());
                                        });
  interface_->setQueue(boost::asio::make_strand(io_));
  stop_ = eventfd(0, EFD_CLOEXEC);
  reader_ = std::thread([this] { readLoop(); });
  ok_ = true;
}

TunBridge::~TunBridge() {
  if (stop_ >= 0) {
    std::uint64_t one = 1;
    (void)!write(stop_, &one, sizeof one);
  }
  if (reader_.joinable()) reader_.join();
  if (interface_) interface_->remove();
  // The loop runs out of work by itself: objects of the binding drop their
  // last references on it, and must not outlive it holding its strands. A
  // relay still waiting on a socket after 10 s is stopped.
  work_.reset();
  for (int i = 0; i < 1000 && !io_.stopped(); ++i) usleep(10000);
  io_.stop();
  if (io_thread_.joinable()) io_thread_.join();
  interface_.reset();
  if (fd_ >= 0) close(fd_);
  if (stop_ >= 0) close(stop_);
  // Kill whatever a test left running in the namespace, then remove it.
  run("ip netns pids " + ns_ + " 2>/dev/null | xargs -r kill -9 2>/dev/null; ip netns del " + ns_ + " 2>/dev/null");
}

CommandResult TunBridge::exec(const std::string& command) const {
  // Handed over in the environment, so the command needs no quoting.
  setenv("VT_COMMAND", command.c_str(), 1);
  return run("ip netns exec " + ns_ + " sh -c \"$VT_COMMAND\"");
}

void TunBridge::readLoop() {
  std::vector<std::uint8_t> buffer(65536);
  pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    // Drain what the device holds (up to a budget) before polling again.
    for (int i = 0; i < 64; ++i) {
      ssize_t n = read(fd_, buffer.data(), buffer.size());
      if (n <= 0) break;
      try {
        interface_->input(std::span<const std::uint8_t>(buffer.data(), static_cast<size_t>(n)));
      } catch (const LwIPException&) {
        input_errors_.fetch_add(1);
      }
    }
  }
}

}  // namespace vc::lwip::testing
