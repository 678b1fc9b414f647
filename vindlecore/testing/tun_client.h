// The tunnel client side of an engine under test: UDP datagrams written as
// IPv4 packets into the engine's tunnel descriptor (the other end of a socket
// pair, one packet per datagram as on a TUN device) and the engine's answers
// read back as datagrams.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/net_helpers.h"
#include "tun/stack.h"
#include "tun/tun_io.h"

namespace vc::testing {

inline vc_ip_endpoint_t ipv4_endpoint(const char* address, uint16_t port) {
  vc_ip_endpoint_t e{};
  e.family = 4;
  inet_pton(AF_INET, address, e.addr);
  e.port = port;
  return e;
}

struct TunDatagram {
  vc_ip_endpoint_t from{};
  vc_ip_endpoint_t to{};
  std::string payload;
};

class TunClient {
 public:
  explicit TunClient(int fd) : fd_(fd) {}

  bool send_udp(const vc_ip_endpoint_t& from, const vc_ip_endpoint_t& to, const std::string& payload) {
    std::vector<uint8_t> packet(60 + 8 + payload.size());
    size_t n = vc::build_udp_packet(from, to, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(),
                                    packet.data(), packet.size());
    if (n == 0) return false;
    return ::send(fd_, packet.data(), n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
  }

  // The next IPv4 packet of that protocol (17 UDP, 1 ICMP) the engine writes
  // to the tunnel within the time limit; other packets are skipped.
  std::optional<std::vector<uint8_t>> receive_ipv4(uint8_t protocol, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<uint8_t> frame(65535 + 60);
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return std::nullopt;
      struct pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      ssize_t n = ::recv(fd_, frame.data(), frame.size(), MSG_DONTWAIT);
      if (n < 28 || (frame[0] >> 4) != 4 || frame[9] != protocol) continue;
      frame.resize(static_cast<size_t>(n));
      return frame;
    }
  }

  // The next UDP datagram the engine writes to the tunnel within the time
  // limit; other packets are skipped.
  std::optional<TunDatagram> receive_udp(int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return std::nullopt;
      auto frame = receive_ipv4(17, static_cast<int>(left));
      if (!frame) return std::nullopt;
      const uint8_t* ip = frame->data();
      size_t len = frame->size();
      size_t hl = static_cast<size_t>(ip[0] & 15) * 4;
      if (len < hl + 8) continue;
      const uint8_t* u = ip + hl;
      size_t ulen = static_cast<size_t>((u[4] << 8) | u[5]);
      if (ulen < 8 || hl + ulen > len) continue;
      TunDatagram d;
      d.from.family = d.to.family = 4;
      memcpy(d.from.addr, ip + 12, 4);
      memcpy(d.to.addr, ip + 16, 4);
      d.from.port = static_cast<uint16_t>((u[0] << 8) | u[1]);
      d.to.port = static_cast<uint16_t>((u[2] << 8) | u[3]);
      d.payload.assign(reinterpret_cast<const char*>(u + 8), ulen - 8);
      return d;
    }
  }

  // Sends the payload and waits for the datagram that answers it.
  std::optional<std::string> exchange(const vc_ip_endpoint_t& from, const vc_ip_endpoint_t& to,
                                      const std::string& payload, int timeout_ms = 5000) {
    if (!send_udp(from, to, payload)) return std::nullopt;
    auto got = receive_udp(timeout_ms);
    if (!got) return std::nullopt;
    return got->payload;
  }

 private:
  int fd_;
};

// Echoes every datagram on a loopback port until destroyed.
class UdpEchoServer {
 public:
  UdpEchoServer() {
    fd_ = bind_loopback(SOCK_DGRAM, &port_);
    int size = 1 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    thread_ = std::thread([this] {
      std::vector<char> buf(65536);
      while (true) {
        sockaddr_storage from{};
        socklen_t fl = sizeof from;
        ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n < 0 || stop_) return;
        {
          std::lock_guard lock(mutex_);
          received_.append(buf.data(), static_cast<size_t>(n));
        }
        ::sendto(fd_, buf.data(), static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), fl);
      }
    });
  }
  ~UdpEchoServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  // Every payload received so far, in order, end to end.
  std::string received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  mutable std::mutex mutex_;
  std::string received_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vc::testing
