// Outbound sockets: direct connections, proxy-server connections and name
// resolution that never blocks the loop (names go to a resolver thread and
// the dial is repeated when the answer is in).
#pragma once

#include <sys/socket.h>

#include <string>

#include "dns/dns_forward.h"
#include "route/config.h"
#include "stream/stream.h"
#include "vindlecore/vindlecore.h"

extern "C" {
// The answer of a dial or resolution (and of a chain build's socket) while
// the name is being resolved on the resolver thread: repeat it later.
enum { VC_DIAL_RESOLVING = -2 };

// The dials below read the engine's configuration, caches and dial options
// (null: none of them, and no bypass mark).
// 0 with an address; -1 failure; VC_DIAL_RESOLVING (may_defer set).
int vc_resolve_target(vc_engine_t* engine, const char* name, uint16_t port, int socktype, struct sockaddr_storage* out, socklen_t* out_len,
                      int* out_family, int use_caches, int may_defer, const char* tag);
const char* vc_hosts_lookup(const vc_config_t* config, const char* name);
// vc_dial_direct is declared with the DNS forwarder that calls it too
// (dns/dns_forward.h).
// A connecting socket to the outbound's server, -1, or VC_DIAL_RESOLVING.
int create_outbound_socket(vc_engine_t* engine, const vc_outbound_t* outbound);
// Lets the engine's next dial through even while the network looked unreachable.
void vc_reach_gate_clear(vc_engine_t* engine);
}

namespace vc {
// Each services object has one resolver thread (started by the first name
// it is asked for) whose answers its engines share.
// Forgets its answers, kept for a minute (failures for five seconds).
void resolver_clear_cache(vc_services_t* services);
// Replaces the system resolver (tests): fills addresses for a name or returns false.
using ResolveFn = bool (*)(const std::string& name, bool allow_v6, sockaddr_storage& v4, sockaddr_storage& v6,
                           bool& has_v4, bool& has_v6);
void resolver_set_backend(vc_services_t* services, ResolveFn fn);
// Waits until the resolver thread has no work (tests).
void resolver_wait_idle(vc_services_t* services);
// Gives a socket the engine's bypass mark (vc_engine_set_bypass_mark) so it
// leaves around the tunnel; a null engine's sockets carry none.
void mark_bypass(vc_engine_t* engine, int fd);
// Gives a socket dialed outside any engine the host's mark (0: none).
void mark_socket(int fd, uint32_t mark);
}  // namespace vc
