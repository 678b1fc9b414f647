#include "chain/relay.h"

#include <string.h>

#include <string_view>

#include "chain/session_pools.h"
#include "common/engine_record.h"
#include "common/log.h"
#include "route/policy.h"
#include "transport/plugin_registry.h"
#include "transport/transport_registry.h"
#include "transport/websocket.h"

namespace vc::relay {
namespace {

// Expands `tags` into `list`, relays in place; `open` holds the relays being
// expanded (a hop that is one of them closes a loop).
bool expand(const vc_config_t* config, const std::vector<std::string>& tags, std::vector<const vc_outbound_t*>& open,
            HopList& list) {
  for (const std::string& tag : tags) {
    const vc_outbound_t* hop = vc_config_lookup_outbound(config, tag.c_str());
    if (hop == nullptr) {
      list.fault = HopsFault::kUnresolved;
      list.fault_tag = tag;
      return false;
    }
    for (const vc_outbound_t* relay : open) {
      if (relay == hop) {
        list.fault = HopsFault::kSelf;
        list.fault_tag = tag;
        return false;
      }
    }
    if (hop->kind == VC_OUT_RELAY) {
      if (hop->relay_hops.empty()) {
        list.fault = HopsFault::kNoHops;
        list.fault_tag = tag;
        return false;
      }
      if (hop->relay_hops_dropped > 0) {
        list.fault = HopsFault::kTooMany;
        return false;
      }
      open.push_back(hop);
      bool ok = expand(config, hop->relay_hops, open, list);
      open.pop_back();
      if (!ok) return false;
      continue;
    }
    if (list.hops.size() == VC_RELAY_MAX_HOPS) {
      list.fault = HopsFault::kTooMany;
      return false;
    }
    list.hops.push_back({hop, tag});
  }
  return true;
}

// The kinds whose client layer can stand inside another hop's stream.
bool chainable_protocol(const ProtocolEntry* p) {
  if (p == nullptr || p->wrap == nullptr || p->connect != nullptr || p->takes_inner) return false;
  static constexpr std::string_view kChainable[] = {"vless", "vmess", "trojan", "shadowsocks", "ssr",
                                                    "snell", "brook", "mieru",  "http",        "socks5"};
  for (std::string_view name : kChainable)
    if (p->names[0] != nullptr && name == p->names[0]) return true;
  return false;
}

// The protocol's own connection runs over UDP or a session it keeps.
bool needs_own_connection(int kind) {
  const ProtocolEntry* p = protocol_entry(kind);
  return kind_over_udp(kind) || kind == VC_OUT_ANYTLS || kind == VC_OUT_SSH || kind == VC_OUT_OPENCONNECT ||
         (p != nullptr && p->connect != nullptr);
}

// A plugin a later hop can carry: only simple-obfs, which is a disguise on
// the stream (the others need a socket or a security layer of their own).
bool chainable_plugin(const vc_outbound_t* o) {
  if (o->plugin.empty()) return true;
  const PluginEntry* p = plugin_entry(o->plugin.c_str());
  return p != nullptr && p == obfs_plugin_entry();
}

}  // namespace

HopList resolve_hops(const vc_config_t* config, const vc_outbound_t* relay) {
  HopList list;
  if (config == nullptr || relay == nullptr || relay->relay_hops.empty()) {
    list.fault = HopsFault::kNoHops;
    return list;
  }
  if (relay->relay_hops_dropped > 0) {
    list.fault = HopsFault::kTooMany;
    return list;
  }
  std::vector<const vc_outbound_t*> open{relay};
  if (!expand(config, relay->relay_hops, open, list)) list.hops.clear();
  return list;
}

void log_fault(const HopList& list) {
  switch (list.fault) {
    case HopsFault::kNone: break;
    case HopsFault::kNoHops:
      if (list.fault_tag.empty()) vc_log(4, "[RELAY] no hops configured");
      else vc_logf(4, "[RELAY] hop '%s' is a relay without hops", list.fault_tag.c_str());
      break;
    case HopsFault::kUnresolved: vc_logf(4, "[RELAY] hop tag '%s' did not resolve", list.fault_tag.c_str()); break;
    case HopsFault::kSelf:
      vc_logf(4, "[RELAY] hop '%s' names the relay itself — connection refused", list.fault_tag.c_str());
      break;
    case HopsFault::kTooMany:
      vc_logf(4, "[RELAY] the chain has more than %d hops — connection refused", VC_RELAY_MAX_HOPS);
      break;
  }
}

const char* later_hop_refusal(const vc_outbound_t* hop) {
  if (hop->security != VC_SECURITY_NONE || hop->shadowtls_version > 0)
    return "[RELAY] hop '%s' uses TLS — only the first hop may use TLS";
  if (needs_own_connection(hop->kind)) return "[RELAY] hop '%s' protocol can't be an intermediate/exit hop";
  if ((hop->transport != VC_TRANSPORT_TCP && hop->transport != VC_TRANSPORT_WS &&
       hop->transport != VC_TRANSPORT_HTTPUPGRADE) ||
      !chainable_plugin(hop))
    return "[RELAY] hop '%s' transport unsupported for chaining (use tcp/ws)";
  if (!chainable_protocol(protocol_for(hop))) return "[RELAY] hop '%s' unsupported backend type";
  return nullptr;
}

bool hop_destination(const vc_outbound_t* next, vc_target_t& out) {
  return make_target(next->server.c_str(), next->port, false, out);
}

vc_stream_t* stack_hop(vc_stream_t* chain, const Hop& hop, const vc_target_t* destination, const HopParts& parts) {
  const vc_outbound_t* o = hop.outbound;
  if (const char* refusal = later_hop_refusal(o)) {
    vc_logf(4, refusal, hop.tag.c_str());
    chain->close(chain);
    return nullptr;
  }
  if (o->transport == VC_TRANSPORT_WS || o->transport == VC_TRANSPORT_HTTPUPGRADE) {
    char host[300];
    http_host_header(transport_host(o), o->port, false, parts.host_header_port, host, sizeof host);
    const char* path = !o->path.empty() ? o->path.c_str() : "/";
    vc_stream_t* up = o->transport == VC_TRANSPORT_WS ? ws::open(chain, host, path, parts.ws_live)
                                                      : vc_httpupgrade_new(chain, host, path);
    if (up == nullptr) {
      vc_logf(4, "[RELAY] hop '%s': its %s layer could not be made", hop.tag.c_str(),
              o->transport == VC_TRANSPORT_WS ? "WebSocket" : "HTTPUpgrade");
      chain->close(chain);
      return nullptr;
    }
    chain = up;
  }
  const ProtocolEntry* p = protocol_for(o);
  if (!o->obfs.empty() && !p->owns_obfs) {
    // The entry's layer closes what it was given when it cannot be made.
    chain = obfs_plugin_entry()->open_above_transport(o, chain);
    if (chain == nullptr) return nullptr;
  }
  vc_stream_t* top = p->wrap(o, destination, chain, parts.protocol);
  if (top == nullptr) {
    vc_logf(4, "[RELAY] hop '%s': its %s layer could not be made", hop.tag.c_str(), vc_outbound_kind_name(o->kind));
    chain->close(chain);
    return nullptr;
  }
  if (destination != nullptr && p->set_target != nullptr) p->set_target(top, destination);
  return top;
}

}  // namespace vc::relay

extern "C" vc_stream_t* vc_relay_build(vc_engine_t* e, const vc_outbound_t* relay, const vc_target_t* target,
                                       int* fd_out) {
  using namespace vc::relay;
  if (fd_out != nullptr) *fd_out = -1;
  const vc_config_t* config = e != nullptr ? e->config.load() : nullptr;
  HopList list = resolve_hops(config, relay);
  if (list.fault != HopsFault::kNone) {
    log_fault(list);
    return nullptr;
  }
  const std::vector<Hop>& hops = list.hops;
  // Every check runs before anything is dialled: a chain that cannot be
  // built opens no connection at all.
  for (size_t i = 1; i < hops.size(); ++i) {
    if (const char* refusal = later_hop_refusal(hops[i].outbound)) {
      vc_logf(4, refusal, hops[i].tag.c_str());
      return nullptr;
    }
  }
  if (target != nullptr && target->datagram && hops.size() > 1) {
    const vc::ProtocolEntry* last = vc::protocol_for(hops.back().outbound);
    if (last == nullptr || last->datagrams != vc::Datagrams::kInStream) {
      vc_logf(3, "[RELAY] hop '%s' carries UDP only in packets of its own — datagram refused",
              hops.back().tag.c_str());
      return nullptr;
    }
  }
  std::vector<vc_target_t> destinations(hops.size());
  for (size_t i = 0; i + 1 < hops.size(); ++i) {
    if (!hop_destination(hops[i + 1].outbound, destinations[i])) {
      vc_logf(4, "[RELAY] hop '%s' has no server to reach", hops[i + 1].tag.c_str());
      return nullptr;
    }
  }
  vc_logf(2, "[RELAY] building %d-hop chain (head='%s')", static_cast<int>(hops.size()), hops.front().tag.c_str());
  const vc_target_t* head_target = hops.size() == 1 ? target : &destinations[0];
  int fd = -1;
  vc_stream_t* chain = vc_chain_build(e, hops.front().outbound, head_target, &fd);
  if (chain == nullptr) {
    if (fd_out != nullptr && fd == vc::kDialResolving) *fd_out = vc::kDialResolving;
    return nullptr;
  }
  HopParts parts;
  if (vc::SessionPools* pools = e != nullptr ? e->pools.get() : nullptr) {
    parts.protocol = pools->protocol_parts();
    parts.ws_live = &pools->ws_live;
  }
  parts.host_header_port = config->host_header_port != 0;
  for (size_t i = 1; i < hops.size(); ++i) {
    // Without a destination yet the last hop is addressed later, through its
    // protocol's set-target entry, as an outbound of its own would be.
    chain = stack_hop(chain, hops[i], i + 1 == hops.size() ? target : &destinations[i], parts);
    if (chain == nullptr) return nullptr;
  }
  if (fd_out != nullptr) *fd_out = fd;
  return chain;
}
