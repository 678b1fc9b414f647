#include "tun_bridge.h"

#include <boost/asio/post.hpp>

#include "tun/vnet.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <future>
#include <utility>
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
      ifr.ifr_flags = IFF_TUN | IFF_NO_PI | IFF_VNET_HDR;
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
  int header_size = static_cast<int>(kVnetHeaderSize);
  vnetHeader_ = ioctl(fd_, TUNSETVNETHDRSZ, &header_size) == 0;
  if (vnetHeader_) {
    int fd = fd_;
    negotiate_offloads(true, [fd](unsigned mask) { return ioctl(fd, TUNSETOFFLOAD, static_cast<unsigned long>(mask)) == 0; });
  }
  const std::string setup = "ip -n " + ns_ + " link set lo up && ip -n " + ns_ + " link set vt0 up && ip -n " + ns_ +
                            " addr add 10.7.0.2/24 dev vt0 && ip -n " + ns_ + " route add default dev vt0";
  if (run(setup + " 2>&1").status != 0) return;
  interface_ = NetworkInterface::create(*IP4Address::fromString("10.7.0.1"), *IP4Address::fromString("255.255.255.0"),
                                        IP4Address(), 1500, [this](Bytes packet) {
                                          outgoing_.push_back(std::move(packet));
                                          if (flushPosted_) return;
                                          flushPosted_ = true;
                                          boost::asio::post(io_, [this] { flushDevice(); });
                                        });
  interface_->setQueue(boost::asio::make_strand(io_));
  device_.assign(fd_);
  boost::asio::post(io_, [this] { armRead(); });
  ok_ = true;
}

TunBridge::~TunBridge() {
  if (device_.is_open()) {
    // The device stops being read on the loop thread; fd_ stays ours.
    std::promise<void> stopped;
    boost::asio::post(io_, [this, &stopped] {
      device_.cancel();
      device_.release();
      stopped.set_value();
    });
    stopped.get_future().wait();
  }
  if (interface_) interface_->remove();
  releasePbuf(spare_);
  // The loop runs out of work by itself: objects of the binding drop their
  // last references on it, and must not outlive it holding its strands. A
  // relay still waiting on a socket after 10 s is stopped.
  work_.reset();
  for (int i = 0; i < 1000 && !io_.stopped(); ++i) usleep(10000);
  io_.stop();
  if (io_thread_.joinable()) io_thread_.join();
  interface_.reset();
  if (fd_ >= 0) close(fd_);
  // Kill whatever a test left running in the namespace, then remove it.
  run("ip netns pids " + ns_ + " 2>/dev/null | xargs -r kill -9 2>/dev/null; ip netns del " + ns_ + " 2>/dev/null");
}

CommandResult TunBridge::exec(const std::string& command) const {
  // Handed over in the environment, so the command needs no quoting.
  setenv("VT_COMMAND", command.c_str(), 1);
  return run("ip netns exec " + ns_ + " sh -c \"$VT_COMMAND\"");
}

void TunBridge::armRead() {
  device_.async_wait(boost::asio::posix::descriptor_base::wait_read, [this](const boost::system::error_code& ec) {
    if (ec) return;
    const std::size_t skip = vnetHeader_ ? kVnetHeaderSize : 0;
    for (int i = 0; i < 64; ++i) {
      // Read straight into one buffer of the stack, the virtio-net header
      // beside it: a large packet is never copied again on its way in. A
      // small one is copied into a buffer of its size, and the large buffer
      // waits for the next read.
      if (spare_ == nullptr) {
        try {
          spare_ = pbufForReading(0xFFFF);
        } catch (const LwIPException&) {
          input_errors_.fetch_add(1);
          break;
        }
      }
      std::uint8_t prefix[kVnetHeaderSize];
      struct iovec pieces[2] = {{prefix, skip}, {pbufBytes(spare_), 0xFFFF}};
      ssize_t n = vnetHeader_ ? readv(fd_, pieces, 2) : read(fd_, pbufBytes(spare_), 0xFFFF);
      if (n <= static_cast<ssize_t>(skip)) break;
      const std::size_t length = static_cast<std::size_t>(n) - skip;
      struct pbuf* p = nullptr;
      if (length < kCopiedBelow) {
        try {
          p = pbufFromData(std::span<const std::uint8_t>(pbufBytes(spare_), length));
        } catch (const LwIPException&) {
          input_errors_.fetch_add(1);
          continue;
        }
      } else {
        p = std::exchange(spare_, nullptr);
        trimPbuf(p, static_cast<std::uint16_t>(length));
      }
      if (!vnetHeader_) {
        input(p);
        continue;
      }
      // A TCP super-segment goes into the stack whole, as the engine's
      // device hands it on: the stack takes in-window data of any length,
      // and the client never sends more than the window.
      VnetHeader header = decode_vnet_header(prefix);
      std::uint8_t gso = header.gso_type & static_cast<std::uint8_t>(~kGsoEcn);
      if (gso != kGsoNone && gso != kGsoTcpV4 && gso != kGsoTcpV6) {
        releasePbuf(p);
        input_errors_.fetch_add(1);
      } else if ((header.flags & (kVnetNeedsCsum | kVnetDataValid)) != 0) {
        // Sent by this machine's kernel, which left the checksum for us or
        // checked it: nothing to sum.
        input(p, NetworkInterface::Checksums::vouchedForByDevice);
      } else {
        input(p);
      }
    }
    armRead();
  });
}

void TunBridge::input(struct pbuf* packet, NetworkInterface::Checksums checksums) {
  try {
    interface_->input(packet, checksums);
  } catch (const LwIPException&) {
    input_errors_.fetch_add(1);
  }
}

void TunBridge::flushDevice() {
  flushPosted_ = false;
  std::vector<Bytes> batch;
  batch.swap(outgoing_);
  if (!vnetHeader_) {
    // A full device queue drops the packet, as a link would.
    for (const Bytes& packet : batch) (void)!write(fd_, packet.data(), packet.size());
    return;
  }
  TcpCoalescer coalescer;
  auto writePending = [&] {
    if (coalescer.empty()) return;
    VnetHeader header;
    struct iovec pieces[TcpCoalescer::kMaxPieces + 2];
    std::size_t length = 0;
    std::size_t count = coalescer.take(header, pieces + 1, length);
    std::uint8_t prefix[kVnetHeaderSize];
    encode_vnet_header(header, prefix);
    pieces[0] = {prefix, sizeof prefix};
    writeDevice(pieces, count + 1);
  };
  for (const Bytes& packet : batch) {
    if (coalescer.add(packet.data(), packet.size()) || (writePending(), coalescer.add(packet.data(), packet.size()))) {
      if (coalescer.closed()) writePending();
      continue;
    }
    std::uint8_t prefix[kVnetHeaderSize] = {};
    struct iovec pieces[2] = {{prefix, sizeof prefix}, {const_cast<std::uint8_t*>(packet.data()), packet.size()}};
    writeDevice(pieces, 2);
  }
  writePending();
}

void TunBridge::writeDevice(const struct iovec* pieces, std::size_t count) {
  // A full device queue drops the packet, as a link would.
  (void)!writev(fd_, pieces, static_cast<int>(count));
}

}  // namespace vc::lwip::testing
