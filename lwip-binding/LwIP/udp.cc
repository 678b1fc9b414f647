#include "udp.h"

#include "lwip/ip.h"
#include "lwip/ip4.h"
#include "lwip/udp.h"
#include "registry.h"

namespace vc::lwip {

std::shared_ptr<UDP> UDP::create(RecvHandler handler, bool catchAll) {
  std::shared_ptr<UDP> self(new UDP(detail::bindingStack(), catchAll));
  self->recvHandler_ = std::move(handler);
  CoreLock lock;
  self->udpPcb_ = udp_new();
  if (self->udpPcb_ == nullptr) throw LwIPException(LwIPError::outOfMemory);
  udp_recv(
      self->udpPcb_,
      [](void* arg, struct udp_pcb* pcb, struct pbuf* p, const ip_addr_t* addr, u16_t port) {
        if (p != nullptr) onReceive(arg, pcb, p, addr, port);
      },
      self.get());
  if (catchAll) self->stack_->udpCatchAll.push_back(self->udpPcb_);
  return self;
}

UDP::~UDP() {
  CoreLock lock;
  if (udpPcb_ == nullptr) return;
  if (catchAll_) std::erase(stack_->udpCatchAll, udpPcb_);
  udp_remove(udpPcb_);
}

void UDP::setQueue(Queue queue) {
  CoreLock lock;
  callbackQueue_.setQueue(std::move(queue));
}

void UDP::bindAddress(IP4Address address, std::uint16_t port) {
  err_t rc;
  {
    CoreLock lock;
    ip_addr_t a = detail::toIpAddr(address);
    rc = udp_bind(udpPcb_, &a, port);
  }
  throwIfError(rc);
}

void UDP::bindInterface(const NetworkInterface& interface) {
  CoreLock lock;
  udp_bind_netif(udpPcb_, interface.raw());
}

void UDP::disconnect() {
  CoreLock lock;
  udp_disconnect(udpPcb_);
}

void UDP::send(std::span<const std::uint8_t> bytes) {
  struct pbuf* p = pbufFromData(bytes);
  err_t rc;
  {
    CoreLock lock;
    rc = udp_send(udpPcb_, p);
    pbuf_free(p);
  }
  throwIfError(rc);
}

void UDP::sendTo(std::span<const std::uint8_t> bytes, IP4Address address, std::uint16_t port) {
  struct pbuf* p = pbufFromData(bytes);
  CoreLock lock;
  ip_addr_t a = detail::toIpAddr(address);
  udp_sendto(udpPcb_, p, &a, port);
  pbuf_free(p);
}

void UDP::sendFrom(std::span<const std::uint8_t> bytes, IP4Address source, std::uint16_t sourcePort,
                   IP4Address address, std::uint16_t port) {
  struct pbuf* p = pbufFromData(bytes);
  CoreLock lock;
  ip_addr_t to = detail::toIpAddr(address);
  ip_addr_t from = detail::toIpAddr(source);
  struct netif* n = udpPcb_->netif_idx != NETIF_NO_INDEX ? netif_get_by_index(udpPcb_->netif_idx)
                                                         : ip4_route(ip_2_ip4(&to));
  if (n != nullptr) {
    u16_t own = udpPcb_->local_port;
    udpPcb_->local_port = sourcePort;
    udp_sendto_if_src(udpPcb_, p, &to, port, n, &from);
    udpPcb_->local_port = own;
  }
  pbuf_free(p);
}

void UDP::onReceive(void* arg, struct udp_pcb* pcb, struct pbuf* p, const void* addr, std::uint16_t port) {
  auto* self = static_cast<UDP*>(arg);
  const auto* source = static_cast<const ip_addr_t*>(addr);
  const ip_addr_t* destination = ip_current_dest_addr();
  if (self == nullptr || pcb == nullptr || source == nullptr || destination == nullptr || !IP_IS_V4(source)) {
    pbuf_free(p);
    return;
  }
  // A catch-all's port was the datagram's own destination port for the
  // duration of this call (netif.cc).
  self->callbackQueue_.schedule([weak = self->weak_from_this(), bytes = dataFromPbuf(p),
                                 from = detail::fromIpAddr(*source), fromPort = port,
                                 to = detail::fromIpAddr(*destination), toPort = pcb->local_port]() mutable {
    auto strong = weak.lock();
    if (strong && strong->recvHandler_) strong->recvHandler_(std::move(bytes), from, fromPort, to, toPort);
  });
  pbuf_free(p);
}

}  // namespace vc::lwip
