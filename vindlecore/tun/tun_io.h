// Packets between the engine and the tunnel descriptor: one whole IP packet
// per read and per write, no prefix. The descriptor is the TUN device itself
// (IFF_NO_PI), read and written on the loop thread; tests hand over one end
// of a datagram or sequenced-packet socket pair instead.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "tun/stack.h"

typedef struct vc_engine vc_engine_t;

extern "C" {
// Sends the frames the stack produced during this loop pass (loop thread;
// called at the end of every pass and after the flows are shut down).
void vc_tun_flush_output(vc_engine_t* engine);
// Each writes to the tunnel of the engine it is given (loop thread).
// Writes one IP packet in one write call; bytes written or -1.
ssize_t vc_tun_write_raw(vc_engine_t* engine, const uint8_t* packet, size_t length);
// Sends a UDP datagram to the tunnel client as a whole IP packet (source =
// the address the client sent to). -1 when it cannot be built or written.
int vc_tun_send_udp(vc_engine_t* engine, const vc_ip_endpoint_t* from, const vc_ip_endpoint_t* to,
                    const uint8_t* payload, size_t length);
// Tells the tunnel client that its datagram to `to` is refused: an ICMP
// "administratively prohibited" from `to` quoting the datagram. -1 when it
// cannot be built or written.
int vc_tun_send_udp_refusal(vc_engine_t* engine, const vc_ip_endpoint_t* client, const vc_ip_endpoint_t* to,
                            const uint8_t* payload, size_t length);
// Writes one IP packet to the engine's tunnel and counts it (the packets the
// L3 passthrough brings back); nothing without one.
void vc_tun_write_packet(vc_engine_t* engine, const uint8_t* packet, size_t length);

// The engine's entries into the packet path (loop thread). vc_lwip_init
// makes the engine's stack when it has a tunnel: -1 (logged) when the
// process's stack cannot be had, 0 otherwise.
int vc_lwip_init(vc_engine_t* engine);
// Binds the calling thread to the engine's copy of the stack (the loop
// thread, and the thread that frees the engine); null: to the first copy.
void vc_lwip_bind_thread(vc_engine_t* engine);
// The stack's timers, when the engine has a stack.
void vc_lwip_check_timeouts(vc_engine_t* engine);
void vc_tun_input_packet(vc_engine_t* engine, const uint8_t* frame, size_t length);
void vc_tun_write_counters(vc_engine_t* engine, uint64_t* ok, uint64_t* drop);
// Writes what waits for the device and ends the writer thread: at the end of
// the loop, before the host may close the descriptor. Later packets are
// written by the caller's thread.
void vc_tun_finish_writes(vc_engine_t* engine);

// Implemented by the flow manager, called by the TUN reader: writes upstream
// the client bytes each flow gathered during a TUN read batch (loop thread;
// at the end of every batch).
void vc_flow_write_scheduled(vc_engine_t* engine);
// Implemented by the UDP sessions, called by the TUN reader around a read
// batch: between the two, datagrams of direct sessions are gathered, and at
// the end they leave together (loop thread).
void vc_udp_gather_begin(vc_engine_t* engine);
void vc_udp_gather_end(vc_engine_t* engine);

// Implemented by the WireGuard outbound's L3 passthrough, called by the TUN
// reader for the packets it routes past the stack.
int vc_wg_l3_is_up(vc_engine_t* engine);
int vc_wg_l3_send(vc_engine_t* engine, const uint8_t* packet, size_t length);
}

namespace vc {
// Builds the IPv4 or IPv6 packet of a UDP datagram into out (checksums
// filled); returns its length, 0 when it does not fit or the families differ.
size_t build_udp_packet(const vc_ip_endpoint_t& from, const vc_ip_endpoint_t& to, const uint8_t* payload,
                        size_t length, uint8_t* out, size_t capacity);
// Builds the ICMP (IPv4) or ICMPv6 "destination unreachable, administratively
// prohibited" for a datagram from client to dst, sent from dst, quoting the
// datagram's headers and up to 64 bytes of its payload; returns its length,
// 0 when it does not fit or the families differ.
size_t build_udp_refusal(const vc_ip_endpoint_t& client, const vc_ip_endpoint_t& dst, const uint8_t* payload,
                         size_t length, uint8_t* out, size_t capacity);
// Builds the answer to an ICMP echo (or sibling) request in place; returns
// the reply length or 0 when the packet is not one to answer.
size_t icmp_auto_reply(const uint8_t* packet, size_t length, uint8_t* out, size_t capacity);
uint16_t inet_checksum(const uint8_t* data, size_t length, uint32_t seed = 0);
}  // namespace vc
