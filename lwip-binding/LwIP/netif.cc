#include "netif.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "lwip/ip.h"
#include "lwip/ip4.h"
#include "lwip/priv/tcp_priv.h"
#include "lwip/tcpip.h"
#include "registry.h"
#include "vindle_locked_hooks.h"
#include "vindle_packet_dest.h"

namespace vc::lwip {

namespace {

bool boundTo(u8_t pcb_netif, const struct netif* n) {
  return pcb_netif == NETIF_NO_INDEX || pcb_netif == netif_get_index(n);
}

template <typename Pcb>
Pcb* catchAllFor(const std::vector<Pcb*>& list, const struct netif* n) {
  for (Pcb* p : list)
    if (boundTo(p->netif_idx, n)) return p;
  return nullptr;
}

// Another listener or endpoint that takes this port by itself: then the
// catch-all keeps its hands off.
bool tcpPortTaken(const struct tcp_pcb* catch_all, const struct netif* n, u16_t port, u32_t dest) {
  for (struct tcp_pcb_listen* l = tcp_listen_pcbs.listen_pcbs; l != nullptr; l = l->next) {
    if (reinterpret_cast<const struct tcp_pcb*>(l) == catch_all || l->local_port != port || !boundTo(l->netif_idx, n))
      continue;
    if (ip_addr_isany(&l->local_ip) || (IP_IS_V4(&l->local_ip) && ip_2_ip4(&l->local_ip)->addr == dest)) return true;
  }
  return false;
}

bool udpPortTaken(const struct udp_pcb* catch_all, const struct netif* n, u16_t port, u32_t dest) {
  for (struct udp_pcb* u = udp_pcbs; u != nullptr; u = u->next) {
    if (u == catch_all || u->local_port != port || !boundTo(u->netif_idx, n)) continue;
    if (ip_addr_isany(&u->local_ip) || (IP_IS_V4(&u->local_ip) && ip_2_ip4(&u->local_ip)->addr == dest)) return true;
  }
  return false;
}

err_t configureEntry(struct netif* n);
err_t outputEntry(struct netif* n, struct pbuf* p, const ip4_addr_t* destination);

int ip4InputEntry(struct pbuf* p, struct netif* n);

// The stack asks with no record of ours: the process's binding stack.
struct netif* routeSourceEntry(const ip4_addr_t* source, const ip4_addr_t* destination) {
  if (source == nullptr || destination == nullptr) return nullptr;
  auto hook = detail::bindingStack().routeHook.load();
  if (!hook || !*hook) return nullptr;
  NetworkInterface* interface = (*hook)(IP4Address(source->addr), IP4Address(destination->addr));
  return interface != nullptr ? interface->raw() : nullptr;
}

}  // namespace

std::optional<IP4Address> IP4Address::fromString(const std::string& text) {
  u32_t a = ipaddr_addr(text.c_str());
  if (a == IPADDR_NONE) return std::nullopt;
  return IP4Address(a);
}

IP4Address IP4Address::fromOctets(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  std::uint8_t bytes[4] = {a, b, c, d};
  std::uint32_t v;
  std::memcpy(&v, bytes, 4);
  return IP4Address(v);
}

std::string IP4Address::description() const {
  char buffer[16];
  ip4_addr_t a;
  a.addr = address;
  const char* text = ip4addr_ntoa_r(&a, buffer, sizeof buffer);
  return text != nullptr ? text : "";
}

std::uint32_t IP4Address::hostOrder() const { return __builtin_bswap32(address); }

std::optional<IP4Address> IP4Address::successor(const IP4Network& network) const {
  std::uint32_t host = hostOrder();
  if (host == 0xFFFFFFFFu) return std::nullopt;
  IP4Address next(__builtin_bswap32(host + 1));
  if (!network.contains(next)) return std::nullopt;
  return next;
}

IP4Network::IP4Network(std::uint8_t p, IP4Address base) : prefix(p), baseAddress(base) {
  std::uint32_t mask = p == 0 ? 0 : (p >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - p)) - 1));
  netmask = IP4Address(__builtin_bswap32(mask));
}

IP4Network IP4Network::masking(std::uint8_t p, IP4Address address) {
  IP4Network n(p, IP4Address());
  n.baseAddress = address & n.netmask;
  return n;
}

bool IP4Network::contains(IP4Address address) const {
  return ((address.address ^ baseAddress.address) & netmask.address) == 0;
}

std::string interfaceName(std::uint64_t n) { return std::string{'e', static_cast<char>('0' + n % 20)}; }

struct NetworkInterface::Private {
  static err_t configure(NetworkInterface& self, struct netif* n) {
    n->output = outputEntry;
    n->mtu = self.mtu_;
    std::string name = interfaceName(self.stack_->interfaceCount++);
    n->name[0] = name[0];
    n->name[1] = name[1];
    netif_set_link_up(n);
    std::weak_ptr<NetworkInterface> weak = self.weak_from_this();
    self.callbackQueue_.schedule([weak] {
      if (auto strong = weak.lock(); strong && strong->ready_) strong->ready_(*strong);
    });
    return ERR_OK;
  }

  static err_t output(NetworkInterface& self, struct pbuf* p) {
    Bytes bytes = dataFromPbuf(p);
    {
      std::lock_guard guard(self.outboxMutex_);
      self.outbox_.push_back(std::move(bytes));
      if (self.flushScheduled_) return ERR_OK;
      self.flushScheduled_ = true;
    }
    self.callbackQueue_.schedule([weak = self.weak_from_this()] {
      if (auto strong = weak.lock()) strong->flushOutput();
    });
    return ERR_OK;
  }

  // Core lock held. The packet's fate inside the stack; ERR_OK when it was
  // consumed (taken or dropped), else the caller still owns it.
  static err_t deliver(NetworkInterface& self, struct pbuf* p, const vindle_packet_dest_t& dest) {
    struct netif* n = self.inner_.get();
    if (dest.version != 4) return ip_input(p, n);
    u32_t own = ip_2_ip4(&n->ip_addr)->addr;
    u32_t to;
    std::memcpy(&to, dest.address, 4);
    ip4_addr_t to_addr;
    to_addr.addr = to;
    if (to == own || ip4_addr_isbroadcast(&to_addr, n) || ip4_addr_ismulticast(&to_addr)) return ip_input(p, n);

    struct tcp_pcb* tcp_catch = dest.protocol == IP_PROTO_TCP ? catchAllFor(self.stack_->tcpCatchAll, n) : nullptr;
    struct udp_pcb* udp_catch = dest.protocol == IP_PROTO_UDP ? catchAllFor(self.stack_->udpCatchAll, n) : nullptr;
    if (tcp_catch == nullptr && udp_catch == nullptr) {
      self.dropped_.fetch_add(1);
      pbuf_free(p);
      return ERR_OK;
    }
    u16_t tcp_port = 0, udp_port = 0;
    if (tcp_catch != nullptr) tcp_port = tcp_catch->local_port;
    if (udp_catch != nullptr) udp_port = udp_catch->local_port;
    if (tcp_catch != nullptr && dest.has_port && dest.syn && !tcpPortTaken(tcp_catch, n, dest.port, to))
      tcp_catch->local_port = dest.port;
    if (udp_catch != nullptr && dest.has_port && !udpPortTaken(udp_catch, n, dest.port, to))
      udp_catch->local_port = dest.port;
    ip_2_ip4(&n->ip_addr)->addr = to;
    err_t rc = ip_input(p, n);
    ip_2_ip4(&n->ip_addr)->addr = own;
    if (tcp_catch != nullptr) tcp_catch->local_port = tcp_port;
    if (udp_catch != nullptr) udp_catch->local_port = udp_port;
    return rc;
  }

  // The input hook of the binding stack the interface lives in.
  static std::shared_ptr<const Hooks::IP4InputHook> inputHook(const NetworkInterface& self) {
    return self.stack_->inputHook.load();
  }
};

namespace {

int ip4InputEntry(struct pbuf* p, struct netif* n) {
  if (p == nullptr || n == nullptr) return 0;
  NetworkInterface* interface = detail::interfaceOf(n);
  if (interface == nullptr) return 0;
  auto hook = NetworkInterface::Private::inputHook(*interface);
  if (!hook || !*hook) return 0;
  if ((*hook)(dataFromPbuf(p), *interface) != Hooks::IP4InputHookResult::consumed) return 0;
  pbuf_free(p);
  return 1;
}

err_t configureEntry(struct netif* n) {
  if (n == nullptr) return ERR_ARG;
  NetworkInterface* self = detail::interfaceOf(n);
  if (self == nullptr) return ERR_OK;
  return NetworkInterface::Private::configure(*self, n);
}

err_t outputEntry(struct netif* n, struct pbuf* p, const ip4_addr_t* destination) {
  if (n == nullptr || p == nullptr || destination == nullptr) return ERR_ARG;
  NetworkInterface* self = detail::interfaceOf(n);
  if (self == nullptr) return ERR_OK;
  return NetworkInterface::Private::output(*self, p);
}

}  // namespace

NetworkInterface::NetworkInterface(std::uint16_t mtu, Output output, Ready ready)
    : stack_(&detail::bindingStack()),
      inner_(std::make_unique<struct netif>()), output_(std::move(output)), ready_(std::move(ready)), mtu_(mtu) {
  std::memset(inner_.get(), 0, sizeof(struct netif));
}

std::shared_ptr<NetworkInterface> NetworkInterface::create(IP4Address address, IP4Address netmask,
                                                           IP4Address gateway, std::uint16_t mtu, Output output,
                                                           Ready ready) {
  std::shared_ptr<NetworkInterface> self(new NetworkInterface(mtu, std::move(output), std::move(ready)));
  startStackOnce();
  ip4_addr_t a, m, g;
  a.addr = address.address;
  m.addr = netmask.address;
  g.addr = gateway.address;
  CoreLock lock;
  // The stack hands the interface back through the record's state.
  if (netif_add(self->inner_.get(), &a, &m, &g, self.get(), configureEntry, tcpip_input) == nullptr) {
    self->inner_->state = nullptr;
    throw LwIPException(LwIPError::netifError);
  }
  self->added_ = true;
  netif_set_up(self->inner_.get());
  return self;
}

NetworkInterface::~NetworkInterface() {
  remove();
}

void NetworkInterface::remove() {
  CoreLock lock;
  if (!added_) return;
  added_ = false;
  inner_->state = nullptr;
  netif_remove(inner_.get());
}

IP4Address NetworkInterface::address() const {
  CoreLock lock;
  return IP4Address(ip_2_ip4(&inner_->ip_addr)->addr);
}
IP4Address NetworkInterface::netmask() const {
  CoreLock lock;
  return IP4Address(ip_2_ip4(&inner_->netmask)->addr);
}
IP4Address NetworkInterface::gateway() const {
  CoreLock lock;
  return IP4Address(ip_2_ip4(&inner_->gw)->addr);
}
std::string NetworkInterface::name() const {
  CoreLock lock;
  return std::string{inner_->name[0], inner_->name[1]};
}

void NetworkInterface::flushOutput() {
  std::vector<Bytes> batch;
  {
    std::lock_guard guard(outboxMutex_);
    batch.swap(outbox_);
    flushScheduled_ = false;
  }
  if (!output_) return;
  for (Bytes& packet : batch) output_(std::move(packet));
}

void NetworkInterface::setQueue(Queue queue) {
  CoreLock lock;
  callbackQueue_.setQueue(std::move(queue));
}

void NetworkInterface::input(std::span<const std::uint8_t> packet, Checksums checksums) {
  if (packet.empty()) throw LwIPException(LwIPError::illegalValue);
  input(pbufFromData(packet), checksums);
}

void NetworkInterface::input(struct pbuf* p, Checksums checksums) {
  if (p == nullptr) throw LwIPException(LwIPError::illegalValue);
  if (p->len == 0) {
    pbuf_free(p);
    throw LwIPException(LwIPError::illegalValue);
  }
  // The headers lie in the first buffer of any packet the stack takes.
  vindle_packet_dest_t dest;
  vindle_packet_dest(static_cast<const std::uint8_t*>(p->payload), p->len, &dest);
  err_t rc;
  {
    CoreLock lock;
    if (!added_) {
      pbuf_free(p);
      return;
    }
    // The switch lasts for this one packet: the flags are read only while
    // the packet goes through the stack, under the lock held here.
    const bool vouched = checksums == Checksums::vouchedForByDevice;
    if (vouched)
      NETIF_SET_CHECKSUM_CTRL(inner_.get(), NETIF_CHECKSUM_ENABLE_ALL &
                                                ~(NETIF_CHECKSUM_CHECK_TCP | NETIF_CHECKSUM_CHECK_UDP));
    rc = Private::deliver(*this, p, dest);
    if (vouched) NETIF_SET_CHECKSUM_CTRL(inner_.get(), NETIF_CHECKSUM_ENABLE_ALL);
    if (rc != ERR_OK) pbuf_free(p);
  }
  throwIfError(rc);
}

namespace Hooks {

std::optional<IP4InputHookResult> inputResultFromRaw(std::uint32_t raw) {
  if (raw <= 1) return static_cast<IP4InputHookResult>(raw);
  return std::nullopt;
}

void setIp4RouteHook(IP4RouteHook hook) {
  detail::bindingStack().routeHook.store(hook ? std::make_shared<const IP4RouteHook>(std::move(hook)) : nullptr);
}

void setIp4InputHook(IP4InputHook hook) {
  detail::bindingStack().inputHook.store(hook ? std::make_shared<const IP4InputHook>(std::move(hook)) : nullptr);
}

void installEntries() {
  lwip_set_ip4_route_src_hook(routeSourceEntry);
  lwip_set_ip4_input_hook(ip4InputEntry);
}

}  // namespace Hooks

}  // namespace vc::lwip
