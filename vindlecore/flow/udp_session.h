// UDP sessions: one per client address and port and destination address and
// port. The first datagram decides the session's outbound (rule, QUIC block,
// UDP capability); the session then relays whole datagrams both ways through
// that outbound's chain (a connected UDP socket when direct).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dns/tun_dns.h"
#include "route/outbound.h"
#include "stream/stream.h"
#include "tun/stack.h"

typedef struct vc_engine vc_engine_t;

// vc_outbound_relays_udp, udp_session_input and udp_relay are declared with
// the tunnel's DNS that calls them (dns/tun_dns.h).

extern "C" {
// The engine's entries (loop thread): frees the sessions closed during the
// last pass, ends idle ones, sheds those idle past `idle_ms` (the number
// closed), counts flows and sessions, closes every session at teardown.
void vc_udp_free_parked(vc_engine_t* engine);
void vc_udp_reap_idle(vc_engine_t* engine);
size_t vc_udp_shed_idle(vc_engine_t* engine, uint32_t idle_ms);
void vc_count_sessions(vc_engine_t* engine, size_t* flows, size_t* udp);
void vc_lwip_teardown(vc_engine_t* engine);
}

namespace vc {
size_t udp_session_count(vc_engine_t* engine);

// A QUIC long-header packet that the block rule refuses: 1200 bytes or more,
// first byte 0xC0 or above, a non-zero version.
bool is_quic_initial(const uint8_t* payload, size_t length);
}  // namespace vc
