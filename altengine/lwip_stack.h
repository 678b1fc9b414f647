// The stack interface (stack.h) over the lwIP binding: listeners are
// catch-all TCP listeners bound to one network interface of the binding, so
// a backend's single listener takes the connections a client opens to any
// destination through that interface; each accepted connection is a
// StackConnection on a strand of its own whose local address and port are
// that destination.
//
// Back-pressure: received bytes wait in the connection until read, and the
// stack's receive window reopens for a chunk only once it has been read.
#pragma once

#include <boost/asio/io_context.hpp>

#include <memory>

#include "LwIP/netif.h"
#include "stack.h"

namespace vc::alt {

class LwipStack final : public Stack {
 public:
  LwipStack(boost::asio::io_context& io, std::shared_ptr<lwip::NetworkInterface> interface)
      : io_(io), interface_(std::move(interface)) {}

  // The binding's refusal as an error of domain "LwIP" (code: the stack's).
  std::optional<Error> bind(boost::asio::ip::address_v4 address, std::uint16_t port,
                            std::unique_ptr<StackListener>& out) override;
  // A catch-all UDP endpoint of the interface: it takes the datagrams to any
  // address and port that no other endpoint took, with their real
  // destination, and answers in the name of the address the client wrote to.
  std::optional<Error> bind_udp(boost::asio::ip::address_v4 address, std::uint16_t port, DatagramHandler handler,
                                std::unique_ptr<StackUdp>& out) override;
  // A UDP endpoint of one port alone (a service of the stack such as its DNS
  // server): it takes that port's datagrams to the interface's own address,
  // and to any address while a catch-all endpoint lets foreign destinations
  // in; the catch-all keeps every other port.
  std::optional<Error> bind_udp_port(boost::asio::ip::address_v4 address, std::uint16_t port, DatagramHandler handler,
                                     std::unique_ptr<StackUdp>& out);

 private:
  std::optional<Error> bind_udp_endpoint(boost::asio::ip::address_v4 address, std::uint16_t port,
                                         DatagramHandler handler, bool catch_all, std::unique_ptr<StackUdp>& out);

  boost::asio::io_context& io_;
  std::shared_ptr<lwip::NetworkInterface> interface_;
};

}  // namespace vc::alt
