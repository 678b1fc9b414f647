// The address rewrite of L3 passthrough, with no I/O: one IPv4 packet's
// source or destination address replaced in place, the MSS of a SYN clamped,
// and the checksums updated incrementally (RFC 1624) for the words that
// changed. A first fragment carries the transport header and gets the same
// update as a whole packet; later fragments hold only payload and get the
// IPv4 header checksum alone.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vc::vpn {

enum class L3Side { kSource, kDestination };

// address is in network byte order. Returns false (packet untouched) when
// it is not a well-formed IPv4 packet.
bool l3_rewrite(uint8_t* packet, size_t length, uint32_t address, L3Side side, uint16_t mss_limit);

}  // namespace vc::vpn
