// One local port that serves SOCKS5 and HTTP proxy requests (CONNECT and
// plain), routed and relayed like tunnel connections.
#pragma once

#include <stdint.h>
#include <sys/socket.h>

#include "proxy_codec/login_throttle.h"
#include "vindlecore/vindlecore.h"

extern "C" {
// Each engine serves its own proxy: these act on the one of the engine given
// (start, stop and reload from the engine's caller, tick on its loop; a
// reload's new settings are posted to the loop). The tick drives the
// sessions whose chains may hold bytes of their own; the others go by their
// descriptors, and a timer looks at every session's deadlines.
void vc_local_proxy_start(vc_engine_t* engine);
void vc_local_proxy_stop(vc_engine_t* engine);
void vc_local_proxy_reload_notice(vc_engine_t* engine);
void vc_local_proxy_tick(vc_engine_t* engine);
// On the loop: sessions waiting for a name try again (an answer came).
void vc_local_proxy_resume_waiting(vc_engine_t* engine);
int vc_local_proxy_listen(uint32_t addr_be, int port);
}

namespace vc {
// The proxy of one engine (its record holds it).
struct LocalProxy {
  virtual ~LocalProxy() = default;
};
// Live sessions of the engine's proxy (tests and statistics).
int local_proxy_session_count(vc_engine_t* engine);
// How many sessions the engine's proxy may run at once: sized from the
// descriptor limit when it starts. Clients beyond it wait in the listen queue.
int local_proxy_session_limit(vc_engine_t* engine);
// Deadlines in milliseconds; tests shorten them.
struct LocalProxyTimeouts {
  int64_t request_ms = 15000;  // from accept to a complete request
  int64_t name_ms = 15000;
  int64_t idle_ms = 60000;
  int64_t first_byte_ms = 5000;  // from accept to the client's first byte
};
// The deadlines of engines made from now on in the services (vc_engine_new_in);
// tests shorten them.
void local_proxy_set_timeouts(vc_services_t* services, const LocalProxyTimeouts& t);
// How often a LAN client may try the username and password, for engines
// made from now on in the services.
void local_proxy_set_login_limits(vc_services_t* services, const localproxy::LoginThrottleLimits& limits);
// Whether a LAN peer may use the proxy: private, unique-local or link-local
// (IPv4-mapped forms included).
bool lan_peer_allowed(const struct sockaddr_storage& peer);
}  // namespace vc
