// The tunnel DNS of one engine: queries parked for the host's resolver,
// answers held for DNS-override names, names asked of the host, addresses of
// the L3 passthrough, queries forwarded to the host and the plain-UDP race
// sockets. The engine owns one, built with a reference to that engine, whose
// loop, configuration, name cache, counters and host callbacks it uses;
// every DNS entry reaches its engine through it. Everything in it belongs to
// the loop thread. Answers from other threads reach it as tasks posted to
// the loop.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "dns/dns_forward.h"
#include "dns/tun_dns.h"
#include "loop/loop.h"
#include "route/config.h"

namespace vc {

struct DnsParkedQuery {
  bool in_use;
  uint8_t query[512];
  uint16_t length;
  vc_ip_endpoint_t client;
  vc_ip_endpoint_t server;
  char name[256];
  bool wg_l3;
  bool in_tunnel;  // waits for the WireGuard device's own lookup, not the host
  uint32_t parked_at;
};

struct DnsHeldAnswer {
  bool in_use;
  uint8_t answer[1024];
  uint32_t length;
  vc_ip_endpoint_t client;
  vc_ip_endpoint_t server;
  char name[256];
  uint32_t held_at;
};

// A name handed to the host whose answer has not come yet.
struct DnsAskedName {
  uint64_t hash;
  uint32_t at;
  bool used;
};

// A query handed to the host, waiting for vc_dns_forward_complete.
struct DnsHostForward {
  vc_ip_endpoint_t client;
  vc_ip_endpoint_t server;
  uint32_t created_at;
  uint32_t client_udp_size;
  std::vector<uint8_t> query;  // for the failure answer when no resolver answers
};

struct DnsRaceSocket;
class DnsStreamResponder;

class DnsState {
 public:
  static constexpr size_t kAskedSlots = 4096;
  static constexpr size_t kWgL3Max = 4096;

  explicit DnsState(vc_engine_t& engine);
  ~DnsState();
  DnsState(const DnsState&) = delete;
  DnsState& operator=(const DnsState&) = delete;

  vc_engine_t& engine() const { return engine_; }
  vc_loop_t* loop() const;
  const vc_config_t* config() const;

  // The tables below are empty until their first entry, then as large as
  // their caps (kDnsParkedSlots, kDnsHeldSlots, kAskedSlots): together over
  // 150 KiB an engine whose host answers no names, or that holds no answer,
  // never needs.
  std::vector<DnsParkedQuery> parked;
  std::vector<DnsHeldAnswer> held;
  std::vector<DnsAskedName> asked;
  std::vector<uint32_t> wg_l3_addrs;  // at most kWgL3Max
  bool wake_hook_installed = false;

  std::unordered_map<uint32_t, DnsHostForward> forwards;
  uint32_t next_forward_id = 1;
  std::vector<std::unique_ptr<DnsRaceSocket>> racing;
  std::unique_ptr<uint8_t[]> receive_buffer;

  // DNS-over-TCP connections to the tunnel's resolver address, by the id
  // their replies name.
  std::unordered_map<uint32_t, DnsStreamResponder*> responders;
  uint32_t next_responder = 1;

  // The configuration whose road for proxied names' other queries was
  // judged (and, when refused, logged: once per configuration, not per query).
  const vc_config_t* remote_road_noted = nullptr;
  std::string remote_road_resolver;
  // The encrypted resolver of a refused road, for the host's status (any
  // thread reads it under the lock).
  std::mutex refused_lock;
  std::string refused_resolver;

  // The resolvers the system used before the tunnel took DNS over.
  std::vector<std::string> system_resolvers;

 private:
  vc_engine_t& engine_;
};

// The engine's DNS state (built with the engine), or null.
DnsState* dns_state_of(vc_engine_t* engine);
// The name cache the DNS state's engine reads and its clock.
vc_name_cache_t* dns_names(const DnsState& dns);
uint32_t dns_clock_ms(const DnsState& dns);

// Delivers a host's answer to a forwarded query (loop thread): sent once to
// its client, dropped when the query timed out or was answered before.
void dns_forward_deliver(DnsState& dns, uint32_t id, const uint8_t* answer, size_t length);
// Closes the race sockets (unwatching them from the loop) and drops pending forwards.
void dns_forward_teardown(DnsState& dns);
// Answers parked queries and releases held answers whose names the cache now
// knows; with `now`, also those past their limits.
void dns_release_waiting(DnsState& dns, uint32_t now);

}  // namespace vc
