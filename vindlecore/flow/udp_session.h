// UDP sessions: one per client address and destination, relayed directly
// over a connected UDP socket; replies go back as whole datagrams.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "stream/stream.h"
#include "tun/stack.h"

namespace vc {
// Relays one client datagram to target (a name or an address), answering with
// the client-visible endpoint `reply_from`. Returns false when no session
// could be made.
bool udp_relay(const vc_ip_endpoint_t& client, const vc_ip_endpoint_t& reply_from, const vc_target_t& target,
               const uint8_t* payload, size_t length);
size_t udp_session_count();
}  // namespace vc
