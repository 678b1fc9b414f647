// One-server latency probe: connect to the configured server and time it.
// Runs on the caller's thread; needs no engine.

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "route/config.h"
#include "vindlecore/vindlecore.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

bool datagram_kind(vc_outbound_kind kind) {
  switch (kind) {
    case VC_OUT_HYSTERIA1:
    case VC_OUT_HYSTERIA2:
    case VC_OUT_TUIC:
    case VC_OUT_WIREGUARD:
    case VC_OUT_JUICITY:
      return true;
    default:
      return false;
  }
}

struct AddrInfoDeleter {
  void operator()(addrinfo* ai) const noexcept { freeaddrinfo(ai); }
};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

int64_t micros_since(SteadyClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - start).count();
}

}  // namespace

extern "C" int vc_probe_tcp(const char* config_json, int32_t timeout_ms, int64_t* latency_us) {
  if (latency_us != nullptr) *latency_us = 0;
  if (config_json == nullptr) return -1;
  std::unique_ptr<vc_config_t, vc::ConfigDeleter> config(vc_config_parse(config_json));
  if (config == nullptr) return -1;
  const vc_outbound_t& server = config->primary;
  if (server.server[0] == '\0' || server.port == 0) return -2;
  bool datagram = datagram_kind(server.kind);

  auto started = SteadyClock::now();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = datagram ? SOCK_DGRAM : SOCK_STREAM;
  char port_text[8];
  snprintf(port_text, sizeof port_text, "%u", static_cast<unsigned>(server.port));
  addrinfo* raw = nullptr;
  if (getaddrinfo(server.server, port_text, &hints, &raw) != 0 || raw == nullptr) return -2;
  std::unique_ptr<addrinfo, AddrInfoDeleter> results(raw);
  const addrinfo* target = results.get();

  Fd sock;
  sock.fd = ::socket(target->ai_family, target->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, target->ai_protocol);
  if (sock.fd < 0) return -3;

  auto connect_started = SteadyClock::now();
  if (datagram) {
    if (::connect(sock.fd, target->ai_addr, target->ai_addrlen) != 0) return -4;
    const uint8_t zero = 0;
    if (::send(sock.fd, &zero, 1, 0) != 1) return -4;
    if (latency_us != nullptr) *latency_us = micros_since(connect_started);
    return 0;
  }

  if (::connect(sock.fd, target->ai_addr, target->ai_addrlen) != 0 && errno != EINPROGRESS) return -4;
  int64_t remaining_ms = static_cast<int64_t>(timeout_ms) - micros_since(started) / 1000;
  for (;;) {
    if (remaining_ms <= 0) return -5;
    pollfd p{sock.fd, POLLOUT, 0};
    int n = ::poll(&p, 1, static_cast<int>(remaining_ms));
    if (n < 0 && errno == EINTR) {
      remaining_ms = static_cast<int64_t>(timeout_ms) - micros_since(started) / 1000;
      continue;
    }
    if (n <= 0) return n == 0 ? -5 : -4;
    break;
  }
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(sock.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return -4;
  if (latency_us != nullptr) *latency_us = micros_since(connect_started);
  return 0;
}
