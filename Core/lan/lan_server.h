#pragma once

// A small HTTP/1 listener for the local network: one request and one reply
// per connection, then the connection is closed. Each request is read within
// its ReaderLimits; a connection that sends nothing for `connectionIdle`, or
// whose head has not come whole within `headDeadline` however slowly it
// trickles in, is closed without a reply; one address holds at most
// `maxPerAddress` of the connections, so a few slow clients cannot keep the
// rest out; the whole server stops itself once no request has
// come for `serverIdle`. It runs on a thread of its own from start() to
// stop(); the handler and the callbacks run on that thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "lan/request_reader.h"

namespace vindle::lan {

struct LanServerOptions {
  std::string bindAddress = "0.0.0.0";  // every IPv4 interface
  std::uint16_t port = 0;               // 0: the system picks
  ReaderLimits limits;
  std::chrono::milliseconds connectionIdle{5000};
  std::chrono::milliseconds serverIdle{10 * 60 * 1000};
  std::size_t maxConnections = 16;  // more are closed at once
  std::chrono::milliseconds headDeadline{10'000};  // from the connection's start
  std::size_t maxPerAddress = 4;    // more from one address are closed at once
};

// The reply bytes for one request (read whole, or refused by its limits) and
// the peer's address.
using LanHandler = std::function<std::string(const RequestReader& request, const std::string& peerAddress)>;

class LanServer {
 public:
  // `onIdleStop` runs (on the server's thread) when the server stopped itself.
  LanServer(LanServerOptions options, LanHandler handler, std::function<void()> onIdleStop = {});
  ~LanServer();
  LanServer(const LanServer&) = delete;
  LanServer& operator=(const LanServer&) = delete;

  // Binds and starts serving; the error when the address cannot be bound.
  // Starting a running server changes nothing.
  std::error_code start();
  // Closes the listener and every connection and waits for the thread.
  // Never call it from the handler or the callbacks.
  void stop();
  bool running() const;
  // The bound port while running.
  std::uint16_t port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vindle::lan
