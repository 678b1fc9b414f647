#include "probe/latency_probe.h"

#include <netdb.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "support/named_value.h"
#include "support/unique_fd.h"
#include "vindlecore/vindlecore.h"

namespace vindle::probe {

namespace {

using Clock = std::chrono::steady_clock;
using M = LatencyProbeMode;
using F = LatencyProbeFailure;

std::int64_t elapsedMs(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
}

Clock::time_point deadlineAfter(Seconds timeout) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout < Seconds(0) ? Seconds(0) : timeout);
}

// Milliseconds left until `deadline`, rounded up so a poll never returns
// before it; 0 once passed.
int msLeft(Clock::time_point deadline) {
  auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 1000000 ? 1000000 : static_cast<int>(ms);
}

// Waits for `events` on `fd` until the deadline; an interrupted wait goes on
// with the time that is left. 0 on time-out, >0 ready, <0 error (errno).
int pollUntil(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    int left = msLeft(deadline);
    if (left == 0) return 0;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, left);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) continue;  // rounding: check the clock again
    return n;
  }
}

// Loopback, private, shared and link-local IPv4 addresses: the helper's
// routing leaves them on their own networks, and a device binding would cut
// off those reached through another interface.
bool isLocalIPv4(const sockaddr* target) {
  if (target == nullptr || target->sa_family != AF_INET) return false;
  const std::uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(target)->sin_addr.s_addr);
  auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return in(0x7F000000u, 8) || in(0x0A000000u, 8) || in(0xAC100000u, 12) || in(0xC0A80000u, 16) ||
         in(0xA9FE0000u, 16) || in(0x64400000u, 10) || a == 0;
}

// `target`: where the socket goes; the device binding is for public IPv4
// targets only (nothing when `target` is null).
void applyRoute(int fd, const ProbeRoute& route, const sockaddr* target = nullptr) {
  // Best effort: without CAP_NET_ADMIN the mark cannot be set, and without a
  // running tunnel none is needed.
  if (route.mark != 0) ::setsockopt(fd, SOL_SOCKET, SO_MARK, &route.mark, sizeof route.mark);
  const bool bindable = target == nullptr || (target->sa_family == AF_INET && !isLocalIPv4(target));
  if (!route.device.empty() && bindable) {
    ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, route.device.c_str(), static_cast<socklen_t>(route.device.size()));
  }
}

struct AddrInfoFree {
  void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoFree>;

AddrInfoPtr resolve(const std::string& host, int socketType) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socketType;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return nullptr;
  return AddrInfoPtr(found);
}

// The first IPv4 entry, else the first entry.
const addrinfo* pickAddress(const addrinfo* list) {
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addr != nullptr) return a;
  }
  return (list != nullptr && list->ai_addr != nullptr) ? list : nullptr;
}

F connectFailure(int error) {
  switch (error) {
    case ETIMEDOUT: return F::timedOut;
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENOENT: return F::unresolved;
    default: return F::refused;
  }
}

std::uint16_t internetChecksum(const std::uint8_t* data, size_t size) {
  std::uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += (static_cast<std::uint32_t>(data[i]) << 8) | data[i + 1];
  if (size % 2 != 0) sum += static_cast<std::uint32_t>(data[size - 1]) << 8;
  while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

}  // namespace

std::string_view modeName(LatencyProbeMode mode) {
  switch (mode) {
    case M::tcp: return "tcp";
    case M::icmp: return "icmp";
    case M::proxyGET: return "proxyGET";
    case M::proxyHEAD: return "proxyHEAD";
  }
  return "tcp";
}

std::optional<LatencyProbeMode> modeFromName(std::string_view name) {
  return valueNamed(std::array{M::tcp, M::icmp, M::proxyGET, M::proxyHEAD}, modeName, name);
}

std::string_view failureName(LatencyProbeFailure failure) {
  switch (failure) {
    case F::timedOut: return "timedOut";
    case F::refused: return "refused";
    case F::unresolved: return "unresolved";
    case F::unsupported: return "unsupported";
    case F::cancelled: return "cancelled";
  }
  return "refused";
}

std::string defaultRouteDevice(std::string_view text) {
  // "Iface Destination Gateway Flags RefCnt Use Metric Mask ...", hex fields.
  std::string best;
  long bestMetric = 0;
  std::size_t at = 0;
  bool header = true;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(at, end - at));
    at = end + 1;
    if (header) {
      header = false;
      continue;
    }
    char iface[32] = {}, destination[16] = {}, gateway[16] = {}, mask[16] = {};
    unsigned flags = 0;
    long refs = 0, use = 0, metric = 0;
    if (std::sscanf(line.c_str(), "%31s %15s %15s %x %ld %ld %ld %15s", iface, destination, gateway, &flags, &refs,
                    &use, &metric, mask) != 8) {
      continue;
    }
    constexpr unsigned kRouteUp = 0x1;
    if (std::strcmp(destination, "00000000") != 0 || std::strcmp(mask, "00000000") != 0 || !(flags & kRouteUp)) continue;
    if (best.empty() || metric < bestMetric) {
      best = iface;
      bestMetric = metric;
    }
  }
  return best;
}

ProbeRoute defaultProbeRoute() {
  ProbeRoute route;
  std::FILE* file = std::fopen("/proc/net/route", "re");
  if (file == nullptr) return route;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < (1u << 20);) text.append(buffer, n);
  std::fclose(file);
  route.device = defaultRouteDevice(text);
  return route;
}

std::vector<std::uint8_t> icmpEchoRequest(bool ipv6, const std::uint8_t (&payload)[16]) {
  std::vector<std::uint8_t> packet(24, 0);
  packet[0] = ipv6 ? 128 : 8;
  packet[7] = 1;  // sequence number 1
  std::memcpy(packet.data() + 8, payload, 16);
  if (!ipv6) {  // the kernel fills in the ICMPv6 checksum
    std::uint16_t sum = internetChecksum(packet.data(), packet.size());
    packet[2] = static_cast<std::uint8_t>(sum >> 8);
    packet[3] = static_cast<std::uint8_t>(sum & 0xFF);
  }
  return packet;
}

bool icmpReplyMatches(bool ipv6, const std::uint8_t* data, size_t size, const std::uint8_t (&payload)[16]) {
  if (ipv6) {
    if (size < 24 || data[0] != 129) return false;
  } else {
    if (size > 0 && (data[0] >> 4) == 4) {
      size_t header = static_cast<size_t>(data[0] & 0x0F) * 4;
      if (header >= size) return false;
      data += header;
      size -= header;
    }
    if (size < 24 || data[0] != 0) return false;
  }
  return std::memcmp(data + 8, payload, 16) == 0;
}

LatencyProbeResult LatencyProbe::probe(const std::string& host, int port, LatencyProbeMode mode, Seconds timeout,
                                       const ProbeRoute& route) {
  if (host.empty()) return LatencyProbeResult::failed(mode, F::unresolved);
  if (isProxy(mode)) return LatencyProbeResult::failed(mode, F::unsupported);
  if (mode == M::icmp) return icmpProbe(host, timeout, route);
  return tcpProbe(host, port, timeout, route);
}

LatencyProbeResult LatencyProbe::tcpProbe(const std::string& host, int port, Seconds timeout,
                                          const ProbeRoute& route) {
  if (host.empty() || port < 1 || port > 65535) return LatencyProbeResult::failed(M::tcp, F::unresolved);
  const auto deadline = deadlineAfter(timeout);
  AddrInfoPtr found = resolve(host, SOCK_STREAM);
  const addrinfo* address = found ? pickAddress(found.get()) : nullptr;
  if (address == nullptr) return LatencyProbeResult::failed(M::tcp, F::unresolved);
  sockaddr_storage target{};
  std::memcpy(&target, address->ai_addr, address->ai_addrlen);
  const std::uint16_t netPort = htons(static_cast<std::uint16_t>(port));
  if (address->ai_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&target)->sin_port = netPort;
  } else {
    reinterpret_cast<sockaddr_in6*>(&target)->sin6_port = netPort;
  }
  UniqueFd fd(::socket(address->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!fd) return LatencyProbeResult::failed(M::tcp, F::refused);
  applyRoute(fd.get(), route, reinterpret_cast<const sockaddr*>(&target));
  const auto start = Clock::now();
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&target), address->ai_addrlen) == 0) {
    return LatencyProbeResult::success(M::tcp, elapsedMs(start, Clock::now()));
  }
  if (errno != EINPROGRESS) return LatencyProbeResult::failed(M::tcp, connectFailure(errno));
  int ready = pollUntil(fd.get(), POLLOUT, deadline);
  const auto end = Clock::now();
  if (ready == 0) return LatencyProbeResult::failed(M::tcp, F::timedOut);
  if (ready < 0) return LatencyProbeResult::failed(M::tcp, F::refused);
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error != 0) return LatencyProbeResult::failed(M::tcp, connectFailure(error));
  return LatencyProbeResult::success(M::tcp, elapsedMs(start, end));
}

std::optional<std::int64_t> LatencyProbe::tcpLatency(const std::string& host, int port, Seconds timeout,
                                                     const ProbeRoute& route) {
  if (host.empty()) return std::nullopt;
  return tcpProbe(host, port, timeout, route).latencyMs;
}

LatencyProbeResult LatencyProbe::icmpProbe(const std::string& host, Seconds timeout, const ProbeRoute& route) {
  if (host.empty()) return LatencyProbeResult::failed(M::icmp, F::unresolved);
  AddrInfoPtr found = resolve(host, SOCK_DGRAM);
  const addrinfo* address = found ? pickAddress(found.get()) : nullptr;
  if (address == nullptr) return LatencyProbeResult::failed(M::icmp, F::unresolved);
  const bool ipv6 = address->ai_family == AF_INET6;
  UniqueFd fd(::socket(address->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, ipv6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP}));
  if (!fd) return LatencyProbeResult::failed(M::icmp, F::unsupported);
  applyRoute(fd.get(), route, address->ai_addr);
  std::uint8_t payload[16];
  if (::getrandom(payload, sizeof payload, 0) != static_cast<ssize_t>(sizeof payload)) {
    return LatencyProbeResult::failed(M::icmp, F::refused);
  }
  auto request = icmpEchoRequest(ipv6, payload);
  const auto start = Clock::now();
  ssize_t sent = ::sendto(fd.get(), request.data(), request.size(), 0, address->ai_addr, address->ai_addrlen);
  if (sent <= 0) {
    return LatencyProbeResult::failed(M::icmp, (errno == EHOSTUNREACH || errno == ENETUNREACH) ? F::unresolved
                                                                                                 : F::refused);
  }
  const auto deadline = deadlineAfter(timeout);
  std::uint8_t buffer[1024];
  for (;;) {
    int ready = pollUntil(fd.get(), POLLIN, deadline);
    if (ready == 0) return LatencyProbeResult::failed(M::icmp, F::timedOut);
    if (ready < 0) return LatencyProbeResult::failed(M::icmp, F::refused);
    ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return LatencyProbeResult::failed(M::icmp, (errno == EHOSTUNREACH || errno == ENETUNREACH) ? F::unresolved
                                                                                                   : F::refused);
    }
    if (icmpReplyMatches(ipv6, buffer, static_cast<size_t>(n), payload)) {
      return LatencyProbeResult::success(M::icmp, elapsedMs(start, Clock::now()));
    }
  }
}

LatencyProbeResult LatencyProbe::probeServer(const std::string& outboundJSON, const std::string& host, int port,
                                             LatencyProbeMode mode, Seconds timeout, const std::string& targetHost,
                                             int targetPort, const HttpProbeFunction& http, const ProbeRoute& route) {
  if (!isProxy(mode)) return probe(host, port, mode, timeout, route);
  if (targetHost.empty() || targetPort < 1 || targetPort > 65535) return LatencyProbeResult::failed(mode, F::timedOut);
  double nativeSeconds = std::max(5.0, 3.0 * timeout.count());
  auto nativeMs = static_cast<std::int32_t>(std::min(nativeSeconds * 1000.0, 2147483647.0));
  std::uint64_t latencyUs = 0;
  std::int32_t status = http ? http(outboundJSON.c_str(), targetHost.c_str(), static_cast<std::uint16_t>(targetPort),
                                    mode == M::proxyHEAD ? 1 : 0, nativeMs, &latencyUs)
                             // The app and the command line probe beside no engine and keep no log of its lines.
                             : vc_probe_http(nullptr, outboundJSON.c_str(), targetHost.c_str(),
                                             static_cast<std::uint16_t>(targetPort), mode == M::proxyHEAD ? 1 : 0,
                                             nativeMs, route.mark, &latencyUs);
  if (status != VC_PROBE_OK || latencyUs == 0) return LatencyProbeResult::failed(mode, F::timedOut);
  return LatencyProbeResult::success(mode, latencyUs < 1000 ? 1 : static_cast<std::int64_t>(latencyUs / 1000));
}

std::map<std::string, LatencyProbeResult> LatencyProbe::probeAll(const std::vector<LatencyProbeTarget>& targets,
                                                                 LatencyProbeMode mode, Seconds timeout,
                                                                 int concurrency, const ProbeRoute& route) {
  std::map<std::string, LatencyProbeResult> results;
  if (targets.empty()) return results;
  size_t window = static_cast<size_t>(std::max(1, concurrency));
  window = std::min(window, targets.size());
  std::atomic<size_t> next{0};
  std::mutex mutex;
  auto worker = [&] {
    for (size_t i = next++; i < targets.size(); i = next++) {
      const auto& t = targets[i];
      LatencyProbeResult r = t.host.empty() ? LatencyProbeResult::failed(mode, F::unresolved)
                             : isProxy(mode) ? LatencyProbeResult::failed(mode, F::unsupported)
                             : mode == M::icmp ? icmpProbe(t.host, timeout, route)
                                               : tcpProbe(t.host, t.port, timeout, route);
      std::lock_guard lock(mutex);
      results.insert_or_assign(t.id, r);
    }
  };
  std::vector<std::thread> threads;
  for (size_t i = 1; i < window; ++i) threads.emplace_back(worker);
  worker();
  for (auto& t : threads) t.join();
  return results;
}

}  // namespace vindle::probe
