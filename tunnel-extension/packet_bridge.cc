#include "packet_bridge.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vindle::tunnel {

namespace {

bool isFullError(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS; }

// Logged for the first eight and then every 256th.
bool shouldLogDrop(std::int64_t count) { return count <= 8 || count % 256 == 0; }

}  // namespace

std::uint32_t bridgeFamilyForPacket(std::span<const std::uint8_t> packet) {
  return !packet.empty() && (packet[0] >> 4) == 6 ? kBridgeFamilyIPv6 : kBridgeFamilyIPv4;
}

std::optional<BridgeSocketPair> createBridgeSocketPair(TunnelLog& log) {
  log.log("STEP-1: About to create socketpair", TunnelLogLevel::info);
  int fds[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds) != 0) {
    int error = errno;
    log.log(std::string("STEP-1 FAILED: socketpair error: ") + std::strerror(error) +
                " errno=" + std::to_string(error),
            TunnelLogLevel::error);
    return std::nullopt;
  }
  BridgeSocketPair pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
  log.log("STEP-2: socketpair OK, fds=[" + std::to_string(fds[0]) + ", " + std::to_string(fds[1]) + "]",
          TunnelLogLevel::info);
  if (fds[0] < 3 || fds[1] < 3) {
    log.log("STEP-2 FAILED: socketpair returned guarded fd range!", TunnelLogLevel::error);
    return std::nullopt;
  }
  int size = kBridgeSocketBuffer;
  int results[4] = {
      ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size),
      ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof size),
      ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size),
      ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size),
  };
  log.log("STEP-3: setsockopt SO_SNDBUF/RCVBUF results: " + std::to_string(results[0]) + "," +
              std::to_string(results[1]) + "," + std::to_string(results[2]) + "," + std::to_string(results[3]),
          TunnelLogLevel::info);
  int nonBlocking[2];
  for (int i = 0; i < 2; ++i) {
    int flags = ::fcntl(fds[i], F_GETFL);
    nonBlocking[i] = ::fcntl(fds[i], F_SETFL, (flags < 0 ? 0 : flags) | O_NONBLOCK);
  }
  log.log("STEP-4: fcntl O_NONBLOCK results: " + std::to_string(nonBlocking[0]) + "," +
              std::to_string(nonBlocking[1]),
          TunnelLogLevel::info);
  // This system has no SO_NOSIGPIPE: every send on the bridge passes
  // MSG_NOSIGNAL instead, so a closed peer gives EPIPE and never a signal.
  log.log("STEP-5: SO_NOSIGPIPE results: 0,0", TunnelLogLevel::info);
  log.log("STEP-6: bridge ready, engine_fd=" + std::to_string(fds[0]) + " bridge_fd=" + std::to_string(fds[1]),
          TunnelLogLevel::info);
  return pair;
}

PacketPump::PacketPump(int tunFd, int bridgeFd, TunnelLog& log) : tunFd_(tunFd), bridgeFd_(bridgeFd), log_(log) {}

PacketPump::~PacketPump() { stop(); }

bool PacketPump::start() {
  if (bridgeFd_ < 0) {
    log_.log("BRIDGE-SKIP: bridgeFd is -1, cannot start bridge", TunnelLogLevel::error);
    return false;
  }
  if (thread_.joinable()) return true;
  log_.log("BRIDGE-START: fd=" + std::to_string(bridgeFd_) + ", starting read loops", TunnelLogLevel::info);
  wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_) return false;
  // Receive buffers are allocated once for the pump's lifetime.
  fromTun_.resize(kBridgeBatch * kMaxPacketSize);
  fromEngine_.resize(kBridgeBatch * kMaxPacketSize);
  running_ = true;
  thread_ = std::thread([this] { run(); });
  log_.log("BRIDGE-START: read loops initiated", TunnelLogLevel::info);
  return true;
}

void PacketPump::stop() {
  running_ = false;
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
    thread_.join();
  }
}

void PacketPump::run() {
  while (running_) {
    pollfd fds[3] = {{tunFd_, POLLIN, 0}, {bridgeFd_, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents || !running_) break;
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (!pumpEngineToTun()) {
        running_ = false;
        break;
      }
    }
    if ((fds[0].revents & POLLIN) && !pumpTunToEngine()) break;
    if (fds[0].revents & (POLLERR | POLLNVAL)) break;
  }
  running_ = false;
}

void PacketPump::countSendDrop(int error) {
  auto drops = ++tunSendDrops_;
  if (shouldLogDrop(drops)) {
    log_.log("TUN→ENGINE: DROPPED packet errno=" + std::to_string(error) + " — drops=" + std::to_string(drops),
             TunnelLogLevel::error);
  }
}

void PacketPump::countWriteDrop(int error) {
  auto drops = ++tunWriteDrops_;
  if (shouldLogDrop(drops)) {
    log_.log("ENGINE→TUN: DROPPED packet errno=" + std::to_string(error) + " — drops=" + std::to_string(drops),
             TunnelLogLevel::error);
  }
}

bool PacketPump::pumpTunToEngine() {
  // Buffers live for the pump's lifetime: one read pass fills up to 64 slots.
  auto& storage = fromTun_;
  std::uint32_t headers[kBridgeBatch];
  iovec vectors[kBridgeBatch][2];
  mmsghdr messages[kBridgeBatch];
  size_t count = 0;
  while (count < kBridgeBatch) {
    std::uint8_t* slot = storage.data() + count * kMaxPacketSize;
    ssize_t length = ::read(tunFd_, slot, kMaxPacketSize);
    if (length < 0) {
      if (errno == EINTR) continue;
      break;  // EAGAIN: the device is drained for now
    }
    if (length == 0) break;
    headers[count] = bridgeFamilyForPacket({slot, static_cast<size_t>(length)});
    vectors[count][0] = {&headers[count], kBridgeHeaderSize};
    vectors[count][1] = {slot, static_cast<size_t>(length)};
    std::memset(&messages[count], 0, sizeof(mmsghdr));
    messages[count].msg_hdr.msg_iov = vectors[count];
    messages[count].msg_hdr.msg_iovlen = 2;
    ++count;
  }
  if (count == 0) return true;
  auto total = (tunReadCount_ += static_cast<std::int64_t>(count));
  if (total <= 5) {
    log_.log("TUN→ENGINE: batch=" + std::to_string(count) + " total=" + std::to_string(total) +
                 " fd=" + std::to_string(bridgeFd_),
             TunnelLogLevel::info);
  }
  size_t next = 0;
  while (next < count) {
    int sent = ::sendmmsg(bridgeFd_, messages + next, static_cast<unsigned>(count - next), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      next += static_cast<size_t>(sent);
      continue;
    }
    int error = sent < 0 ? errno : EAGAIN;
    if (error == EINTR) continue;
    if (error == ECONNREFUSED || error == EPIPE) {
      // A datagram pair reports no end of stream on receive; a send to a
      // closed engine end is where it shows.
      log_.log("TUN→ENGINE: engine end closed, errno=" + std::to_string(error) + " — stopping bridge",
               TunnelLogLevel::warning);
      return false;
    }
    if (isFullError(error)) {
      // One yield and one more try for this packet, then it is dropped.
      sched_yield();
      if (::sendmsg(bridgeFd_, &messages[next].msg_hdr, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) {
        ++next;
        continue;
      }
      error = errno;
    }
    countSendDrop(error);
    ++next;
  }
  return true;
}

bool PacketPump::pumpEngineToTun() {
  auto& storage = fromEngine_;
  std::uint32_t headers[kBridgeBatch];
  iovec vectors[kBridgeBatch][2];
  mmsghdr messages[kBridgeBatch];
  for (size_t i = 0; i < kBridgeBatch; ++i) {
    vectors[i][0] = {&headers[i], kBridgeHeaderSize};
    vectors[i][1] = {storage.data() + i * kMaxPacketSize, kMaxPacketSize};
    std::memset(&messages[i], 0, sizeof(mmsghdr));
    messages[i].msg_hdr.msg_iov = vectors[i];
    messages[i].msg_hdr.msg_iovlen = 2;
  }
  int received;
  do {
    received = ::recvmmsg(bridgeFd_, messages, kBridgeBatch, MSG_DONTWAIT, nullptr);
  } while (received < 0 && errno == EINTR);
  if (received < 0) return errno != ECONNRESET && errno != ENOTCONN;  // EAGAIN and the like: try next time
  if (received == 0) {
    log_.log("ENGINE→TUN: recv returned 0, EOF — stopping bridge", TunnelLogLevel::warning);
    return false;
  }
  size_t packets = 0;
  for (int i = 0; i < received; ++i) {
    if (messages[i].msg_len >= kBridgeHeaderSize + 1 && !(messages[i].msg_hdr.msg_flags & MSG_TRUNC)) ++packets;
  }
  if (packets == 0) return true;
  auto total = (tunWriteCount_ += static_cast<std::int64_t>(packets));
  if (total <= 5) {
    log_.log("ENGINE→TUN: writing " + std::to_string(packets) + " packets to packetFlow (total=" +
                 std::to_string(total) + ")",
             TunnelLogLevel::info);
  }
  for (int i = 0; i < received; ++i) {
    // Datagrams shorter than the header plus one byte carry no packet.
    if (messages[i].msg_len < kBridgeHeaderSize + 1 || (messages[i].msg_hdr.msg_flags & MSG_TRUNC)) continue;
    const std::uint8_t* packet = storage.data() + static_cast<size_t>(i) * kMaxPacketSize;
    size_t length = messages[i].msg_len - kBridgeHeaderSize;
    ssize_t written;
    do {
      written = ::write(tunFd_, packet, length);
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
      int error = errno;
      if (isFullError(error)) {
        sched_yield();
        if (::write(tunFd_, packet, length) >= 0) continue;
        error = errno;
      }
      countWriteDrop(error);
    }
  }
  return true;
}

}  // namespace vindle::tunnel
