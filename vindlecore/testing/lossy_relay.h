// A lossy link for transport tests (the kernel here has no netem): a UDP
// relay on loopback between one client and a server port. Every
// `drop_every`-th datagram of each direction is dropped; the others leave
// after `delay_ms`. It counts what it dropped and the bytes it handed on to
// the server.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <thread>
#include <vector>

#include "testing/net_helpers.h"

namespace vc::testing {

// A non-blocking UDP socket connected to a loopback port, with buffers for
// tens of megabits per second.
inline int udp_to_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int size = 4 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  sockaddr_in a = loopback_address(port);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

class LossyRelay {
 public:
  LossyRelay(uint16_t server_port, unsigned drop_every, unsigned delay_ms = 0)
      : drop_every_(drop_every), delay_ns_(static_cast<uint64_t>(delay_ms) * 1000000ull) {
    front_ = bind_loopback(SOCK_DGRAM, &port_);
    int size = 4 << 20;
    ::setsockopt(front_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(front_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    back_ = udp_to_loopback(server_port);
    thread_ = std::thread([this] { run(); });
  }
  ~LossyRelay() {
    stop_ = true;
    thread_.join();
    ::close(front_);
    ::close(back_);
  }
  LossyRelay(const LossyRelay&) = delete;
  LossyRelay& operator=(const LossyRelay&) = delete;

  uint16_t port() const { return port_; }
  uint64_t dropped() const { return dropped_.load(); }
  uint64_t delivered() const { return delivered_.load(); }

 private:
  struct Held {
    uint64_t due;
    std::vector<uint8_t> bytes;
  };
  struct Direction {
    std::deque<Held> queue;
    uint64_t seen = 0;
  };

  static uint64_t now_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
  }
  void take(int fd, Direction& d) {
    uint8_t buf[65536];
    while (true) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) return;
      if (fd == front_) {
        client_ = from;
        have_client_ = true;
      }
      if (drop_every_ != 0 && ++d.seen % drop_every_ == 0) {
        ++dropped_;
        continue;
      }
      d.queue.push_back({now_ns() + delay_ns_, std::vector<uint8_t>(buf, buf + n)});
    }
  }
  void release(Direction& d, bool to_server, uint64_t now) {
    while (!d.queue.empty() && d.queue.front().due <= now) {
      const auto& b = d.queue.front().bytes;
      if (to_server) {
        ::send(back_, b.data(), b.size(), 0);
        delivered_ += b.size();
      } else if (have_client_) {
        ::sendto(front_, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&client_), sizeof client_);
      }
      d.queue.pop_front();
    }
  }
  void run() {
    Direction up, down;
    while (!stop_) {
      uint64_t now = now_ns();
      release(up, true, now);
      release(down, false, now);
      uint64_t next = UINT64_MAX;
      if (!up.queue.empty()) next = up.queue.front().due;
      if (!down.queue.empty()) next = std::min(next, down.queue.front().due);
      int wait = 5;
      if (next != UINT64_MAX) wait = next > now ? static_cast<int>(std::min<uint64_t>((next - now + 999999) / 1000000, 5)) : 0;
      pollfd p[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
      ::poll(p, 2, wait);
      if (p[0].revents & POLLIN) take(front_, up);
      if (p[1].revents & POLLIN) take(back_, down);
    }
  }

  unsigned drop_every_;
  uint64_t delay_ns_;
  int front_ = -1, back_ = -1;
  uint16_t port_ = 0;
  sockaddr_in client_{};
  bool have_client_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> delivered_{0};
  std::thread thread_;
};

}  // namespace vc::testing
