// DNS queries the engine does not answer itself go to a real resolver: to
// the host (encrypted resolvers, the chosen resolver of DNS-override names),
// to plain resolvers raced over UDP, or through the proxy outbound.
// Replies reach the client unchanged, from the server address it asked.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "stream/stream.h"
#include "tun/stack.h"
#include "vindlecore/vindlecore.h"

typedef struct vc_config vc_config_t;

extern "C" {
// Implemented by the dialer (chain/dialer.cc), called by the forwarder too:
// a socket connecting to the target (a datagram one for a datagram target),
// marked to leave around the tunnel; -1, or VC_DIAL_RESOLVING for a name
// with may_defer set.
int vc_dial_direct(vc_engine_t* engine, const vc_target_t* target, int may_defer);
}

namespace vc {
constexpr size_t kDnsForwardSlots = 64;
constexpr size_t kDnsMaxRacing = 48;
constexpr uint32_t kDnsForwardTimeoutMs = 5000;
constexpr size_t kDnsMaxMessage = 65535;
// The largest query kept for its failure answer (the synthetic answers take no more).
constexpr size_t kDnsServfailMax = 500;

// The plain resolvers a direct query races: the configured ones; without
// any, the system resolvers recorded before the tunnel took DNS over (never
// an address of the tunnel itself); else 1.1.1.1. Empty when an encrypted
// resolver is configured but no plain one (fail closed).
std::vector<std::string> dns_plain_resolvers(const std::string* configured, int count,
                                             const std::vector<std::string>& system);

class DnsState;
// True when the query was handed to the host's DNS-forward callback.
bool dns_forward_host(DnsState& dns, const char* upstream, const uint8_t* query, size_t length,
                      const vc_ip_endpoint_t* client, const vc_ip_endpoint_t* server);
void dns_forward_plain(DnsState& dns, const uint8_t* query, size_t length, const vc_ip_endpoint_t* client,
                       const vc_ip_endpoint_t* server);
void dns_forward_remote(DnsState& dns, const uint8_t* query, size_t length, const vc_ip_endpoint_t* client,
                        const vc_ip_endpoint_t* server);
// How a query for a name routed through the proxy is answered.
enum class RemoteDnsRoad {
  kLocal,         // no proxy outbound: the configured resolvers, as for a direct name
  kThroughProxy,  // a plain resolver on the far side, reached through the proxy outbound
  kRefused,       // only an encrypted resolver is chosen, which the proxy cannot carry: SERVFAIL
};
struct RemoteDnsChoice {
  RemoteDnsRoad road = RemoteDnsRoad::kLocal;
  vc_target_t target{};              // kThroughProxy: the resolver, port 53
  bool over_tcp = false;             // kThroughProxy: the outbound carries no UDP
  bool builtin_fallback = false;     // kThroughProxy: nothing configured, the built-in 1.1.1.1
  bool wireguard_peer = false;       // kThroughProxy: the WireGuard peer's own resolver
  const char* encrypted = nullptr;   // kRefused: the chosen encrypted resolver
};
// The road of a proxied name's query under `cfg`. An encrypted resolver
// chosen without a plain one is never replaced by clear text: not by its
// host's port 53, not by the built-in fallback.
RemoteDnsChoice dns_remote_choice(const vc_config_t* cfg);
// Judges the road under the current configuration once per configuration:
// a refused one is logged and kept for the host's status.
void dns_note_remote_road(DnsState& dns);
// The first encrypted resolver URL of the configuration, or null.
const char* dns_encrypted_resolver(const vc_config_t* cfg);
// Drops host forwards past their time limit and reaps racing sockets; every loop pass.
void dns_forward_housekeeping(DnsState& dns);
// Race sockets open in the engine.
size_t dns_racing_count(vc_engine_t* engine);
}  // namespace vc
