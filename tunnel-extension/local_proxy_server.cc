#include "local_proxy_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "flow/socket_relay.h"
#include "proxy_codec/address_scope.h"
#include "proxy_codec/http_request.h"
#include "proxy_codec/login_throttle.h"
#include "proxy_codec/socks5.h"
#include "support/system_log.h"
#include "support/text.h"

namespace vindle::tunnel {
namespace {

constexpr std::string_view kHTTPSuccess = "HTTP/1.1 200 Connection Established\r\n\r\n";
constexpr std::string_view kHTTPFailure = "HTTP/1.1 502 Bad Gateway\r\n\r\n";
constexpr std::string_view kHTTPAuthRequired =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\n\r\n";
constexpr std::uint8_t kSOCKSAuthOK[] = {0x01, 0x00};
constexpr std::uint8_t kSOCKSAuthFailed[] = {0x01, 0x01};
constexpr std::uint8_t kSOCKSSuccess[] = {0x05, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
constexpr std::uint8_t kSOCKSFailure[] = {0x05, 0x05, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
constexpr size_t kRelayChunk = 65536;
// A relay direction whose read fills at least half its buffer gets a larger
// one, up to this.
constexpr size_t kBulkRelayChunk = 4 * kRelayChunk;
// How long a send may wait for a client or target that takes nothing.
constexpr std::chrono::milliseconds kSendStallLimit{30000};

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
      if (::poll(&p, 1, static_cast<int>(kSendStallLimit.count())) <= 0) return false;
      continue;
    }
    return false;
  }
  return true;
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

}  // namespace

namespace lp = vc::localproxy;

ParseStatus parseHTTPConnect(std::string_view data, ProxyRequest& out) {
  size_t lineEnd = data.find("\r\n");
  if (lineEnd == std::string_view::npos) return ParseStatus::needMore;
  // The request line decides at once; the end of the head is waited for.
  lp::RequestHead head;
  if (!lp::parse_request_head(data.substr(0, lineEnd + 2), head) || !head.connect || !head.port_given)
    return ParseStatus::invalid;
  size_t end = data.find("\r\n\r\n");
  if (end == std::string_view::npos) return ParseStatus::needMore;
  out.socks = false;
  out.host = std::move(head.host);
  out.port = head.port;
  out.consumed = end + 4;
  return ParseStatus::complete;
}

ParseStatus parseSOCKS5Greeting(std::string_view data, bool& offersNoAuth, size_t& consumed) {
  lp::Socks5Greeting greeting;
  if (lp::parse_socks5_greeting(data, greeting) != lp::Parse::kComplete) return ParseStatus::needMore;
  offersNoAuth = greeting.offers_no_auth;
  consumed = greeting.consumed;
  return ParseStatus::complete;
}

ParseStatus parseSOCKS5Request(std::string_view data, ProxyRequest& out) {
  lp::Socks5Request request;
  lp::Parse status = lp::parse_socks5_request(data, request);
  if (status == lp::Parse::kNeedMore) return ParseStatus::needMore;
  if (status == lp::Parse::kInvalid || request.command != 1) return ParseStatus::invalid;
  out.socks = true;
  out.host = request.address_type == 4 ? lp::ipv6_full_text(request.address) : std::move(request.host);
  out.port = request.port;
  out.consumed = request.consumed;
  return ParseStatus::complete;
}

bool isLocalNetworkSource(const sockaddr_storage& address) {
  lp::AddressScope scope = lp::address_scope(address);
  return scope == lp::AddressScope::kLoopback || lp::is_lan_scope(scope);
}

namespace {

bool sameAddress(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET)
    return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr == reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
  if (a.ss_family == AF_INET6)
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, 16) == 0;
  return false;
}

std::uint16_t portOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return 0;
}

// Whether host:port names this proxy's own listener before any lookup: a
// loopback or unspecified literal, "localhost", and with LAN access (the
// listener takes every address) any literal of this machine is caught after
// connecting instead.
bool namesOwnListener(const std::string& host, std::uint16_t port, std::uint16_t ownPort) {
  if (port != ownPort) return false;
  sockaddr_storage address{};
  if (::inet_pton(AF_INET, host.c_str(), &reinterpret_cast<sockaddr_in&>(address).sin_addr) == 1) {
    address.ss_family = AF_INET;
  } else if (::inet_pton(AF_INET6, host.c_str(), &reinterpret_cast<sockaddr_in6&>(address).sin6_addr) == 1) {
    address.ss_family = AF_INET6;
  } else {
    std::string name = ascii::toLower(ascii::trimRight(host, "."));
    return name == "localhost" || (name.size() > 10 && name.compare(name.size() - 10, 10, ".localhost") == 0);
  }
  lp::AddressScope scope = lp::address_scope(address);
  return scope == lp::AddressScope::kLoopback || scope == lp::AddressScope::kUnspecified;
}

// After connecting: the upstream reached this machine on the listener's port.
bool reachedOwnListener(int upstream, std::uint16_t ownPort) {
  sockaddr_storage peer{}, local{};
  socklen_t peerLength = sizeof(peer), localLength = sizeof(local);
  if (::getpeername(upstream, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
      ::getsockname(upstream, reinterpret_cast<sockaddr*>(&local), &localLength) != 0)
    return false;
  if (portOf(peer) != ownPort) return false;
  return lp::address_scope(peer) == lp::AddressScope::kLoopback || sameAddress(peer, local);
}

size_t clientLimitFromDescriptors() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 4096;
  rlim_t spare = limit.rlim_cur > 256 ? limit.rlim_cur - 256 : 0;
  return std::clamp<size_t>(static_cast<size_t>(spare / 3), 16, 4096);
}

}  // namespace

struct LocalProxyServer::Shared {
  struct Client {
    sockaddr_storage peer{};
    Clock::time_point accepted;
    bool unfinished = true;  // the request has not been read yet
  };
  std::mutex mutex;
  std::condition_variable idle;
  std::map<int, Client> clients;  // by client descriptor, of running sessions
  vc::localproxy::LoginThrottle logins;  // LAN clients' username and password tries
  size_t sessions = 0;
  UniqueFd slotFreed{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};  // written when a session ends

  // The session of client descriptor `fd` ended (before the descriptor closes).
  void end(int fd) {
    std::lock_guard lock(mutex);
    clients.erase(fd);
    --sessions;
    std::uint64_t freed = 1;
    (void)!::write(slotFreed.get(), &freed, sizeof(freed));
    idle.notify_all();
  }
};

namespace {
// `context` is the helper's log.
void relayLogLine(void* context, int32_t level, const char* text) {
  static_cast<TunnelLog*>(context)->log(text, level >= VC_LOG_ERROR     ? TunnelLogLevel::error
                                              : level == VC_LOG_WARNING ? TunnelLogLevel::warning
                                              : level == VC_LOG_INFO    ? TunnelLogLevel::info
                                                                        : TunnelLogLevel::debug);
}
std::shared_ptr<vc::LogSink> relayLogTo(TunnelLog& log) {
  auto sink = std::make_shared<vc::LogSink>();
  sink->set(&relayLogLine, &log);
  return sink;
}
}  // namespace

LocalProxyServer::LocalProxyServer(TunnelLog& log, LocalProxyLimits limits)
    : log_(log),
      limits_(limits),
      shared_(std::make_shared<Shared>()),
      relayLog_(relayLogTo(log)),
      relays_(std::make_shared<vc::SocketRelays>(vc::SocketRelays::Options{.buffer = kRelayChunk,
                                                                           .max_buffer = kBulkRelayChunk,
                                                                           .stall_limit = kSendStallLimit,
                                                                           .log = relayLog_})) {
  shared_->logins = lp::LoginThrottle({.first_delay = limits_.loginFirstDelay,
                                       .failures_per_minute = limits_.loginFailuresPerMinute});
  if (limits_.maxClients == 0) limits_.maxClients = clientLimitFromDescriptors();
}

LocalProxyServer::~LocalProxyServer() {
  stop();
  {
    std::unique_lock lock(shared_->mutex);
    for (auto& [fd, client] : shared_->clients) ::shutdown(fd, SHUT_RDWR);
    shared_->idle.wait_for(lock, std::chrono::seconds(5), [&] { return shared_->sessions == 0; });
  }
  // Relays still running end here (unless a session still being set up
  // holds them; they end with it then).
  relays_.reset();
  relayLog_->set(nullptr, nullptr);
}

std::error_code LocalProxyServer::start(std::int64_t port, bool allowLAN, LocalProxyCredentials credentials) {
  if (isRunning_.load() || worker_.running()) return {};
  if (port < 1 || port > 65535) {
    systemLine(SystemLogLevel::error, "LocalProxy: listener init failed: port " + std::to_string(port) +
                                          " is outside 1...65535");
    return std::make_error_code(std::errc::invalid_argument);
  }
  allowLAN_ = allowLAN;
  credentials_ = std::move(credentials);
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
  if (rc != 0 || ::listen(fd.get(), 1024) != 0) {
    std::error_code error(errno ? errno : EINVAL, std::generic_category());
    systemLine(SystemLogLevel::error, "LocalProxy: listener init failed: " + error.message());
    log_.log("Tunnel: local proxy listener failed on port " + std::to_string(port) + " — " + error.message(),
             TunnelLogLevel::error);
    return error;
  }
  listener_ = std::move(fd);
  port_.store(static_cast<std::uint16_t>(port));
  isRunning_.store(true);
  if (auto error = worker_.start([this] { acceptLoop(); })) {
    systemLine(SystemLogLevel::error, "LocalProxy: listener init failed: " + error.message());
    stop();
    return error;
  }
  systemLine(SystemLogLevel::info, "LocalProxy: listening on port " + std::to_string(port));
  return {};
}

void LocalProxyServer::stop() {
  worker_.stop();
  listener_.reset();
  isRunning_.store(false);
  port_.store(0);
}

void LocalProxyServer::acceptLoop() {
  bool full = false;
  for (;;) {
    // While every session is busy the listener is left alone: clients wait
    // in its queue until a session ends.
    pollfd fds[3] = {{worker_.wakeFd(), POLLIN, 0}, {shared_->slotFreed.get(), POLLIN, 0},
                     {listener_.get(), static_cast<short>(full ? 0 : POLLIN), 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;
    if (fds[1].revents) {
      std::uint64_t count = 0;
      (void)!::read(shared_->slotFreed.get(), &count, sizeof(count));
    }
    {
      std::lock_guard lock(shared_->mutex);
      full = shared_->sessions >= limits_.maxClients;
    }
    if (full || !(fds[2].revents & POLLIN)) continue;
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    UniqueFd client(::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &length,
                              SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!client) continue;
    if (allowLAN_ && !isLocalNetworkSource(peer)) continue;
    auto shared = shared_;
    {
      std::lock_guard lock(shared->mutex);
      // Another machine gets a share of the sessions, not all of them, and
      // its silent clients make room for its next one once they are past
      // their first-byte deadline (the ones still in time are not cut off:
      // the newcomer is). This machine's own programs share the whole limit.
      if (lp::address_scope(peer) != lp::AddressScope::kLoopback) {
        size_t fromPeer = 0;
        for (auto& [fd, info] : shared->clients) fromPeer += sameAddress(info.peer, peer) ? 1 : 0;
        if (fromPeer >= std::max<size_t>(16, limits_.maxClients / 4)) continue;
        size_t unfinished = 0;
        int oldest = -1;
        Clock::time_point oldestAt{};
        for (auto& [fd, info] : shared->clients) {
          if (!info.unfinished || !sameAddress(info.peer, peer)) continue;
          ++unfinished;
          if (oldest < 0 || info.accepted < oldestAt) {
            oldest = fd;
            oldestAt = info.accepted;
          }
        }
        if (unfinished >= limits_.perSourceUnfinished) {
          if (oldest < 0 || Clock::now() - oldestAt < limits_.firstByteTimeout) continue;
          ::shutdown(oldest, SHUT_RDWR);
          shared->clients[oldest].unfinished = false;
        }
      }
      ++shared->sessions;
      shared->clients[client.get()] = Shared::Client{peer, Clock::now(), true};
    }
    int one = 1;
    ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    bool needsCredentials =
        credentials_.isSet() && lp::address_scope(peer) != lp::AddressScope::kLoopback;
    std::uint16_t ownPort = port_.load();
    // The set-up (reads with deadlines, the name lookup, the connect) runs
    // on a thread of its own; the relay that follows runs on the relays' few
    // loop threads, shared by all clients.
    std::thread([shared, relays = relays_, limits = limits_, clientFd = std::move(client), needsCredentials, ownPort,
                 peer, credentials = credentials_]() mutable {
      int fd = clientFd.get();
      // A LAN client's username and password are checked only while its
      // address is not held back by earlier wrong answers; a held-back try
      // is refused like a wrong one.
      const std::string source = lp::login_source_key(peer);
      auto checkedLogin = [&](const std::function<bool()>& check) {
        {
          std::lock_guard lock(shared->mutex);
          if (!shared->logins.allows(source, Clock::now())) return false;
        }
        bool right = check();
        std::lock_guard lock(shared->mutex);
        shared->logins.record(source, right, Clock::now());
        return right;
      };
      auto socksLoginAccepted = [&](std::string_view user, std::string_view password) {
        return checkedLogin(
            [&] { return lp::credentials_match(user, password, credentials.username, credentials.password); });
      };
      auto httpLoginAccepted = [&](std::string_view head) {
        if (!lp::http_proxy_credentials_given(head)) return false;  // asked for, not tried
        return checkedLogin([&] { return lp::http_proxy_authorized(head, credentials.username, credentials.password); });
      };
      auto accepted = Clock::now();
      auto deadline = accepted + std::min(limits.firstByteTimeout, limits.handshakeTimeout);
      std::string buffer;
      std::uint8_t chunk[4096];
      ProxyRequest request;
      auto fill = [&]() {
        if (buffer.size() >= limits.maxHeaderBytes) return false;
        ssize_t n = readSome(fd, chunk, sizeof(chunk), deadline);
        if (n <= 0) return false;
        buffer.append(reinterpret_cast<char*>(chunk), static_cast<size_t>(n));
        deadline = accepted + limits.handshakeTimeout;
        return true;
      };
      bool ok = fill();
      if (ok && static_cast<std::uint8_t>(buffer[0]) == 5) {
        lp::Socks5Greeting greeting;
        lp::Parse status;
        while ((status = lp::parse_socks5_greeting(buffer, greeting)) == lp::Parse::kNeedMore && (ok = fill())) {
        }
        std::uint8_t method = lp::socks5_select_method(greeting, needsCredentials);
        const std::uint8_t answer[2] = {0x05, method};
        if (ok) ok = writeAllWait(fd, answer, sizeof(answer)) && method != lp::kSocksNoAcceptable;
        if (ok) buffer.erase(0, greeting.consumed);
        if (ok && method == lp::kSocksUserPass) {
          lp::Socks5Credentials given;
          lp::Parse auth;
          while ((auth = lp::parse_socks5_credentials(buffer, given)) == lp::Parse::kNeedMore && (ok = fill())) {
          }
          bool authOK = ok && auth == lp::Parse::kComplete && socksLoginAccepted(given.username, given.password);
          if (ok) writeAllWait(fd, authOK ? kSOCKSAuthOK : kSOCKSAuthFailed, 2);
          ok = authOK;
          if (ok) buffer.erase(0, given.consumed);
        }
        if (ok) {
          ParseStatus parsed;
          while ((parsed = parseSOCKS5Request(buffer, request)) == ParseStatus::needMore && (ok = fill())) {
          }
          ok = ok && parsed == ParseStatus::complete;
        }
      } else if (ok) {
        ParseStatus status;
        while ((status = parseHTTPConnect(buffer, request)) == ParseStatus::needMore && (ok = fill())) {
        }
        ok = ok && status == ParseStatus::complete;
        if (ok && needsCredentials && !httpLoginAccepted(std::string_view(buffer).substr(0, request.consumed))) {
          writeAllWait(fd, kHTTPAuthRequired.data(), kHTTPAuthRequired.size());
          ok = false;
        }
      }
      {
        std::lock_guard lock(shared->mutex);
        auto it = shared->clients.find(fd);
        if (it != shared->clients.end()) it->second.unfinished = false;
      }
      if (ok) {
        std::string error;
        UniqueFd upstream;
        if (namesOwnListener(request.host, request.port, ownPort)) {
          error = "the proxy's own listener";
        } else {
          upstream = dial(request.host, request.port, limits.connectTimeout, error);
          if (upstream && reachedOwnListener(upstream.get(), ownPort)) {
            upstream.reset();
            error = "the proxy's own listener";
          }
        }
        if (!upstream) {
          systemLine(SystemLogLevel::error, "LocalProxy: remote connect failed " + request.host + ":" +
                                                std::to_string(request.port) + " - " + error);
          if (request.socks) writeAllWait(fd, kSOCKSFailure, sizeof(kSOCKSFailure));
          else writeAllWait(fd, kHTTPFailure.data(), kHTTPFailure.size());
        } else {
          bool replied = request.socks ? writeAllWait(fd, kSOCKSSuccess, sizeof(kSOCKSSuccess))
                                       : writeAllWait(fd, kHTTPSuccess.data(), kHTTPSuccess.size());
          std::string_view early = std::string_view(buffer).substr(request.consumed);
          if (replied && writeAllWait(upstream.get(), early.data(), early.size())) {
            if (relays->add(clientFd, upstream, [shared, fd] { shared->end(fd); })) return;
            systemLine(SystemLogLevel::error, "LocalProxy: relay could not start for " + request.host + ":" +
                                                  std::to_string(request.port));
          }
        }
      }
      shared->end(fd);
    }).detach();
  }
}

}  // namespace vindle::tunnel
