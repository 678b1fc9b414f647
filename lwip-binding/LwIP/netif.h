// IPv4 addresses and networks, the network interface through which IP
// packets enter and leave the stack, and the two process-wide IPv4 hooks.
//
// Any destination: packet input lets a catch-all TCP listener or UDP
// endpoint (tcp.h, udp.h) take traffic for every address, the way the
// engine's own glue does: under the core lock the interface's address is
// set to the packet's destination for the one call into the stack, and the
// catch-all's port to the destination port. Packets for another address
// with no catch-all to take them never reach the stack (it would answer
// them, or forward them in a build that forwards).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core.h"

struct netif;
struct pbuf;

namespace vc::lwip {

namespace detail {
struct BindingStack;
}
class IP4Network;

// An IPv4 address, stored in network byte order.
class IP4Address {
 public:
  IP4Address() = default;
  explicit IP4Address(std::uint32_t network_order) : address(network_order) {}

  // The classic dotted forms the stack's parser takes; none for text it
  // refuses and for 255.255.255.255 (the parser's failure value).
  static std::optional<IP4Address> fromString(const std::string& text);
  static IP4Address fromOctets(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  // Dotted decimal.
  std::string description() const;
  std::uint32_t hostOrder() const;
  // The next address, when this one is not 255.255.255.255 and the next
  // lies inside network.
  std::optional<IP4Address> successor(const IP4Network& network) const;

  friend IP4Address operator&(IP4Address a, IP4Address b) { return IP4Address(a.address & b.address); }
  friend bool operator==(IP4Address a, IP4Address b) { return a.address == b.address; }

  std::uint32_t address = 0;
};

class IP4Network {
 public:
  // prefix at most 32, base without host bits.
  IP4Network(std::uint8_t prefix, IP4Address base);
  static IP4Network masking(std::uint8_t prefix, IP4Address address);
  bool contains(IP4Address address) const;

  std::uint8_t prefix = 0;
  IP4Address baseAddress;
  IP4Address netmask;
};

// The name of the n-th configured interface: "e" and the character '0' + n
// mod 20 (e0..e9, then e: up to eC).
std::string interfaceName(std::uint64_t n);

class NetworkInterface : public std::enable_shared_from_this<NetworkInterface> {
 public:
  using Output = std::function<void(Bytes packet)>;
  using Ready = std::function<void(NetworkInterface&)>;

  // Adds the interface to the stack (starting the stack first), up, link
  // up. output receives every IPv4 packet the stack sends through it, ready
  // once the stack configured it; both on the interface's queue. Throws the
  // stack's refusal as an LwIPError.
  static std::shared_ptr<NetworkInterface> create(IP4Address address, IP4Address netmask, IP4Address gateway,
                                                  std::uint16_t mtu, Output output, Ready ready = {});
  ~NetworkInterface();
  NetworkInterface(const NetworkInterface&) = delete;
  NetworkInterface& operator=(const NetworkInterface&) = delete;

  IP4Address address() const;
  IP4Address netmask() const;
  IP4Address gateway() const;
  std::string name() const;
  void setQueue(Queue queue);
  // Whether the stack verifies a packet's TCP and UDP checksums. A device
  // may vouch for them: a TUN device opened with checksum offload marks
  // what the local kernel sent with its checksum still partial (or already
  // checked), which no program can forge; such packets need not be summed
  // again. The IP header's checksum is always verified.
  enum class Checksums { verify, vouchedForByDevice };
  // One IPv4 or IPv6 packet into the stack (any thread). Throws the stack's
  // error for a packet it refuses.
  void input(std::span<const std::uint8_t> packet, Checksums checksums = Checksums::verify);
  // The same for a packet a device read straight into one buffer of the
  // stack (binding use); takes the caller's reference, whatever happens.
  void input(struct pbuf* packet, Checksums checksums = Checksums::verify);
  // Takes the interface out of the stack; output stops.
  void remove();
  // Packets for other addresses dropped because nothing would take them.
  std::uint64_t droppedForeign() const { return dropped_.load(); }

  // The stack's record, and the stack-facing side (binding use).
  struct netif* raw() const { return inner_.get(); }
  struct Private;

 private:
  NetworkInterface(std::uint16_t mtu, Output output, Ready ready);
  void flushOutput();

  // The binding stack the interface lives in (LwIP/registry.h).
  detail::BindingStack* const stack_;
  CallbackQueue callbackQueue_;
  // Packets the stack sent and the queue has not yet handed to output: one
  // job on the queue carries every packet gathered until it runs, not one
  // job a packet.
  std::mutex outboxMutex_;
  std::vector<Bytes> outbox_;
  bool flushScheduled_ = false;
  std::unique_ptr<struct netif> inner_;
  Output output_;
  Ready ready_;
  std::uint16_t mtu_;
  bool added_ = false;
  std::atomic<std::uint64_t> dropped_{0};
};

// Process-wide IPv4 hooks. Both closures run inside the stack with the core
// lock held, on the thread feeding or sending the packet: they must not call
// binding operations (those take the lock).
namespace Hooks {

enum class IP4InputHookResult : std::uint32_t { ignored = 0, consumed = 1 };
std::optional<IP4InputHookResult> inputResultFromRaw(std::uint32_t raw);

// The interface for a packet from source to destination, or null to leave
// routing to the stack.
using IP4RouteHook = std::function<NetworkInterface*(IP4Address source, IP4Address destination)>;
// Sees every IPv4 packet an interface receives, before the stack's checks;
// consumed stops the stack there.
using IP4InputHook = std::function<IP4InputHookResult(const Bytes& packet, NetworkInterface& interface)>;

void setIp4RouteHook(IP4RouteHook hook);
void setIp4InputHook(IP4InputHook hook);

// Installs the stack-facing entries (done once as the stack starts).
void installEntries();

}  // namespace Hooks

}  // namespace vc::lwip
