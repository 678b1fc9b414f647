// Services of the VPN outbounds (WireGuard, OpenConnect) that the engine core
// calls. The WireGuard entries live in wg_outbound.cc and wg_l3.cc, the
// OpenConnect ones in openconnect/oc_outbound.cc. The entries the layers
// below call are declared with their callers: the outbounds' layers with the
// chain builder (chain/chain.h), the in-tunnel lookups and L3 start with the
// tunnel's DNS (dns/tun_dns.h), the L3 packet path with the TUN reader
// (tun/tun_io.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "chain/chain.h"
#include "dns/tun_dns.h"
#include "route/outbound.h"
#include "stream/stream.h"
#include "tun/tun_io.h"

typedef struct vc_loop vc_loop_t;

extern "C" {
void vc_wg_tick(void);
// Tears down every WireGuard device; the engine calls it when its loop ends.
void vc_wg_shutdown(void);
// Forgets the names the WireGuard devices looked up (network change);
// returns how many.
size_t vc_wg_dns_flush(void);
void vc_openconnect_tick(vc_loop_t* loop);
// Tears down every OpenConnect tunnel; the engine calls it when its loop ends.
void vc_openconnect_shutdown(void);
// Forgets the names the OpenConnect tunnels looked up (network change).
size_t vc_openconnect_dns_flush(void);
int vc_wg_l3_start(vc_stream_t* udp, const vc_outbound_t* primary);
void vc_wg_l3_pump(void);
void vc_wg_l3_stop(void);
}
