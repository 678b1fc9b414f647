#include "dns/dns_forward.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "common/engine_record.h"
#include "dns/dns_rules.h"
#include "dns/dns_state.h"
#include "dns/fakeip.h"
#include "dns/name_cache.h"
#include "dns/tun_dns.h"
#include "loop/loop.h"
#include "route/config.h"
#include "tun/tun_io.h"

namespace {

// The racing sockets of one plain query; the first reply wins.
struct RaceGroup {
  bool answered = false;
  int references = 0;
};

}  // namespace

namespace vc {
struct DnsRaceSocket {
  vc_io_watch_t watch{};
  DnsState* owner = nullptr;
  vc_ip_endpoint_t client{};
  vc_ip_endpoint_t server{};
  int fd = -1;
  uint32_t created_at = 0;
  std::shared_ptr<RaceGroup> group;
};

DnsState::DnsState(vc_engine_t& engine) : engine_(engine) {}
vc_loop_t* DnsState::loop() const { return engine_.loop; }
const vc_config_t* DnsState::config() const { return engine_.config.load(); }

// The loop that watched the sockets may be gone by now: they are only closed.
DnsState::~DnsState() {
  for (const auto& r : racing)
    if (r->fd >= 0) ::close(r->fd);
}
}  // namespace vc

namespace {

using vc::DnsRaceSocket;
using vc::DnsState;

using vc::dns_clock_ms;

void vc_dns_race_free(DnsRaceSocket* r) {
  DnsState& dns = *r->owner;
  for (auto it = dns.racing.begin(); it != dns.racing.end(); ++it) {
    if (it->get() != r) continue;
    if (r->fd >= 0) {
      vc_loop_unwatch_fd(dns.loop(), r->fd, VC_FILTER_READ);
      ::close(r->fd);
    }
    dns.racing.erase(it);
    return;
  }
}

void vc_dns_race_on_reply(vc_io_watch_t* w, int32_t readable, int32_t, int32_t) {
  auto* r = static_cast<DnsRaceSocket*>(w->ctx);
  if (!readable) return;
  std::unique_ptr<uint8_t[]>& buffer = r->owner->receive_buffer;
  if (buffer == nullptr) buffer.reset(new uint8_t[vc::kDnsMaxMessage]);
  ssize_t n = ::recv(r->fd, buffer.get(), vc::kDnsMaxMessage, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  vc_logf(2, "[DNS] response recv=%zd on fd=%d", n, r->fd);
  if (n > 0 && !r->group->answered) {
    r->group->answered = true;
    char t[INET6_ADDRSTRLEN];
    vc::endpoint_address_text(r->client, t, sizeof t);
    DnsState& dns = *r->owner;
    if (vc::dns_send_reply(dns, r->server, r->client, buffer.get(), static_cast<size_t>(n),
                           vc::dns_datagram_limit(r->server.family))) {
      vc_logf(2, "[DNS] reply %zd bytes → %s:%d (spoofed src port=%d)", n, t, r->client.port, r->server.port);
      dns.engine().bytes_down.fetch_add(static_cast<uint64_t>(n));
    }
  }
  vc_dns_race_free(r);  // one receive per socket: later replies of the group are discarded
}

bool send_to_resolver(DnsState& dns, const std::string& resolver, const uint8_t* query, size_t length,
                      const vc_ip_endpoint_t& client, const vc_ip_endpoint_t& server,
                      const std::shared_ptr<RaceGroup>& group) {
  if (dns.racing.size() >= vc::kDnsMaxRacing) {
    vc_logf(3, "[DNS] forward dropped: %d racing sockets in flight (cap %d)", static_cast<int>(dns.racing.size()),
            static_cast<int>(vc::kDnsMaxRacing));
    return false;
  }
  vc_target_t t{};
  if (!vc::make_target(resolver.c_str(), 53, true, t) || t.addr_type == VC_ADDR_DOMAIN) return false;
  vc_engine_t* e = &dns.engine();
  int fd = vc_dial_direct(e, &t, 0);     // connected: only the resolver's replies are read
  if (fd < 0) {
    vc_logf(3, "[DNS] forward failed: socket() errno=%d", errno);
    return false;
  }
  if (::send(fd, query, length, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
    vc_logf(3, "[DNS] forward send failed errno=%d", errno);
    ::close(fd);
    return false;
  }
  vc_logf(2, "[DNS] forward non-A/AAAA query -> %s:53 (%zu bytes, if=%u, fd=%d)", resolver.c_str(), length,
          vc_get_dns_interface(e), fd);
  auto r = std::make_unique<DnsRaceSocket>();
  r->owner = &dns;
  r->client = client;
  r->server = server;
  r->fd = fd;
  r->created_at = dns_clock_ms(dns);
  r->group = group;
  r->watch.ctx = r.get();
  r->watch.fd = fd;
  r->watch.handler = vc_dns_race_on_reply;
  vc_loop_watch_fd(dns.loop(), fd, VC_FILTER_READ, &r->watch);
  dns.racing.push_back(std::move(r));
  return true;
}

bool is_tunnel_address(const std::string& text) {
  uint32_t a = 0;
  return inet_pton(AF_INET, text.c_str(), &a) == 1 && vc_fakeip_is_fake(a);
}

}  // namespace

namespace vc {

std::vector<std::string> dns_plain_resolvers(const std::string* configured, int count,
                                             const std::vector<std::string>& system) {
  std::vector<std::string> out;
  bool encrypted = false;
  for (int i = 0; i < count && i < 4; ++i) {
    if (dns_resolver_is_encrypted(configured[i].c_str())) encrypted = true;
    else if (dns_resolver_is_plain(configured[i].c_str())) out.emplace_back(configured[i]);
  }
  if (!out.empty() || encrypted) return out;
  for (const auto& s : system)
    if (out.size() < 4 && dns_resolver_is_plain(s.c_str()) && !is_tunnel_address(s)) out.push_back(s);
  if (out.empty()) out.emplace_back("1.1.1.1");
  return out;
}

void dns_reply_servfail(DnsState& dns, const uint8_t* query, size_t length, const vc_ip_endpoint_t& client,
                        const vc_ip_endpoint_t& server, size_t limit) {
  uint8_t out[kDnsServfailMax + 28];
  size_t n = 0;
  if (length > kDnsServfailMax || !vc_dns_answer_servfail(query, length, out, &n)) return;
  dns_send_reply(dns, server, client, out, n, limit);
}

void dns_forward_deliver(DnsState& dns, uint32_t id, const uint8_t* answer, size_t length) {
  auto it = dns.forwards.find(id);
  if (it == dns.forwards.end()) return;  // answered before, or dropped at its time limit
  DnsHostForward f = std::move(it->second);
  dns.forwards.erase(it);
  if (length == 0) {
    // No resolver could take it (an encrypted one unusable, say): the client
    // hears so at once instead of waiting out its time-outs.
    vc_logf(3, "[DNS] DoH forward id=%u failed (no answer) — SERVFAIL to the client", id);
    dns_reply_servfail(dns, f.query.data(), f.query.size(), f.client, f.server, f.client_udp_size);
    return;
  }
  if (dns_send_reply(dns, f.server, f.client, answer, length, f.client_udp_size)) {
    dns.engine().bytes_down.fetch_add(length);
    vc_logf(2, "[DNS] DoH reply id=%u %zu bytes -> client", id, length);
  }
}

void dns_forward_housekeeping(DnsState& dns) {
  if (dns.config() != dns.remote_road_noted) dns_note_remote_road(dns);
  uint32_t now = dns_clock_ms(dns);
  for (auto it = dns.forwards.begin(); it != dns.forwards.end();) {
    if (now - it->second.created_at > kDnsForwardTimeoutMs) {
      vc_logf(3, "[DNS] DoH forward id=%u timed out — SERVFAIL to the client", it->first);
      const DnsHostForward& f = it->second;
      dns_reply_servfail(dns, f.query.data(), f.query.size(), f.client, f.server, f.client_udp_size);
      it = dns.forwards.erase(it);
    } else {
      ++it;
    }
  }
  for (size_t i = 0; i < dns.racing.size();) {
    DnsRaceSocket* r = dns.racing[i].get();
    if (now - r->created_at > kDnsForwardTimeoutMs) {
      vc_logf(3, "[DNS] plain-UDP query timed out on fd=%d (reaped)", r->fd);
      vc_dns_race_free(r);
    } else {
      ++i;
    }
  }
}

void dns_forward_teardown(DnsState& dns) {
  dns.remote_road_noted = nullptr;
  dns.remote_road_resolver.clear();
  {
    std::lock_guard guard(dns.refused_lock);
    dns.refused_resolver.clear();
  }
  dns.forwards.clear();
  while (!dns.racing.empty()) vc_dns_race_free(dns.racing.back().get());
}

size_t dns_racing_count(vc_engine_t* engine) {
  const DnsState* dns = dns_state_of(engine);
  return dns != nullptr ? dns->racing.size() : 0;
}

const char* dns_encrypted_resolver(const vc_config_t* cfg) {
  if (cfg == nullptr) return nullptr;
  for (int i = 0; i < cfg->dns_server_count && i < 4; ++i)
    if (dns_resolver_is_encrypted(cfg->dns_servers[i].c_str())) return cfg->dns_servers[i].c_str();
  return nullptr;
}

bool dns_forward_host(DnsState& dns, const char* upstream, const uint8_t* query, size_t length,
                      const vc_ip_endpoint_t* client, const vc_ip_endpoint_t* server) {
  vc_engine_t& e = dns.engine();
  vc_dns_forward_cb cb = e.dns_forward_cb.load();
  if (cb == nullptr || upstream == nullptr || upstream[0] == 0 || query == nullptr || length == 0 ||
      length > kDnsMaxMessage || client == nullptr || server == nullptr)
    return false;
  if (dns.forwards.size() >= kDnsForwardSlots) return false;
  uint32_t id = dns.next_forward_id;
  while (id == 0 || dns.forwards.count(id) != 0) ++id;
  dns.next_forward_id = id + 1;
  dns.forwards[id] =
      DnsHostForward{*client, *server, dns_clock_ms(dns), static_cast<uint32_t>(dns_client_udp_size(query, length)),
                     length <= kDnsServfailMax ? std::vector<uint8_t>(query, query + length) : std::vector<uint8_t>{}};
  vc_logf(2, "[DNS] DoH forward id=%u -> %s (%zu bytes)", id, upstream, length);
  cb(e.dns_forward_ud.load(), id, upstream, query, static_cast<uint16_t>(length));
  return true;
}

}  // namespace vc

extern "C" {

// Any thread: the answer is copied and delivered by the loop right away.
void vc_dns_forward_complete(vc_engine_t* engine, uint32_t id, const uint8_t* answer, size_t length) {
  if (answer == nullptr || length > vc::kDnsMaxMessage) length = 0;
  std::vector<uint8_t> copy(answer, answer + length);
  vc::engine_post(engine, [engine, id, copy = std::move(copy)] {
    if (DnsState* dns = vc::dns_state_of(engine)) vc::dns_forward_deliver(*dns, id, copy.data(), copy.size());
  });
}

}  // extern "C"

namespace vc {

void dns_forward_plain(DnsState& dns, const uint8_t* query, size_t length, const vc_ip_endpoint_t* client,
                       const vc_ip_endpoint_t* server) {
  if (query == nullptr || client == nullptr || server == nullptr) return;
  const vc_config_t* cfg = dns.config();
  const char* encrypted = dns_encrypted_resolver(cfg);
  if (encrypted != nullptr && dns_forward_host(dns, encrypted, query, length, client, server)) return;
  const std::vector<std::string>& system = dns.system_resolvers;
  std::vector<std::string> resolvers =
      dns_plain_resolvers(cfg != nullptr ? cfg->dns_servers.data() : nullptr, cfg != nullptr ? cfg->dns_server_count : 0,
                          system);
  if (resolvers.empty()) {
    vc_logf(3,
            "[DNS] forward refused (fail-closed): encrypted resolver %s is configured but the forward path is "
            "unavailable; refusing to fall back to plaintext UDP — SERVFAIL to the client",
            encrypted != nullptr ? encrypted : "?");
    dns_reply_servfail(dns, query, length, *client, *server, dns_client_udp_size(query, length));
    return;
  }
  bool configured = false;
  for (int i = 0; cfg != nullptr && i < cfg->dns_server_count; ++i)
    configured = configured || dns_resolver_is_plain(cfg->dns_servers[i].c_str());
  if (!configured && resolvers.size() == 1 && resolvers[0] == "1.1.1.1" &&
      std::find(system.begin(), system.end(), "1.1.1.1") == system.end())
    vc_logf(3, "[DNS] no usable resolver configured — forwarding in PLAINTEXT to the built-in 1.1.1.1 fallback");
  else if (!configured)
    vc_logf(2, "[DNS] no resolver configured — forwarding to the system resolvers recorded before takeover");
  auto group = std::make_shared<RaceGroup>();
  for (const auto& r : resolvers) send_to_resolver(dns, r, query, length, *client, *server, group);
}

void dns_note_remote_road(DnsState& dns) {
  const vc_config_t* cfg = dns.config();
  RemoteDnsChoice c = dns_remote_choice(cfg);
  std::string refused = c.road == RemoteDnsRoad::kRefused ? c.encrypted : "";
  if (cfg == dns.remote_road_noted && refused == dns.remote_road_resolver) return;
  dns.remote_road_noted = cfg;
  dns.remote_road_resolver = refused;
  {
    std::lock_guard guard(dns.refused_lock);
    dns.refused_resolver = refused;
  }
  // Said once per configuration: every such query meets the same wall.
  if (!refused.empty())
    vc_logf(3,
            "[DNS] queries other than A/AAAA for names routed through the proxy get SERVFAIL (fail-closed): the "
            "encrypted resolver %s cannot be reached through the proxy and no plain resolver is configured; "
            "nothing is sent in clear text",
            refused.c_str());
}

RemoteDnsChoice dns_remote_choice(const vc_config_t* cfg) {
  RemoteDnsChoice c;
  if (cfg == nullptr || cfg->primary.kind == VC_OUT_DIRECT || cfg->primary.kind == VC_OUT_OPENWEB) return c;
  c.road = RemoteDnsRoad::kThroughProxy;
  vc_target_t& t = c.target;
  bool chosen = false;
  if (cfg->primary.kind == VC_OUT_WIREGUARD && cfg->primary.wg_dns[0] != 0 &&
      vc_dns_parse_wg_resolver(cfg->primary.wg_dns.c_str(), &t)) {
    chosen = true;
    c.wireguard_peer = true;
  }
  for (int i = 0; !chosen && i < cfg->dns_server_count && i < 4; ++i)
    if (dns_resolver_is_plain(cfg->dns_servers[i].c_str()))
      chosen = make_target(cfg->dns_servers[i].c_str(), 53, true, t);
  if (!chosen) {
    // DoH, DoT and DoQ belong to the host, whose connections leave around
    // the tunnel: none of them can be dialled through the outbound.
    c.encrypted = dns_encrypted_resolver(cfg);
    if (c.encrypted != nullptr) {
      c.road = RemoteDnsRoad::kRefused;
      c.target = vc_target_t{};
      return c;
    }
    make_target("1.1.1.1", 53, true, t);
    c.builtin_fallback = true;
  }
  t.port = 53;
  t.datagram = 1;
  c.over_tcp = vc_outbound_relays_udp(cfg, &cfg->primary) == 0;
  return c;
}

void dns_forward_remote(DnsState& dns, const uint8_t* query, size_t length, const vc_ip_endpoint_t* client,
                        const vc_ip_endpoint_t* server) {
  const vc_config_t* cfg = dns.config();
  if (cfg == nullptr || query == nullptr || client == nullptr || server == nullptr) return;
  RemoteDnsChoice c = dns_remote_choice(cfg);
  if (c.road == RemoteDnsRoad::kLocal) {
    if (cfg->primary.kind == VC_OUT_DIRECT)
      vc_logf(2,
              "[DNS] remote query: no proxy outbound (local mode) — forwarding via the configured resolver instead "
              "of a cleartext direct socket");
    dns_forward_plain(dns, query, length, client, server);
    return;
  }
  if (c.road == RemoteDnsRoad::kRefused) {
    dns_note_remote_road(dns);
    dns_reply_servfail(dns, query, length, *client, *server, dns_client_udp_size(query, length));
    return;
  }
  const vc_target_t& t = c.target;
  if (c.wireguard_peer)
    vc_logf(2, "[DNS] remote query -> %s:53 (the WireGuard peer's own resolver, reached inside the tunnel)", t.host);
  if (c.builtin_fallback)
    vc_logf(3, "[DNS] remote query: no configured resolver usable — using the built-in 1.1.1.1 fallback (cleartext, "
               "via proxy exit)");
  // The relay goes through the proxy outbound, whatever the rules say of the
  // resolver's address: a direct socket would carry the name in clear text
  // on the physical interface. An outbound without UDP carries the query as
  // DNS over TCP.
  if (!udp_relay(&dns.engine(), *client, *server, &cfg->primary, c.over_tcp, t, query, length)) {
    vc_logf(3, "[DNS] remote query: proxy backend build failed for %s:53", t.host);
    return;
  }
  vc_logf(2, "[DNS] remote query -> %s:53 via proxy%s (%zu bytes)", t.host, c.over_tcp ? " over TCP" : "", length);
}

}  // namespace vc

extern "C" {

size_t vc_engine_get_dns_refused_resolver(vc_engine_t* engine, char* buffer, size_t size) {
  vc::DnsState* dns = vc::dns_state_of(engine);
  std::string text;
  if (dns != nullptr) {
    std::lock_guard guard(dns->refused_lock);
    text = dns->refused_resolver;
  }
  if (buffer != nullptr && size > 0) snprintf(buffer, size, "%s", text.c_str());
  return text.size();
}

void vc_engine_set_system_resolvers(vc_engine_t* engine, const char* const* addresses, size_t count) {
  if (engine == nullptr) return;
  std::vector<std::string> list;
  for (size_t i = 0; addresses != nullptr && i < count && list.size() < 4; ++i)
    if (addresses[i] != nullptr && vc::dns_resolver_is_plain(addresses[i])) list.emplace_back(addresses[i]);
  // Before start the calling thread owns the engine; after it, the loop does.
  if (engine->loop == nullptr) {
    engine->dns->system_resolvers = std::move(list);
    return;
  }
  vc_loop_post(engine->loop, [engine, list = std::move(list)]() mutable {
    engine->dns->system_resolvers = std::move(list);
  });
}

}  // extern "C"
