// Every UDP datagram of the tunnel enters here: STUN binding requests may be
// answered locally, DNS queries to port 53 are answered from the fake-IP pool
// or the name cache, parked, held or forwarded; everything else goes to the
// UDP sessions.
#include "dns/tun_dns.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <optional>

#include "common/engine_record.h"
#include "dns/dns_forward.h"
#include "dns/dns_rules.h"
#include "dns/dns_stream.h"
#include "dns/fakeip.h"
#include "dns/name_cache.h"
#include "dns/dns_state.h"
#include "loop/loop.h"
#include "route/policy.h"
#include "route/router.h"
#include "tun/tun_io.h"

namespace {

struct Query {
  const uint8_t* bytes;
  size_t length;
  vc_ip_endpoint_t client;
  vc_ip_endpoint_t server;
};

enum class Policy { kNone, kReject, kDirect, kProxied };

using vc::DnsState;

constexpr uint32_t kParkTimeoutMs = 5000;
constexpr uint32_t kHoldTimeoutMs = 1501;


void ip_text(uint32_t a, char* out, size_t cap) { inet_ntop(AF_INET, &a, out, static_cast<socklen_t>(cap)); }

using vc::dns_names;

bool real_ip_resolver_installed(const DnsState& dns) { return dns.engine().real_ip_cb.load() != nullptr; }

bool always_real_ip(const vc_config_t* cfg, const char* name) {
  return cfg != nullptr && vc::always_real_ip_match(cfg->always_real_ip, name);
}

// Names handed to the host whose answer has not come yet: however often a
// name is queried meanwhile, the host is asked once per kAskAgainMs.
constexpr uint32_t kAskAgainMs = 5000;

uint64_t name_hash(const char* name) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (const char* c = name; *c != 0; ++c) {
    unsigned char b = static_cast<unsigned char>(*c);
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
    h = (h ^ b) * 0x100000001b3ull;
  }
  return h;
}

void ask_host(DnsState& dns, const char* name) {
  vc_engine_t& e = dns.engine();
  vc_real_ip_cb cb = e.real_ip_cb.load();
  if (cb == nullptr) return;
  uint64_t h = name_hash(name);
  if (dns.asked.empty()) dns.asked.resize(DnsState::kAskedSlots);
  vc::DnsAskedName& slot = dns.asked[h % DnsState::kAskedSlots];
  uint32_t now = vc::dns_clock_ms(dns);
  if (slot.used && slot.hash == h && now - slot.at < kAskAgainMs) return;
  slot = vc::DnsAskedName{h, now, true};
  cb(e.real_ip_ud.load(), name, 0);
}

void send_or_log(DnsState& dns, const Query& q, const uint8_t* out, size_t n) {
  vc::dns_send_reply(dns, q.server, q.client, out, n, vc::dns_datagram_limit(q.server.family));
}

void vc_wg_l3_addr_add(DnsState& dns, uint32_t a) {
  if (std::find(dns.wg_l3_addrs.begin(), dns.wg_l3_addrs.end(), a) != dns.wg_l3_addrs.end()) return;
  if (dns.wg_l3_addrs.size() < DnsState::kWgL3Max) dns.wg_l3_addrs.push_back(a);
  // A routed address needs the passthrough device.
  if (const vc_config_t* cfg = dns.config()) vc_wg_l3_ensure(&dns.engine(), &cfg->primary);
}

// An A answer with the real address, or an empty answer when private answers
// are refused for this name.
void vc_dns_send_real_a(DnsState& dns, const Query& q, const char* name, uint32_t addr) {
  const vc_config_t* cfg = dns.config();
  uint8_t out[512 + 28];
  size_t n = 0;
  if (cfg != nullptr && cfg->private_ip_suppressed && vc::dns_private_answer_refused(name, addr)) {
    char t[INET_ADDRSTRLEN];
    ip_text(addr, t, sizeof t);
    vc_logf(3, "[DNS] %s -> %s refused (private-ip-answer=false)", name, t);
    if (vc_dns_answer_empty(q.bytes, q.length, out, &n)) send_or_log(dns, q, out, n);
    return;
  }
  if (vc_dns_answer_a(q.bytes, q.length, addr, out, &n)) send_or_log(dns, q, out, n);
}

// The host's record of one A answer (the DNS log).
void log_answer(DnsState& dns, const char* name, uint32_t a, const char* server, uint32_t duration_ms = 0) {
  vc_dns_log_cb cb = dns.engine().dns_log_cb.load();
  if (cb == nullptr || name == nullptr || name[0] == 0) return;
  char t[INET_ADDRSTRLEN];
  ip_text(a, t, sizeof t);
  cb(dns.engine().dns_log_ud.load(), name, t, server, duration_ms);
}

void send_fake_a(DnsState& dns, const Query& q, const char* name, const char* tag, const char* reason) {
  uint32_t a = vc::fakeip_assign(vc::fake_ips_of(&dns.engine()), name);
  uint8_t out[512 + 28];
  size_t n = 0;
  if (a == 0 || !vc_dns_answer_a(q.bytes, q.length, a, out, &n)) return;
  char t[INET_ADDRSTRLEN];
  ip_text(a, t, sizeof t);
  vc_logf(2, "[%s] %s -> fake %s (resolve %s)", tag, name, t, reason);
  send_or_log(dns, q, out, n);
  log_answer(dns, name, a, "Local");
}

// Answers with the name's real address, noted first as a WireGuard L3
// address when asked; the log says how it was found (and after how long,
// for a parked query).
void answer_real(DnsState& dns, const Query& q, const char* name, const char* tag, bool wg_l3, uint32_t a,
                 const char* how, std::optional<uint32_t> waited_ms = std::nullopt) {
  if (wg_l3) vc_wg_l3_addr_add(dns, a);
  char t[INET_ADDRSTRLEN];
  ip_text(a, t, sizeof t);
  if (waited_ms) vc_logf(2, "[%s] %s -> %s (real, %s%ums)", tag, name, t, how, *waited_ms);
  else vc_logf(2, "[%s] %s -> %s (real, %s)", tag, name, t, how);
  vc_dns_send_real_a(dns, q, name, a);
  log_answer(dns, name, a, waited_ms ? "System" : "Cache", waited_ms.value_or(0));
}

Policy policy_of(const DnsState& dns, const char* name, bool& local_resolve) {
  local_resolve = false;
  vc_router_t* router = dns.engine().router.load();
  const vc_config_t* cfg = dns.config();
  if (router == nullptr) return Policy::kNone;
  vc_route_ctx_t ctx{2, nullptr, 0, 53};
  const char* route = vc_router_match(router, name, nullptr, 53, &ctx);
  if (route == nullptr) return Policy::kNone;
  const char* leaf = vc_policy_leaf_name(cfg, route);
  if (leaf != nullptr && strcmp(leaf, "reject") == 0) return Policy::kReject;
  if (leaf != nullptr && strcmp(leaf, "direct") == 0) {
    local_resolve = true;
    return Policy::kDirect;
  }
  const vc_outbound_t* ob = vc_config_resolve_outbound(cfg, route, 0, name, nullptr);
  local_resolve = ob != nullptr && ob->resolve_via_local_dns != 0;
  return Policy::kProxied;
}

bool wireguard_passthrough(const vc_config_t* cfg) {
  return cfg != nullptr && cfg->wg_l3_passthrough != 0 && cfg->primary.kind == VC_OUT_WIREGUARD;
}

// Real-IP answer of an A query: from the cache, in the WireGuard tunnel, or
// parked until the host has resolved a direct name. False: answer fake.
bool vc_dns_real_ip_answer(DnsState& dns, const Query& q, const char* name, bool wg_l3, Policy policy) {
  const char* tag = wg_l3 ? "WG-L3" : "REAL-IP";
  const vc_config_t* cfg = dns.config();
  uint32_t a = 0;
  if (vc_dns_cache_get_a(dns_names(dns), name, &a) && a != 0) {
    answer_real(dns, q, name, tag, wg_l3, a, "cached");
    return true;
  }
  if (!real_ip_resolver_installed(dns)) return false;
  bool in_tunnel = false;
  if (policy != Policy::kDirect) {
    int r = wireguard_passthrough(cfg) ? vc_wg_resolve(&dns.engine(), &cfg->primary, name, &a) : -1;
    if (r == 0 && a != 0) {
      answer_real(dns, q, name, tag, wg_l3, a, "in-tunnel");
      return true;
    }
    if (r != VC_WG_RESOLVE_PENDING) {
      vc_logf(2,
              "[%s] %s not resolved in-process (proxied — would leak on the physical interface); using fake-IP + "
              "in-tunnel resolution",
              tag, name);
      return false;
    }
    in_tunnel = true;  // the device is looking it up: the answer waits for it
  }
  // A query the answer builders refuse cannot be answered later either.
  if (q.length > 500) return false;
  if (dns.parked.empty()) dns.parked.resize(vc::kDnsParkedSlots);
  for (vc::DnsParkedQuery& p : dns.parked) {
    if (p.in_use) continue;
    p.in_use = true;
    memcpy(p.query, q.bytes, q.length);
    p.length = static_cast<uint16_t>(q.length);
    p.client = q.client;
    p.server = q.server;
    snprintf(p.name, sizeof p.name, "%s", name);
    p.wg_l3 = wg_l3;
    p.in_tunnel = in_tunnel;
    p.parked_at = vc::dns_clock_ms(dns);
    if (!in_tunnel && !vc_dns_cache_has_answer(dns_names(dns), name)) ask_host(dns, name);
    vc_logf(2, "[%s] %s parked for async resolve", tag, name);
    return true;
  }
  return false;
}

bool vc_dns_hold_answer(DnsState& dns, const Query& q, const char* name, const uint8_t* answer, size_t length) {
  if (length < 1 || length > sizeof vc::DnsHeldAnswer::answer) return false;
  if (dns.held.empty()) dns.held.resize(vc::kDnsHeldSlots);
  for (vc::DnsHeldAnswer& h : dns.held) {
    if (h.in_use) continue;
    h.in_use = true;
    memcpy(h.answer, answer, length);
    h.length = static_cast<uint32_t>(length);
    h.client = q.client;
    h.server = q.server;
    snprintf(h.name, sizeof h.name, "%s", name);
    h.held_at = vc::dns_clock_ms(dns);
    return true;
  }
  return false;
}

// A name's first fake answer is logged at info; answering it again from the
// pool is per-query traffic, logged at trace like other per-packet lines (a
// line written per answer would cost more than the answer).
int map_log_level(bool created) { return created ? 2 : 0; }

void log_empty(const char* format, const char* name, const char* why) {
  if (why != nullptr) vc_logf(2, format, name, why);
  else vc_logf(2, format, name);
}

}  // namespace

namespace vc {

void dns_answer_query(DnsState& dns, const uint8_t* payload, size_t length, const vc_ip_endpoint_t& client,
                      const vc_ip_endpoint_t& server) {
  const vc_engine_t& e = dns.engine();
  const vc_config_t* cfg = dns.config();
  char name[256];
  uint16_t qtype = 0;
  if (length > 65535 || !vc_dns_parse_query(payload, static_cast<uint16_t>(length), name, sizeof name, &qtype))
    return;
  struct {
    const uint8_t* payload;
    size_t length;
    vc_ip_endpoint_t src;
    vc_ip_endpoint_t dst;
  } const d{payload, length, client, server};
  Query q{d.payload, d.length, d.src, d.dst};
  bool local = false;
  Policy policy = policy_of(dns, name, local);
  bool wg_l3 = wireguard_passthrough(cfg) && (policy == Policy::kProxied || policy == Policy::kNone);
  bool always_real = always_real_ip(cfg, name);
  uint8_t out[512 + 28];
  size_t n = 0;
  bool fake = false;
  if (qtype == 1) {
    if ((always_real || wg_l3) && vc_dns_real_ip_answer(dns, q, name, wg_l3, policy)) return;
    bool created = false;
    uint32_t a = vc::fakeip_assign(vc::fake_ips_of(&dns.engine()), name, created);
    if (a != 0 && vc_dns_answer_a(d.payload, d.length, a, out, &n)) {
      uint32_t h = ntohl(a);
      vc_logf(map_log_level(created), "[FAKE-IP] Map %s -> %u.%u.%u.%u", name, h >> 24, (h >> 16) & 255,
              (h >> 8) & 255, h & 255);
      fake = true;
      log_answer(dns, name, a, "Local");
    }
  } else if (qtype == 28) {
    bool v6 = cfg != nullptr && cfg->ipv6 != 0;
    bool link = e.ipv6_available.load() != 0;
    const char* format = nullptr;
    const char* why = nullptr;
    if (always_real) format = "[REAL-IP] AAAA %s suppressed (alwaysRealIP -> A)";
    else if (cfg == nullptr || !v6) format = "[FAKE-IP] AAAA %s suppressed (IPv6 %s)", why = "off";
    else if (wg_l3) format = "[WG-L3] AAAA %s suppressed (passthrough -> A)";
    else if (!link) format = "[FAKE-IP] AAAA %s suppressed (IPv6 %s)", why = "unavailable on this link";
    if (format != nullptr) {
      if (vc_dns_answer_empty(d.payload, d.length, out, &n)) log_empty(format, name, why);
    } else {
      bool created = false;
      uint32_t a = vc::fakeip_assign(vc::fake_ips_of(&dns.engine()), name, created);
      if (a != 0 && vc_dns_answer_aaaa(d.payload, d.length, a, out, &n)) {
        uint32_t h = ntohl(a);
        vc_logf(map_log_level(created), "[FAKE-IP] Map AAAA %s -> ::ffff:0:c612:%x:%x (fake v4 %u.%u.%u.%u)", name, ((h >> 16) & 255) - 18,
                h & 0xffff, h >> 24, (h >> 16) & 255, (h >> 8) & 255, h & 255);
        fake = true;
      }
    }
  }
  // Prefetch: a direct connection that follows finds the real address cached.
  if ((qtype == 1 || qtype == 28) && name[0] != 0 && local && !vc_dns_cache_has_answer(dns_names(dns), name)) ask_host(dns, name);
  if (fake && local && policy != Policy::kDirect && real_ip_resolver_installed(dns) &&
      !vc_dns_cache_has_answer(dns_names(dns), name) &&
      !vc_dns_cache_is_settled(dns_names(dns), name) && vc_dns_hold_answer(dns, q, name, out, n)) {
    vc_logf(2, "[DNS-OVERRIDE] %s answer held for local resolve", name);
    return;
  }
  if (n == 0) {
    if (vc_dns_svcb_empty(qtype, cfg != nullptr && cfg->allow_dns_svcb, name)) {
      if (vc_dns_answer_empty(d.payload, d.length, out, &n))
        vc_logf(2, "[DNS] %s type %d answered empty (allow-dns-svcb=false)", name, qtype);
    } else if (local && policy == Policy::kProxied) {
      if (vc::dns_forward_host(dns, "smartdns:", d.payload, d.length, &d.src, &d.dst)) {
        vc_logf(2, "[DNS-OVERRIDE] %s type %d forwarded to chosen resolver", name, qtype);
        return;
      }
      if (vc_dns_answer_empty(d.payload, d.length, out, &n))
        vc_logf(2, "[DNS-OVERRIDE] %s type %d answered empty (no chosen-resolver forward path)", name, qtype);
    }
  }
  if (n == 0) {
    if (policy == Policy::kReject) vc_logf(2, "[DNS] drop non-A/AAAA query for %s (reject policy)", name);
    else if (policy == Policy::kDirect) vc::dns_forward_plain(dns, d.payload, d.length, &d.src, &d.dst);
    else vc::dns_forward_remote(dns, d.payload, d.length, &d.src, &d.dst);
    return;
  }
  send_or_log(dns, q, out, n);
}

}  // namespace vc

namespace {

bool stun_answered(const DnsState& dns, const vc_udp_datagram_t& d) {
  if (!vc::stun_is_binding_request(d.payload, d.length)) return false;
  const vc_config_t* cfg = dns.config();
  if (cfg == nullptr) return false;
  const uint8_t* addr = nullptr;
  size_t alen = 0;
  if (d.src.family == 4 && cfg->stun_v4_set) addr = cfg->stun_v4, alen = 4;
  else if (d.src.family == 6 && cfg->stun_v6_set) addr = cfg->stun_v6, alen = 16;
  if (addr == nullptr) return false;
  uint8_t out[64];
  size_t n = vc::stun_binding_answer(d.payload, d.src.port, addr, alen, out, sizeof out);
  if (n == 0) return false;
  vc_tun_send_udp(&dns.engine(), &d.dst, &d.src, out, n);
  vc_logf(2, "[STUN] answered binding request to port %d locally (stun-response-ip)", d.dst.port);
  return true;
}

void release_parked(DnsState& dns, uint32_t now) {
  for (vc::DnsParkedQuery& p : dns.parked) {
    if (!p.in_use) continue;
    const char* tag = p.wg_l3 ? "WG-L3" : "REAL-IP";
    Query q{p.query, p.length, p.client, p.server};
    uint32_t a = 0;
    uint32_t waited = now - p.parked_at;
    // The real address answers the query ("how" it was found goes in the log).
    auto answer_parked = [&](const char* how) {
      answer_real(dns, q, p.name, tag, p.wg_l3, a, how, waited);
      p.in_use = false;
    };
    if (p.in_tunnel) {
      const vc_config_t* cfg = dns.config();
      int r = cfg != nullptr ? vc_wg_resolve(&dns.engine(), &cfg->primary, p.name, &a) : -1;
      if (r == 0 && a != 0) {
        answer_parked("in-tunnel, ");
      } else if (r != VC_WG_RESOLVE_PENDING || waited > kParkTimeoutMs) {
        send_fake_a(dns, q, p.name, tag, r != VC_WG_RESOLVE_PENDING ? "failed" : "timeout");
        p.in_use = false;
      }
      continue;
    }
    if (vc_dns_cache_get_a(dns_names(dns), p.name, &a) && a != 0) {
      answer_parked("resolved ");
    } else if (vc_dns_cache_is_settled(dns_names(dns), p.name) || waited > kParkTimeoutMs) {
      send_fake_a(dns, q, p.name, tag, vc_dns_cache_is_settled(dns_names(dns), p.name) ? "failed" : "timeout");
      p.in_use = false;
    }
  }
}

void release_held(DnsState& dns, uint32_t now) {
  for (vc::DnsHeldAnswer& h : dns.held) {
    if (!h.in_use) continue;
    uint32_t waited = now - h.held_at;
    const char* reason = nullptr;
    if (vc_dns_cache_has_answer(dns_names(dns), h.name)) reason = "local resolve ready";
    else if (vc_dns_cache_is_settled(dns_names(dns), h.name)) reason = "local resolve failed";
    else if (waited >= kHoldTimeoutMs) reason = "timeout";
    if (reason == nullptr) continue;
    vc_logf(2, "[DNS-OVERRIDE] %s answer released after %ums (%s)", h.name, waited, reason);
    vc::dns_send_reply(dns, h.server, h.client, h.answer, h.length, vc::dns_datagram_limit(h.server.family));
    h.in_use = false;
  }
}

// The name cache learnt an answer (any thread): the loop answers the
// queries waiting for it, and the flows waiting for a name dial again.
void post_release_waiting(void* arg) {
  auto* engine = static_cast<vc_engine_t*>(arg);
  vc::engine_post(engine, [engine] {
    if (DnsState* dns = vc::dns_state_of(engine))
      vc::dns_release_waiting(*dns, static_cast<uint32_t>(vc::dns_now_ms(vc::name_cache_of(engine))));
    vc::engine_resume_deferred(engine);
  });
}
}  // namespace

// The stack's argument is the engine that made it.
extern "C" void vc_udp_input(void* arg, const vc_udp_datagram_t* d) {
  DnsState* dns = vc::dns_state_of(static_cast<vc_engine_t*>(arg));
  if (d == nullptr || dns == nullptr) return;
  if (stun_answered(*dns, *d)) return;
  if (d->dst.port == 53) {
    vc::dns_answer_query(*dns, d->payload, d->length, d->src, d->dst);
    return;
  }
  vc::udp_session_input(&dns->engine(), *d);
}

namespace vc {

size_t dns_datagram_limit(int family) { return family == 6 ? 65535 - 40 - 8 : 65535 - 20 - 8; }

bool dns_send_reply(DnsState& dns, const vc_ip_endpoint_t& server, const vc_ip_endpoint_t& client,
                    const uint8_t* reply, size_t length, size_t limit) {
  if (dns_is_stream_client(client)) return dns_stream_deliver(dns, client, reply, length);
  if (length > limit || length > dns_datagram_limit(server.family)) {
    uint8_t cut[kDnsTruncatedMax];
    size_t n = dns_truncated_reply(reply, length, cut, sizeof cut);
    if (n == 0) return false;
    vc_logf(2, "[DNS] reply of %zu bytes exceeds %zu: sent truncated (TC) for a retry over TCP", length, limit);
    return vc_tun_send_udp(&dns.engine(), &server, &client, cut, n) == 0;
  }
  return vc_tun_send_udp(&dns.engine(), &server, &client, reply, length) == 0;
}

void dns_tunnel_teardown(vc_engine_t* engine) {
  DnsState* dns = dns_state_of(engine);
  if (dns == nullptr) return;
  for (DnsParkedQuery& p : dns->parked) p.in_use = false;
  for (DnsHeldAnswer& h : dns->held) h.in_use = false;
  for (DnsAskedName& a : dns->asked) a.used = false;
  dns->wg_l3_addrs.clear();
  dns_forward_teardown(*dns);
  if (dns->wake_hook_installed) vc_name_cache_set_wake(name_cache_of(engine), nullptr, engine);
  dns->wake_hook_installed = false;
}

void dns_release_waiting(DnsState& dns, uint32_t now) {
  release_parked(dns, now);
  release_held(dns, now);
}

DnsState* dns_state_of(vc_engine_t* engine) { return engine != nullptr ? engine->dns.get() : nullptr; }

vc_name_cache_t* dns_names(const DnsState& dns) { return name_cache_of(&dns.engine()); }
uint32_t dns_clock_ms(const DnsState& dns) { return static_cast<uint32_t>(dns_now_ms(dns_names(dns))); }

void PartDeleter::operator()(DnsState* dns) const noexcept { delete dns; }

DnsStatePtr make_dns_state(vc_engine_t& engine) { return DnsStatePtr(new DnsState(engine)); }

}  // namespace vc

extern "C" {

void vc_dns_override_target(vc_engine_t* engine, vc_target_t* t) {
  DnsState* state = vc::dns_state_of(engine);
  if (t == nullptr || t->addr_type != VC_ADDR_DOMAIN || state == nullptr) return;
  DnsState& dns = *state;
  const char* name = reinterpret_cast<const char*>(t->addr);
  const vc_config_t* cfg = dns.config();
  bool v6 = cfg != nullptr && cfg->ipv6 != 0 && engine->ipv6_available.load() != 0;
  uint32_t a = 0;
  uint8_t a6[16];
  bool has4 = vc_dns_cache_get_a(dns_names(dns), name, &a) && a != 0;
  bool has6 = v6 && vc_dns_cache_get_aaaa(dns_names(dns), name, a6);
  if (!has4 && !has6) {
    if (real_ip_resolver_installed(dns) && !vc_dns_cache_has_answer(dns_names(dns), name)) ask_host(dns, name);
    return;
  }
  char before[256];
  snprintf(before, sizeof before, "%s", name);
  bool use6 = has6 && ((cfg != nullptr && cfg->prefer_ipv6 != 0) || !has4);
  memset(t->addr, 0, sizeof t->addr);
  if (use6) {
    t->addr_type = VC_ADDR_IPV6;
    memcpy(t->addr, a6, 16);
    inet_ntop(AF_INET6, a6, t->host, sizeof t->host);
  } else {
    t->addr_type = VC_ADDR_IPV4;
    memcpy(t->addr, &a, 4);
    inet_ntop(AF_INET, &a, t->host, sizeof t->host);
  }
  vc_logf(2, "[DNS-OVERRIDE] %s -> %s (proxy CONNECT by IP)", before, t->host);
}

int vc_dns_ask_host(vc_engine_t* engine, const char* name) {
  DnsState* dns = vc::dns_state_of(engine);
  if (dns == nullptr || name == nullptr || name[0] == '\0' || !real_ip_resolver_installed(*dns)) return 0;
  ask_host(*dns, name);
  return 1;
}

void vc_dns_housekeeping(vc_engine_t* engine) {
  DnsState* dns = vc::dns_state_of(engine);
  if (dns == nullptr) return;
  if (!dns->wake_hook_installed) {
    vc_name_cache_set_wake(dns_names(*dns), &post_release_waiting, engine);
    dns->wake_hook_installed = true;
  }
  vc::dns_release_waiting(*dns, vc::dns_clock_ms(*dns));
  vc::dns_forward_housekeeping(*dns);
  vc::dns_stream_housekeeping(*dns, vc::dns_now_ms(dns_names(*dns)));
}

}  // extern "C"

extern "C" int vc_wg_l3_is_routed_ip(vc_engine_t* engine, uint32_t a) {
  const DnsState* dns = vc::dns_state_of(engine);
  if (dns == nullptr) return 0;
  return std::find(dns->wg_l3_addrs.begin(), dns->wg_l3_addrs.end(), a) != dns->wg_l3_addrs.end() ? 1 : 0;
}
