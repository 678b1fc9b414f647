// Relay chains: an outbound whose connections pass through other outbounds
// (its hops, by tag), each hop's protocol addressed to the next hop's server
// and the last one to the real destination. The head is built by the chain
// builder like any outbound (any transport and security); every further hop
// stands inside the stream below it, so it takes only what can run there:
// no TLS of its own, no protocol that needs UDP or a session of its own,
// plain TCP, WebSocket or HTTPUpgrade as its transport.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "chain/chain.h"
#include "protocol/protocol_registry.h"
#include "route/config.h"

namespace vc::relay {

struct Hop {
  const vc_outbound_t* outbound = nullptr;
  std::string tag;  // as the relay names it
};

enum class HopsFault : uint8_t {
  kNone,
  kNoHops,      // no configuration or an empty hop list
  kUnresolved,  // a tag names no outbound (fault_tag)
  kSelf,        // a hop is the relay itself, or a relay it is part of
  kTooMany,     // more than VC_RELAY_MAX_HOPS hops
};

struct HopList {
  std::vector<Hop> hops;
  HopsFault fault = HopsFault::kNone;
  std::string fault_tag;
};

// The relay's hops in order, looked up in `config`. A hop that is itself a
// relay is replaced by its own hops, so a chain named by a group or a
// dialer stays one chain.
HopList resolve_hops(const vc_config_t* config, const vc_outbound_t* relay);

// Logs the fault of a hop list ("[RELAY] ...") at error level.
void log_fault(const HopList& list);

// Why `hop` cannot stand inside the chain after the head: the log format
// (one %s, the hop's tag), or null when it can.
const char* later_hop_refusal(const vc_outbound_t* hop);

// The destination a hop's protocol is addressed to when `next` follows it:
// next's server and port, never a datagram.
bool hop_destination(const vc_outbound_t* next, vc_target_t& out);

// Puts one later hop on `chain` (its WebSocket or HTTPUpgrade layer, its
// simple-obfs disguise, its protocol addressed to `destination`, null when
// the caller names it later). Takes the
// chain in every case: on failure it is closed once, with whatever was
// already put on it, and null is returned after the refusal's log line.
struct HopParts {
  ProtocolParts protocol;
  std::atomic<size_t>* ws_live = nullptr;
  bool host_header_port = false;  // the Host header names a non-default port
};
vc_stream_t* stack_hop(vc_stream_t* chain, const Hop& hop, const vc_target_t* destination, const HopParts& parts);

}  // namespace vc::relay

extern "C" {
// The relay outbound's connection to `target` through its hops in the
// engine's configuration; null when it cannot be built (nothing left open).
// *fd_out as vc_chain_build's: the head's socket.
vc_stream_t* vc_relay_build(vc_engine_t* engine, const vc_outbound_t* relay, const vc_target_t* target, int* fd_out);
}
