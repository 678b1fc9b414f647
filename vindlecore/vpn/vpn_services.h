// Services of the VPN outbounds (WireGuard, OpenConnect) that the engine core
// calls. The WireGuard entries live in wg_outbound.cc and wg_l3.cc, the
// OpenConnect ones in openconnect/oc_outbound.cc. The L3 packet path the
// TUN reader calls is declared with it (tun/tun_io.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "route/outbound.h"
#include "stream/stream.h"
#include "tun/tun_io.h"

typedef struct vc_loop vc_loop_t;

extern "C" {
vc_stream_t* vc_wg_connect(vc_stream_t* udp, const vc_outbound_t* outbound, const vc_target_t* target);
vc_stream_t* vc_openconnect_connect(int fd, const vc_outbound_t* outbound, const vc_target_t* target);
int vc_openconnect_session_matches(const vc_outbound_t* outbound);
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
// An IPv4 address for the name from the WireGuard device's in-tunnel
// lookups: 0 with the address; VC_WG_RESOLVE_PENDING while the device is
// looking it up (ask again); -1 without a device, when the lookup failed, or
// when the name has only an IPv6 address.
enum { VC_WG_RESOLVE_PENDING = 1 };
int vc_wg_resolve(const vc_outbound_t* primary, const char* name, uint32_t* out_v4);
int vc_wg_l3_start(vc_stream_t* udp, const vc_outbound_t* primary);
// Dials the outbound and starts L3 passthrough unless its device already
// runs it. 0 when a device is in L3 mode for it.
int vc_wg_l3_ensure(const vc_outbound_t* primary);
void vc_wg_l3_pump(void);
void vc_wg_l3_stop(void);
}
