// DNS on the tunnel: A and AAAA answers from the fake-IP pool or the name
// cache, queries parked while the host resolves a real address, answers held
// for DNS-override names, local STUN binding answers. Loop thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "common/outbound.h"
#include "stream/stream.h"
#include "tun/stack.h"
#include "vindlecore/vindlecore.h"

typedef struct vc_config vc_config_t;

// Each entry acts on the engine it is given (loop thread), and does nothing
// for a null one.
extern "C" {
// 1 when the address was answered for a name of the L3 passthrough outbound.
int vc_wg_l3_is_routed_ip(vc_engine_t* engine, uint32_t address);
// Rewrites a domain target to its cached address for outbounds that resolve
// through the host; asks the host when nothing is cached.
void vc_dns_override_target(vc_engine_t* engine, vc_target_t* target);
// Hands a name to the host's resolver (at most once per few seconds per
// name); 0 when the host resolves no names.
int vc_dns_ask_host(vc_engine_t* engine, const char* name);
void vc_dns_housekeeping(vc_engine_t* engine);

// Implemented by the UDP sessions (flow/udp_session.cc), called by the
// tunnel's DNS. 0 for the kinds that cannot carry UDP (ssr, http, socks5,
// anytls, ssh, openweb), 1 for every other kind; a relay is judged by its
// last hop, found in `config`.
int vc_outbound_relays_udp(const vc_config_t* config, const vc_outbound_t* outbound);

// Implemented by the WireGuard outbound (vpn/), called by the tunnel's DNS
// for its engine's devices.
// An IPv4 address for the name from the WireGuard device's in-tunnel
// lookups: 0 with the address; VC_WG_RESOLVE_PENDING while the device is
// looking it up (ask again); -1 without a device, when the lookup failed, or
// when the name has only an IPv6 address.
enum { VC_WG_RESOLVE_PENDING = 1 };
int vc_wg_resolve(vc_engine_t* engine, const vc_outbound_t* primary, const char* name, uint32_t* out_v4);
// Dials the outbound and starts L3 passthrough unless its device already
// runs it. 0 when a device is in L3 mode for it.
int vc_wg_l3_ensure(vc_engine_t* engine, const vc_outbound_t* primary);
}

namespace vc {
constexpr size_t kDnsParkedSlots = 64;
constexpr size_t kDnsHeldSlots = 32;

class DnsState;
// Answers one DNS query the client sent to `server` port 53: synthetic
// answers, parked, held or forwarded; every reply goes through
// dns_send_reply. `client` may name a DNS-over-TCP connection.
void dns_answer_query(DnsState& dns, const uint8_t* payload, size_t length, const vc_ip_endpoint_t& client,
                      const vc_ip_endpoint_t& server);
// Sends a DNS reply from the server the client asked (or onto the TCP
// connection a stream client names, whole). A reply longer than
// `limit` (the client's UDP size, or what one datagram can carry) goes out in
// its truncated form with TC set, so the client asks again over TCP.
bool dns_send_reply(DnsState& dns, const vc_ip_endpoint_t& server, const vc_ip_endpoint_t& client,
                    const uint8_t* reply, size_t length, size_t limit);
// The largest DNS message one tunnel datagram of this family carries.
size_t dns_datagram_limit(int family);
// Drops the engine's parked queries, held answers and forwards without
// replies and closes its race sockets (engine teardown, loop still alive).
void dns_tunnel_teardown(vc_engine_t* engine);

// Implemented by the UDP sessions (flow/udp_session.cc), called by the
// tunnel's DNS.
// A client datagram that is neither DNS nor answered locally, for the
// engine's sessions.
void udp_session_input(vc_engine_t* engine, const vc_udp_datagram_t& datagram);
// Relays one DNS query to target (a name or an address) through `outbound`,
// answering with the client-visible endpoint `reply_from`; replies leave
// through vc::dns_send_reply. With `over_tcp` the session's backend is a TCP
// chain carrying DNS framing (for outbounds without UDP). Returns false when
// no session could be made.
bool udp_relay(vc_engine_t* engine, const vc_ip_endpoint_t& client, const vc_ip_endpoint_t& reply_from,
               const vc_outbound_t* outbound, bool over_tcp, const vc_target_t& target, const uint8_t* payload,
               size_t length);
}  // namespace vc
