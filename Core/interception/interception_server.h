// A loopback HTTPS interception listener for diagnostics. Each connection is
// peeked until its ClientHello names a host; the server then connects to
// that host on port 443 and hands both sockets' bytes to one of the engine's
// interception sessions, the one the tunnel runs on its flows: it answers
// the client with a leaf of the root installed in its interception services, verifies
// the upstream's certificate before any of the client's bytes go to it, and
// relays the decrypted HTTP through the services' rules and script.
// Either side ending ends both, after what is queued for the other side has
// been written. Each socket is read only when the session has taken all it
// was given, and the session is read only while the socket it writes to has
// less than a cap waiting (back-pressure).
//
// Everything of one server runs on the io_context it was given, from one
// thread, except the HTTP handling of connections when a message script is
// set: that runs on the scripts' own thread (one for the process, one
// message at a time), and its outcome comes back to the io_context.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "interception/http_interceptor.h"
#include "vindlecore/interception_tls.h"

namespace vindle::interception {

struct ServerOptions {
  std::uint16_t port = 0;  // 0: the system picks; start() returns it
  std::uint16_t upstream_port = 443;
  // PEM bundle the upstream certificate is verified against; empty:
  // SSL_CERT_FILE when set, else the system bundle.
  std::string trust_file;
  // SO_MARK of upstream sockets so they leave around the tunnel (0: none).
  std::uint32_t bypass_mark = 0;
  // From accept until both TLS handshakes are done.
  std::chrono::milliseconds setup_timeout{30000};
  // How long a message waits for its script verdict, counted from when it
  // asked (a turn behind other messages included); then it goes on
  // unchanged and the verdict, should it still come, is dropped.
  std::chrono::milliseconds script_wait{10000};
  InterceptorServices services;
  // The root, its leaves and the origin contexts (vc_mitm_set_ca; not owned,
  // outlives the server). Null: a server without a root, whose sessions all
  // fail.
  vc_interception_services_t* interception = nullptr;
};

class InterceptionServer {
 public:
  InterceptionServer(boost::asio::io_context& io, ServerOptions options);
  ~InterceptionServer();
  InterceptionServer(const InterceptionServer&) = delete;
  InterceptionServer& operator=(const InterceptionServer&) = delete;

  // Binds 127.0.0.1 and starts accepting; the bound port. Throws
  // boost::system::system_error when the bind fails.
  std::uint16_t start();
  // Closes the listener and every open connection.
  void stop();
  std::size_t open_connections() const;

  class Session;

 private:
  void accept();

  struct Shared;

  boost::asio::io_context& io_;
  ServerOptions options_;
  std::shared_ptr<Shared> shared_;  // what the connections read
  std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
  std::list<std::weak_ptr<Session>> sessions_;
  std::shared_ptr<bool> alive_;
};

}  // namespace vindle::interception
