// The DNS service of the lwIP stack: an endpoint on UDP port 53 whose query
// datagrams go to an answering function (the fake-IP DNS server's, which
// takes one datagram and gives the reply) and whose replies leave from the
// address and port the client wrote to, so a connected resolver takes them.
// Other ports stay with the stack's catch-all endpoint (the UDP relay).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "stack.h"


namespace vc::alt {

class LwipStack;

class StackDnsServer {
 public:
  static constexpr std::uint16_t kPort = 53;
  // Called on the endpoint's strand; nothing returned drops the query.
  using Answer = std::function<std::optional<Bytes>(std::span<const std::uint8_t> query)>;

  StackDnsServer() = default;
  ~StackDnsServer() { stop(); }
  StackDnsServer(const StackDnsServer&) = delete;
  StackDnsServer& operator=(const StackDnsServer&) = delete;

  // Binds 0.0.0.0:53 of the stack; the stack's error when it cannot. Starting
  // a running server rebinds it.
  std::optional<Error> start(LwipStack& stack, Answer answer);
  // Releases the endpoint; a datagram being answered still gets its reply out.
  void stop();
  bool running() const { return state_ != nullptr; }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vc::alt
