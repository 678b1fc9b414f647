#pragma once

// The helper's own small local proxy: HTTP CONNECT and SOCKS5 CONNECT on one
// TCP port, told apart by the first byte. Targets are dialled from the helper,
// so their traffic enters the tunnel like any other program's.

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "support/stoppable_wait.h"
#include "support/unique_fd.h"
#include "tunnel_log.h"

namespace vc {
class SocketRelays;
struct LogSink;
}

namespace vindle::tunnel {

struct LocalProxyLimits {
  // Clients served at once; 0 sizes it from the descriptor limit. Clients
  // beyond it wait in the listen queue until one ends.
  size_t maxClients = 0;
  std::chrono::milliseconds firstByteTimeout{5000};
  std::chrono::milliseconds handshakeTimeout{10000};
  std::chrono::milliseconds connectTimeout{30000};
  size_t maxHeaderBytes = 16384;
  // Clients of another machine's address still owing their request; past it
  // the oldest of them is closed to make room once past its first-byte
  // deadline, else the newcomer is. Loopback clients are not counted.
  size_t perSourceUnfinished = 64;
  // How often another machine may try the username and password: after a
  // wrong answer its address waits this long (doubling with each further
  // one) before the next is checked, and it gets this many a minute.
  std::chrono::milliseconds loginFirstDelay{1000};
  size_t loginFailuresPerMinute = 10;
};

// Username and password a client from another machine must give (SOCKS5
// RFC 1929) when set; loopback clients never need them.
struct LocalProxyCredentials {
  std::string username;
  std::string password;
  bool isSet() const { return !username.empty(); }
};

// What a client asked for.
struct ProxyRequest {
  bool socks = false;
  std::string host;
  std::uint16_t port = 0;
  size_t consumed = 0;  // bytes of the buffer that made up the request
};

enum class ParseStatus { complete, needMore, invalid };

// Parses an HTTP CONNECT head from the start of `data`: the request line's
// method (any case), the authority's last ":" (brackets stripped from the
// host), a port of 1 to 65535. needMore until the blank line arrives.
ParseStatus parseHTTPConnect(std::string_view data, ProxyRequest& out);
// Parses a SOCKS5 CONNECT request (after the greeting): IPv4, domain name or
// IPv6 (written as eight hexadecimal groups), port not 0.
ParseStatus parseSOCKS5Request(std::string_view data, ProxyRequest& out);
// Whether a SOCKS5 greeting is complete, and whether it offers "no auth".
ParseStatus parseSOCKS5Greeting(std::string_view data, bool& offersNoAuth, size_t& consumed);

// Whether a LAN client may use the proxy: loopback, private IPv4 ranges,
// link-local or unique-local IPv6 (also IPv4-mapped).
bool isLocalNetworkSource(const sockaddr_storage& address);

// The parsing is the shared local-proxy codec's; these apply this proxy's
// own rules on top (CONNECT only, an explicit port, full IPv6 text).

class LocalProxyServer {
 public:
  LocalProxyServer(TunnelLog& log, LocalProxyLimits limits = {});
  ~LocalProxyServer();
  LocalProxyServer(const LocalProxyServer&) = delete;
  LocalProxyServer& operator=(const LocalProxyServer&) = delete;

  // Listens on `port` (loopback only unless `allowLAN`). Does nothing while
  // running.
  std::error_code start(std::int64_t port, bool allowLAN, LocalProxyCredentials credentials = {});
  // Closes the listener; clients in progress end by themselves.
  void stop();
  bool isRunning() const { return isRunning_.load(); }
  std::uint16_t port() const { return port_.load(); }

 private:
  struct Shared;
  void acceptLoop();

  TunnelLog& log_;
  LocalProxyLimits limits_;
  std::shared_ptr<Shared> shared_;
  // Relays the clients whose target is connected: one thread for all of
  // them. Shared with the sessions still being set up.
  // The relay threads' lines go to log_ (cleared when this server ends).
  std::shared_ptr<vc::LogSink> relayLog_;
  std::shared_ptr<vc::SocketRelays> relays_;
  UniqueFd listener_;
  StoppableThread worker_;
  bool allowLAN_ = false;
  LocalProxyCredentials credentials_;
  std::atomic<bool> isRunning_{false};
  std::atomic<std::uint16_t> port_{0};
};

}  // namespace vindle::tunnel
