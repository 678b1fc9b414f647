// Names resolved inside a WireGuard tunnel, never by the system's resolver:
// plain DNS over UDP from the device's own interface to a server behind the
// peer. Asynchronous: a lookup is polled by its owner (a connection waiting
// to connect, or the engine's DNS answering) and never blocks the loop.
//
// Order per name: an A query to the outbound's first IPv4 DNS server, then
// an A query to 1.1.1.1 when that was another server, then an AAAA query to
// 1.1.1.1 when the device has an inner IPv6 address; 3 s each, resent every
// 500 ms. Answers are cached per device, names compared without case, TTLs
// kept within 30..300 s.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "common/target.h"
#include "vpn/vpn_stack.h"
#include "vpn/wg_dns_wire.h"

namespace vc::vpn {

class WgDns;

// What a lookup needs from the VPN device it runs through.
class DnsHost {
 public:
  virtual StackNetif* netif() const = 0;
  virtual bool has_ipv6() const = 0;
  virtual uint64_t now_ms() const = 0;
  // Moves packets both ways (the answer arrives inside).
  virtual void pump() = 0;
  virtual WgDns& dns() = 0;
  // The public resolver asked after (or instead of) the configured one.
  virtual const uint8_t* fallback_server() const { return kDefaultFallback; }
  // Logs that every server failed for the name.
  virtual void resolve_failed(const std::string& name);

 protected:
  ~DnsHost() = default;
  static constexpr uint8_t kDefaultFallback[4] = {1, 1, 1, 1};
};

class DnsLookup {
 public:
  enum class Status { kPending, kDone, kFailed };
  DnsLookup(DnsHost& device, std::string name, const char* dns_servers);
  ~DnsLookup();
  DnsLookup(const DnsLookup&) = delete;
  DnsLookup& operator=(const DnsLookup&) = delete;
  // Sends, resends and moves to the next server as time passes.
  Status poll();
  const InnerAddr& result() const { return result_; }
  // Polls an owner's lookup. Once it has ended the lookup is gone, and when
  // it answered (kDone) `addr` holds the address.
  static Status settle(std::unique_ptr<DnsLookup>& lookup, InnerAddr* addr);

 private:
  static void on_datagram(void* ctx, const uint8_t* src, uint16_t port, const uint8_t* data, size_t n);
  bool start_step();
  void finish_step();

  DnsHost& device_;
  std::string name_;
  struct Step {
    uint8_t server[4];
    uint16_t type;
  };
  std::vector<Step> steps_;
  size_t step_ = 0;
  StackUdp* udp_ = nullptr;
  std::vector<uint8_t> query_;
  uint16_t id_ = 0;
  uint64_t started_ms_ = 0;
  uint64_t sent_ms_ = 0;
  int answer_ = 0;  // 0 waiting, 1 answered, -1 failed
  uint32_t ttl_s_ = 0;
  InnerAddr result_;
  Status status_ = Status::kPending;
};

// The device's cache of answers.
class WgDns {
 public:
  explicit WgDns(DnsHost& device) : device_(device) {}
  bool cached(const std::string& name, InnerAddr* out) const;
  // Where a connection's target is without a lookup: an IPv4 or IPv6
  // target's own address, or the cached answer for a name. False for a name
  // the cache does not hold (and for any other kind of target).
  bool address_of(const vc_target_t& target, InnerAddr* out) const;
  void store(const std::string& name, const InnerAddr& addr, uint32_t ttl_s);
  // Empties the cache; returns how many live entries it held.
  size_t flush();
  // Starts a lookup whose answer only fills the cache (for callers that
  // cannot wait: the engine's DNS answering), unless one runs for the name.
  // At most 16 at once. True while a lookup for the name is under way;
  // false when it ended (failed or answered) or none could start.
  bool prefetch(const std::string& name, const char* dns_servers);
  // Drives the prefetches; the device's service calls it.
  void poll_pending();

 private:
  std::vector<std::unique_ptr<DnsLookup>> pending_;
  std::vector<std::string> pending_names_;
  bool polling_ = false;
  struct Entry {
    std::string name;
    InnerAddr addr;
    uint64_t expires_ms;
  };
  DnsHost& device_;
  std::vector<Entry> entries_;
};

}  // namespace vc::vpn
