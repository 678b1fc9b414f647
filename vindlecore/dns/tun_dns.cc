// Every UDP datagram of the tunnel enters here: DNS queries to port 53 are
// answered from the fake-IP pool (A, AAAA) or forwarded; everything else
// goes to the UDP sessions.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "dns/fakeip.h"
#include "engine/engine_state.h"
#include "flow/flow.h"
#include "flow/udp_session.h"
#include "route/policy.h"
#include "route/router.h"
#include "tun/tun_io.h"

namespace {

void target_of(const vc_ip_endpoint_t& dst, vc_target_t& t) {
  memset(&t, 0, sizeof t);
  t.port = dst.port;
  t.datagram = 1;
  if (dst.family == 4) {
    uint32_t a = 0;
    memcpy(&a, dst.addr, 4);
    if (const char* name = vc_fakeip_lookup(a)) {
      t.addr_type = VC_ADDR_DOMAIN;
      snprintf(reinterpret_cast<char*>(t.addr), sizeof t.addr, "%s", name);
      snprintf(t.host, sizeof t.host, "%s", name);
      return;
    }
    t.addr_type = VC_ADDR_IPV4;
    memcpy(t.addr, dst.addr, 4);
    inet_ntop(AF_INET, dst.addr, t.host, sizeof t.host);
  } else {
    t.addr_type = VC_ADDR_IPV6;
    memcpy(t.addr, dst.addr, 16);
    inet_ntop(AF_INET6, dst.addr, t.host, sizeof t.host);
  }
}

// Queries the engine does not answer go to the configured resolver, or to the
// server the client asked when that is a real address. A query to one of the
// tunnel's own addresses with no resolver configured has nowhere to go: sent
// as is it would come straight back into the tunnel.
void forward(const vc_udp_datagram_t& d, const vc_config_t* cfg) {
  vc_target_t t{};
  const char* server = cfg != nullptr && cfg->dns_server_count > 0 ? cfg->dns_servers[0] : nullptr;
  if (server != nullptr && vc::make_target(server, 53, true, t) && t.addr_type != VC_ADDR_DOMAIN) {
    snprintf(t.host, sizeof t.host, "%s", server);
  } else {
    uint32_t a = 0;
    memcpy(&a, d.dst.addr, 4);
    if (d.dst.family == 4 && vc_fakeip_is_fake(a)) {
      vc_logf(3, "[DNS] no resolver for a query to the tunnel's own address; dropped");
      return;
    }
    target_of(d.dst, t);
  }
  t.datagram = 1;
  vc::udp_relay(d.src, d.dst, t, d.payload, d.length);
}

void answer_dns(const vc_udp_datagram_t& d) {
  vc_engine_t* e = vc::current_engine();
  const vc_config_t* cfg = e != nullptr ? e->config.load() : nullptr;
  char name[256];
  uint16_t qtype = 0;
  if (d.length > 65535 || !vc_dns_parse_query(d.payload, static_cast<uint16_t>(d.length), name, sizeof name, &qtype))
    return;
  uint8_t out[500 + 28];
  size_t n = 0;
  if (qtype == 1) {
    uint32_t a = vc_fakeip_assign(name);
    if (a != 0 && vc_dns_answer_a(d.payload, d.length, a, out, &n)) {
      uint32_t h = ntohl(a);
      vc_logf(2, "[FAKE-IP] Map %s -> %u.%u.%u.%u", name, h >> 24, (h >> 16) & 255, (h >> 8) & 255, h & 255);
    }
  } else if (qtype == 28) {
    bool v6 = cfg != nullptr && cfg->ipv6 != 0;
    bool link = e != nullptr && e->ipv6_available.load() != 0;
    if (!v6 || !link) {
      if (vc_dns_answer_empty(d.payload, d.length, out, &n))
        vc_logf(2, "[FAKE-IP] AAAA %s suppressed (IPv6 %s)", name, !v6 ? "off" : "unavailable on this link");
    } else {
      uint32_t a = vc_fakeip_assign(name);
      if (a != 0 && vc_dns_answer_aaaa(d.payload, d.length, a, out, &n)) {
        uint32_t h = ntohl(a);
        vc_logf(2, "[FAKE-IP] Map AAAA %s -> ::ffff:0:c612:%x:%x (fake v4 %u.%u.%u.%u)", name, ((h >> 16) & 255) - 18,
                h & 0xffff, h >> 24, (h >> 16) & 255, (h >> 8) & 255, h & 255);
      }
    }
  }
  if (n == 0) {
    forward(d, cfg);
    return;
  }
  vc_tun_send_udp(&d.dst, &d.src, out, n);
}

}  // namespace

extern "C" void vc_udp_input(const vc_udp_datagram_t* d) {
  if (d == nullptr) return;
  if (d->dst.port == 53) {
    answer_dns(*d);
    return;
  }
  vc::udp_session_input(*d);
}
