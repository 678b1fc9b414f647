// The machine's LAN address: the IPv4 address of the interface that carries
// the main table's default route. The local proxy listens on it when LAN
// clients are allowed.
//
// The loop thread never looks it up itself: the engine reads it once on the
// starting (host) thread, and afterwards route and address events on a
// netlink socket the loop watches start a non-blocking re-read.
#pragma once

#include <stdint.h>

#include <linux/netlink.h>

#include <atomic>
#include <memory>

#include "common/engine_record.h"
#include "loop/loop.h"

namespace vc {

// Reads the answers of a route dump and an address dump.
class DefaultRouteReader {
 public:
  // One message of either dump; others are ignored.
  void feed(const nlmsghdr* message);
  // The route dump named an interface but no preferred source: the address
  // dump is needed.
  bool needs_addresses() const { return prefsrc_ == 0 && oif_ != 0 && address_ == 0; }
  // Network order; 0 when there is no default route.
  uint32_t address() const { return prefsrc_ != 0 ? prefsrc_ : address_; }
  void reset() { *this = DefaultRouteReader(); }

 private:
  int oif_ = 0;
  uint32_t prefsrc_ = 0;
  uint32_t address_ = 0;
};

// A blocking pair of netlink dumps; network order, 0 when there is none.
// Never called on the loop thread.
uint32_t default_route_ipv4();
// Each engine keeps the last address it read (vc_engine::lan_address, read
// with lan_address_ipv4() of common/engine_record.h by its local proxy).
// Reads it now on the calling thread (blocking) into `address`.
void lan_address_refresh(std::atomic<uint32_t>& address);
// One loop's watch of route and address changes, re-reading into `address`
// on each (every engine's loop keeps its own, for its engine's address,
// which outlives the watch). Made and closed on the loop's thread.
struct LanAddressWatcher;
struct LanAddressWatcherCloser {
  void operator()(LanAddressWatcher* watcher) const noexcept;
};
using LanAddressWatcherPtr = std::unique_ptr<LanAddressWatcher, LanAddressWatcherCloser>;
// Null when the netlink sockets cannot be had (logged).
LanAddressWatcherPtr lan_address_watch(vc_loop_t* loop, std::atomic<uint32_t>& address);

}  // namespace vc
