#include "local_proxy_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "support/system_log.h"

namespace vindle::tunnel {
namespace {

constexpr std::string_view kHTTPSuccess = "HTTP/1.1 200 Connection Established\r\n\r\n";
constexpr std::string_view kHTTPFailure = "HTTP/1.1 502 Bad Gateway\r\n\r\n";
constexpr std::uint8_t kSOCKSMethodNoAuth[] = {0x05, 0x00};
constexpr std::uint8_t kSOCKSMethodRefused[] = {0x05, 0xFF};
constexpr std::uint8_t kSOCKSSuccess[] = {0x05, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
constexpr std::uint8_t kSOCKSFailure[] = {0x05, 0x05, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
constexpr size_t kRelayChunk = 65536;

void systemLine(SystemLogLevel level, const std::string& text) {
  systemLog("com.tassowe.vindleproxy.tunnel", "LocalProxy", level, text);
}

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000000));
}

// Reads what is there, waiting until `deadline`; 0 at end of stream, -1 on
// error or timeout.
ssize_t readSome(int fd, std::uint8_t* buffer, size_t size, Clock::time_point deadline) {
  for (;;) {
    ssize_t n = ::recv(fd, buffer, size, 0);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return -1;
    pollfd p{fd, POLLIN, 0};
    int left = remainingMs(deadline);
    if (left == 0 || ::poll(&p, 1, left) <= 0) return -1;
  }
}

bool writeAllWait(int fd, const void* data, size_t size) {
  auto bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (n > 0) {
      bytes += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 30000) <= 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

std::optional<long> parseSignedDecimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 9) return std::nullopt;
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

// Dials host:port with a bound on the whole attempt; -1 on failure (`error`
// says why).
UniqueFd dial(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout, std::string& error) {
  auto deadline = Clock::now() + timeout;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* results = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &results);
  if (rc != 0) {
    error = ::gai_strerror(rc);
    return {};
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(results, &::freeaddrinfo);
  error = "no address";
  for (addrinfo* ai = results; ai; ai = ai->ai_next) {
    UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
    if (!fd) continue;
    if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
      error = std::strerror(errno);
      continue;
    }
    pollfd p{fd.get(), POLLOUT, 0};
    int left = remainingMs(deadline);
    if (left == 0 || ::poll(&p, 1, left) <= 0) {
      error = "connect timed out";
      return {};
    }
    int soError = 0;
    socklen_t length = sizeof(soError);
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soError, &length);
    if (soError != 0) {
      error = std::strerror(soError);
      continue;
    }
    return fd;
  }
  return {};
}

// Moves bytes both ways until both directions ended; an end of stream on one
// side is passed on as a half-close of the other.
void relay(int client, int upstream) {
  std::vector<std::uint8_t> buffer(kRelayChunk);
  bool clientOpen = true, upstreamOpen = true;
  while (clientOpen || upstreamOpen) {
    pollfd fds[2] = {{client, static_cast<short>(clientOpen ? POLLIN : 0), 0},
                     {upstream, static_cast<short>(upstreamOpen ? POLLIN : 0), 0}};
    int rc = ::poll(fds, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return;
    for (int side = 0; side < 2; ++side) {
      bool& open = side == 0 ? clientOpen : upstreamOpen;
      int from = side == 0 ? client : upstream;
      int to = side == 0 ? upstream : client;
      if (!open || !(fds[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::recv(from, buffer.data(), buffer.size(), 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n < 0) return;
      if (n == 0) {
        open = false;
        ::shutdown(to, SHUT_WR);
        continue;
      }
      if (!writeAllWait(to, buffer.data(), static_cast<size_t>(n))) return;
    }
  }
}

}  // namespace

ParseStatus parseHTTPConnect(std::string_view data, ProxyRequest& out) {
  size_t end = data.find("\r\n\r\n");
  size_t lineEnd = data.find("\r\n");
  if (lineEnd == std::string_view::npos) return ParseStatus::needMore;
  std::string_view line = data.substr(0, lineEnd);
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t space = line.find(' ', start);
    parts.push_back(line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  if (parts.size() < 2) return ParseStatus::invalid;
  std::string method(parts[0]);
  for (auto& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (method != "CONNECT") return ParseStatus::invalid;
  std::string_view authority = parts[1];
  size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return ParseStatus::invalid;
  std::string_view host = authority.substr(0, colon);
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  auto port = parseSignedDecimal(authority.substr(colon + 1));
  if (!port || *port < 1 || *port > 65535 || host.empty()) return ParseStatus::invalid;
  if (end == std::string_view::npos) return ParseStatus::needMore;
  out.socks = false;
  out.host = std::string(host);
  out.port = static_cast<std::uint16_t>(*port);
  out.consumed = end + 4;
  return ParseStatus::complete;
}

ParseStatus parseSOCKS5Greeting(std::string_view data, bool& offersNoAuth, size_t& consumed) {
  if (data.size() < 2) return ParseStatus::needMore;
  size_t count = static_cast<std::uint8_t>(data[1]);
  if (data.size() < 2 + count) return ParseStatus::needMore;
  offersNoAuth = false;
  for (size_t i = 0; i < count; ++i) offersNoAuth = offersNoAuth || data[2 + i] == 0;
  consumed = 2 + count;
  return ParseStatus::complete;
}

ParseStatus parseSOCKS5Request(std::string_view data, ProxyRequest& out) {
  auto byte = [&](size_t i) { return static_cast<std::uint8_t>(data[i]); };
  if (data.size() < 4) return ParseStatus::needMore;
  if (byte(1) != 1) return ParseStatus::invalid;
  std::string host;
  size_t portAt = 0;
  switch (byte(3)) {
    case 1: {
      if (data.size() < 10) return ParseStatus::needMore;
      host = std::to_string(byte(4)) + "." + std::to_string(byte(5)) + "." + std::to_string(byte(6)) + "." +
             std::to_string(byte(7));
      portAt = 8;
      break;
    }
    case 3: {
      if (data.size() < 5) return ParseStatus::needMore;
      size_t length = byte(4);
      if (data.size() < 7 + length) return ParseStatus::needMore;
      host = std::string(data.substr(5, length));
      portAt = 5 + length;
      break;
    }
    case 4: {
      if (data.size() < 22) return ParseStatus::needMore;
      char group[8];
      for (int i = 0; i < 8; ++i) {
        unsigned value = byte(4 + 2 * i) << 8 | byte(5 + 2 * i);
        std::snprintf(group, sizeof(group), "%x", value);
        if (i > 0) host += ":";
        host += group;
      }
      portAt = 20;
      break;
    }
    default:
      return ParseStatus::invalid;
  }
  std::uint16_t port = static_cast<std::uint16_t>(byte(portAt) << 8 | byte(portAt + 1));
  if (host.empty() || port == 0 || host.find('\0') != std::string::npos) return ParseStatus::invalid;
  out.socks = true;
  out.host = std::move(host);
  out.port = port;
  out.consumed = portAt + 2;
  return ParseStatus::complete;
}

bool isLocalNetworkSource(const sockaddr_storage& address) {
  auto isLocalV4 = [](std::uint32_t a) {
    return (a >> 24) == 127 || (a >> 24) == 10 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8 ||
           (a >> 16) == 0xA9FE;
  };
  if (address.ss_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    return isLocalV4(ntohl(in->sin_addr.s_addr));
  }
  if (address.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
    const std::uint8_t* b = in6->sin6_addr.s6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
      return isLocalV4(std::uint32_t(b[12]) << 24 | std::uint32_t(b[13]) << 16 | std::uint32_t(b[14]) << 8 | b[15]);
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;  // link-local
    return (b[0] & 0xFE) == 0xFC;                             // unique local
  }
  return false;
}

struct LocalProxyServer::Shared {
  std::mutex mutex;
  std::condition_variable idle;
  std::set<int> clients;  // client descriptors of running sessions
  size_t sessions = 0;
};

LocalProxyServer::LocalProxyServer(TunnelLog& log, LocalProxyLimits limits)
    : log_(log), limits_(limits), shared_(std::make_shared<Shared>()) {}

LocalProxyServer::~LocalProxyServer() {
  stop();
  std::unique_lock lock(shared_->mutex);
  for (int fd : shared_->clients) ::shutdown(fd, SHUT_RDWR);
  shared_->idle.wait_for(lock, std::chrono::seconds(5), [&] { return shared_->sessions == 0; });
}

std::error_code LocalProxyServer::start(std::int64_t port, bool allowLAN) {
  if (isRunning_.load() || thread_.joinable()) return {};
  if (port < 1 || port > 65535) {
    systemLine(SystemLogLevel::error, "LocalProxy: listener init failed: port " + std::to_string(port) +
                                          " is outside 1...65535");
    return std::make_error_code(std::errc::invalid_argument);
  }
  allowLAN_ = allowLAN;
  UniqueFd fd(::socket(allowLAN ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  int one = 1, zero = 0;
  if (fd) ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  int rc = -1;
  if (fd && allowLAN) {
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero));
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(static_cast<std::uint16_t>(port));
    rc = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
  } else if (fd) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    rc = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
  }
  if (rc != 0 || ::listen(fd.get(), 64) != 0) {
    std::error_code error(errno ? errno : EINVAL, std::generic_category());
    systemLine(SystemLogLevel::error, "LocalProxy: listener init failed: " + error.message());
    log_.log("Tunnel: local proxy listener failed on port " + std::to_string(port) + " — " + error.message(),
             TunnelLogLevel::error);
    return error;
  }
  wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  listener_ = std::move(fd);
  port_.store(static_cast<std::uint16_t>(port));
  isRunning_.store(true);
  systemLine(SystemLogLevel::info, "LocalProxy: listening on port " + std::to_string(port));
  thread_ = std::thread([this] { acceptLoop(); });
  return {};
}

void LocalProxyServer::stop() {
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof(one));
    thread_.join();
  }
  listener_.reset();
  wake_.reset();
  isRunning_.store(false);
  port_.store(0);
}

void LocalProxyServer::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    UniqueFd client(::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &length,
                              SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!client) continue;
    if (allowLAN_ && !isLocalNetworkSource(peer)) continue;
    auto shared = shared_;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->sessions >= limits_.maxClients) continue;
      ++shared->sessions;
      shared->clients.insert(client.get());
    }
    int one = 1;
    ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    std::thread([shared, limits = limits_, clientFd = std::move(client)]() mutable {
      int fd = clientFd.get();
      auto finish = [&] {
        std::lock_guard lock(shared->mutex);
        shared->clients.erase(clientFd.get());
        --shared->sessions;
        shared->idle.notify_all();
      };
      auto deadline = Clock::now() + limits.handshakeTimeout;
      std::string buffer;
      std::uint8_t chunk[4096];
      ProxyRequest request;
      auto fill = [&]() {
        if (buffer.size() >= limits.maxHeaderBytes) return false;
        ssize_t n = readSome(fd, chunk, sizeof(chunk), deadline);
        if (n <= 0) return false;
        buffer.append(reinterpret_cast<char*>(chunk), static_cast<size_t>(n));
        return true;
      };
      bool ok = fill();
      if (ok && static_cast<std::uint8_t>(buffer[0]) == 5) {
        bool noAuth = false;
        size_t used = 0;
        ParseStatus status;
        while ((status = parseSOCKS5Greeting(buffer, noAuth, used)) == ParseStatus::needMore && (ok = fill())) {
        }
        if (ok && !noAuth) {
          writeAllWait(fd, kSOCKSMethodRefused, sizeof(kSOCKSMethodRefused));
          ok = false;
        }
        if (ok) ok = writeAllWait(fd, kSOCKSMethodNoAuth, sizeof(kSOCKSMethodNoAuth));
        if (ok) {
          buffer.erase(0, used);
          while ((status = parseSOCKS5Request(buffer, request)) == ParseStatus::needMore && (ok = fill())) {
          }
          ok = ok && status == ParseStatus::complete;
        }
      } else if (ok) {
        ParseStatus status;
        while ((status = parseHTTPConnect(buffer, request)) == ParseStatus::needMore && (ok = fill())) {
        }
        ok = ok && status == ParseStatus::complete;
      }
      if (ok) {
        std::string error;
        UniqueFd upstream = dial(request.host, request.port, limits.connectTimeout, error);
        if (!upstream) {
          systemLine(SystemLogLevel::error, "LocalProxy: remote connect failed " + request.host + ":" +
                                                std::to_string(request.port) + " - " + error);
          if (request.socks) writeAllWait(fd, kSOCKSFailure, sizeof(kSOCKSFailure));
          else writeAllWait(fd, kHTTPFailure.data(), kHTTPFailure.size());
        } else {
          bool replied = request.socks ? writeAllWait(fd, kSOCKSSuccess, sizeof(kSOCKSSuccess))
                                       : writeAllWait(fd, kHTTPSuccess.data(), kHTTPSuccess.size());
          std::string_view early = std::string_view(buffer).substr(request.consumed);
          if (replied && writeAllWait(upstream.get(), early.data(), early.size())) relay(fd, upstream.get());
        }
      }
      finish();
    }).detach();
  }
}

}  // namespace vindle::tunnel
