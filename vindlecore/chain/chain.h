// Builds one outbound connection for an outbound and a destination.
#pragma once

#include <stddef.h>

#include "chain/dialer.h"
#include "route/outbound.h"
#include "stream/stream.h"

extern "C" {
// The top layer, or null. *fd_out: the connection's socket, -1 none, or
// VC_DIAL_RESOLVING: the destination's name is being
// resolved and the build must be repeated. The engine the chain is built
// for lends its caches, session pools, dial options and loop (its loop only
// when the build runs on that loop's thread); null builds with none of them.
vc_stream_t* vc_chain_build(vc_engine_t* engine, const vc_outbound_t* outbound, const vc_target_t* target,
                            int* fd_out);
vc_stream_t* vc_proto_wrap(vc_engine_t* engine, const vc_outbound_t* outbound, const vc_target_t* target,
                           vc_stream_t* stream, int fd, int* fd_out);
int vc_outbound_is_udp(const vc_outbound_t* outbound);
void vc_host_header(const char* host, uint16_t port, int secure, int add_port, char out[300]);

// Implemented by the VPN outbounds (vpn/), called by the chain builder: the
// WireGuard layer over a UDP stream, the OpenConnect layer over a socket,
// and whether an OpenConnect session for the outbound is already up, each
// in the engine's own tables.
vc_stream_t* vc_wg_connect(vc_engine_t* engine, vc_stream_t* udp, const vc_outbound_t* outbound,
                           const vc_target_t* target);
vc_stream_t* vc_openconnect_connect(vc_engine_t* engine, int fd, const vc_outbound_t* outbound,
                                    const vc_target_t* target);
int vc_openconnect_session_matches(vc_engine_t* engine, const vc_outbound_t* outbound);
}
