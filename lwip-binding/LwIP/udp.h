// A UDP endpoint over one of the stack's UDP control blocks. Datagrams
// arrive with their source and destination (address and port from the
// datagram's own headers); a catch-all endpoint also takes every datagram
// for other addresses and ports on the interfaces it serves (netif.h) and
// answers in the name of the address the client wrote to (sendFrom).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "core.h"
#include "netif.h"

struct udp_pcb;

namespace vc::lwip {

namespace detail {
struct BindingStack;
}

class UDP : public std::enable_shared_from_this<UDP> {
 public:
  using RecvHandler = std::function<void(Bytes bytes, IP4Address source, std::uint16_t sourcePort,
                                         IP4Address destination, std::uint16_t destinationPort)>;

  // Throws outOfMemory when the stack has no control block left.
  static std::shared_ptr<UDP> create(RecvHandler handler = {}, bool catchAll = false);
  ~UDP();
  UDP(const UDP&) = delete;
  UDP& operator=(const UDP&) = delete;

  void setRecvHandler(RecvHandler handler) { recvHandler_ = std::move(handler); }
  void setQueue(Queue queue);
  // Throws the stack's error (addressInUse, ...).
  void bindAddress(IP4Address address, std::uint16_t port);
  void bindInterface(const NetworkInterface& interface);
  void disconnect();
  // To the control block's remote; throws the stack's error.
  void send(std::span<const std::uint8_t> bytes);
  // To address:port; a datagram the stack cannot route is lost.
  void sendTo(std::span<const std::uint8_t> bytes, IP4Address address, std::uint16_t port);
  // To address:port from source:sourcePort (a catch-all's answer in the
  // name of the destination the client wrote to); lost when unroutable.
  void sendFrom(std::span<const std::uint8_t> bytes, IP4Address source, std::uint16_t sourcePort,
                IP4Address address, std::uint16_t port);

 private:
  UDP(detail::BindingStack& stack, bool catchAll) : stack_(&stack), catchAll_(catchAll) {}
  static void onReceive(void* arg, struct udp_pcb* pcb, struct pbuf* p, const void* addr, std::uint16_t port);

  // The binding stack the endpoint lives in (registry.h).
  detail::BindingStack* const stack_;
  struct udp_pcb* udpPcb_ = nullptr;
  CallbackQueue callbackQueue_;
  RecvHandler recvHandler_;
  bool catchAll_;
};

}  // namespace vc::lwip
