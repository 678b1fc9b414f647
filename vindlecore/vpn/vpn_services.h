// Services of the VPN outbounds (WireGuard, OpenConnect) that the engine core
// calls, each on the engine's own tables: those of both kinds in
// vpn_tables.cc, the L3 passthrough's in wg_l3.cc. The entries the layers
// below call are declared with their callers: the outbounds' layers with the
// chain builder (chain/chain.h), the in-tunnel lookups and L3 start with the
// tunnel's DNS (dns/tun_dns.h), the L3 packet path with the TUN reader
// (tun/tun_io.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "chain/chain.h"
#include "dns/tun_dns.h"
#include "common/outbound.h"
#include "stream/stream.h"
#include "tun/tun_io.h"

extern "C" {
// Every 250 ms on the engine's loop: services its busy WireGuard devices
// and OpenConnect tunnels, tears down the idle and dead ones.
void vc_vpn_tick(vc_engine_t* engine);
// Tears down the engine's devices and tunnels; its loop calls it when it ends.
void vc_vpn_shutdown(vc_engine_t* engine);
// Forgets the names the engine's devices and tunnels looked up (network
// change); returns how many.
size_t vc_vpn_dns_flush(vc_engine_t* engine);
// L3 passthrough through the engine's device for the outbound (made from
// udp when missing; udp is taken either way). 0 when it runs.
int vc_wg_l3_start(vc_engine_t* engine, vc_stream_t* udp, const vc_outbound_t* primary);
void vc_wg_l3_pump(vc_engine_t* engine);
void vc_wg_l3_stop(vc_engine_t* engine);
}
