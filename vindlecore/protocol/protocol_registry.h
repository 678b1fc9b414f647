// The protocol registry: one typed entry per outbound kind whose protocol
// this build carries, either as a client layer the chain builder stacks on a
// connection (a socket, TLS, a transport) or as a whole connection the
// protocol builds itself (its pooled sessions, QUIC). Each protocol defines
// its entry beside its layer; protocol_registry.cc lists them all, so a
// protocol cannot be linked away or forgotten silently.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <atomic>
#include <span>
#include <string_view>

#include "common/outbound.h"
#include "common/target_codec.h"
#include "stream/stream.h"

namespace vc::quic {
class QuicTransport;
struct TransportOptions;
struct ConnectionProfile;
}  // namespace vc::quic

namespace vc {

namespace anytls {
class Pool;
}
namespace ssh {
class Pool;
}
namespace ssr {
class ClientIds;
}
namespace quicproxy {
class Pool;
}

// The engine's parts that protocols' connections use. Each may be null (a
// build without an engine keeps and counts nothing).
struct ProtocolParts {
  anytls::Pool* anytls = nullptr;             // AnyTLS sessions kept for reuse (loop thread)
  ssh::Pool* ssh = nullptr;                   // SSH sessions shared by channels (loop thread)
  ssr::ClientIds* ssr_ids = nullptr;          // ShadowsocksR client ids and connection counters
  std::atomic<size_t>* vmess_live = nullptr;  // VMess layers open
  // OpenWeb: when the next request may ask for the server's extra addresses
  // (monotonic seconds); null: none asks.
  std::atomic<int64_t>* openweb_ask_after = nullptr;
  // The engine's shared QUIC sessions (Hysteria, TUIC, Juicity); null: the
  // calling thread's own (quicproxy::thread_pool()).
  quicproxy::Pool* quic = nullptr;
};

// A dial's answer while the server's name is being resolved (VC_DIAL_RESOLVING):
// the build is repeated later.
// The C API's target setter of a protocol layer type: nothing unless
// `layer` is one of that type.
template <class Layer>
void set_layer_target(vc_stream_t* layer, const vc_target_t* target) {
  if (target != nullptr && Layer::is(layer)) Layer::from(layer)->set_target(*target);
}

inline constexpr int kDialResolving = -2;

// Hands a dial's kDialResolving on to the build's *fd_out.
inline void pass_resolving(int fd, int* fd_out) {
  if (fd_out != nullptr && fd == kDialResolving) *fd_out = kDialResolving;
}

// The connections the chain builder dials for a protocol that builds its own
// stack. *fd: the socket, or kDialResolving.
class OutboundDialer {
 public:
  // A TCP socket layer to the outbound's server, owning its socket.
  virtual vc_stream_t* tcp(const vc_outbound_t* o, int* fd) = 0;
  // A QUIC transport over a UDP socket to the outbound's server, its TLS
  // names and pins taken from the outbound, driven by the engine's QUIC
  // reader (which owns the socket).
  virtual quic::QuicTransport* quic(const vc_outbound_t* o, const quic::TransportOptions& options,
                                    quic::ConnectionProfile (*profile_for)(bool ipv6), int* fd) = 0;
  // quic() for a protocol that keeps no socket of its own: when it fails
  // while the server's name is still resolving, kDialResolving goes on to
  // the build's *fd_out.
  quic::QuicTransport* quic_passing(const vc_outbound_t* o, const quic::TransportOptions& options,
                                    quic::ConnectionProfile (*profile_for)(bool ipv6), int* fd_out) {
    int fd = -1;
    quic::QuicTransport* t = quic(o, options, profile_for, &fd);
    if (t == nullptr) pass_resolving(fd, fd_out);
    return t;
  }
  // The engine's parts for the protocol's connections.
  virtual ProtocolParts parts() = 0;

 protected:
  ~OutboundDialer() = default;
};

// What the outbound's plugin field means to the protocol.
enum class PluginField : uint8_t {
  kPlugin,   // a plugin below it, the gost relay in its place
  kOwn,      // a setting of its own (a script's name), never a plugin
  kRefused,  // a plugin it cannot run over: it refuses the outbound itself
};

// How the protocol carries datagrams.
enum class Datagrams : uint8_t {
  kInStream,  // inside its own stream, on the connection the chain builds
  kRelay,     // as relay packets of its own over UDP to the server (wrap_datagram)
  kRefused,   // not at all: a datagram flow is refused
};

// The kind of a protocol that no code outside its own files names: the
// registry numbers it (kind_of).
inline constexpr vc_outbound_kind kRegistryNumbered = static_cast<vc_outbound_kind>(-1);

struct ProtocolEntry {
  vc_outbound_kind kind = kRegistryNumbered;
  // The configuration's type words for it; the first is also its name in log
  // lines ("mieru").
  std::array<const char*, 2> names{};
  // The component tag of its log lines ("SSR").
  const char* tag = "";
  // The whole connection, built by the protocol instead of a layer on the
  // chain's stack: the top layer or null, *fd_out as vc_chain_build's.
  vc_stream_t* (*connect)(const vc_outbound_t* o, const vc_target_t* target, OutboundDialer& dial,
                          int* fd_out) = nullptr;
  // connect's connections run over QUIC.
  bool over_quic = false;
  // The client layer on `inner` for `target` (null when the destination is
  // not known yet). Null on failure; inner then stays with the caller, unless
  // takes_inner.
  vc_stream_t* (*wrap)(const vc_outbound_t* o, const vc_target_t* target, vc_stream_t* inner,
                       const ProtocolParts& parts) = nullptr;
  // Names the destination of a layer wrap made or reuse opened; optional.
  void (*set_target)(vc_stream_t* layer, const vc_target_t* target) = nullptr;
  // wrap takes inner in every case (a pooled session closes a stack it
  // cannot use).
  bool takes_inner = false;
  Datagrams datagrams = Datagrams::kInStream;
  // kRelay: the layer over a connected UDP socket layer to the server, its
  // destination named. Null on failure; udp then stays with the caller.
  vc_stream_t* (*wrap_datagram)(const vc_outbound_t* o, const vc_target_t* target, vc_stream_t* udp) = nullptr;
  // A stream on a pooled session of this outbound with room, or null.
  vc_stream_t* (*reuse)(const vc_outbound_t* o, const ProtocolParts& parts) = nullptr;
  // Mux.Cool: the layer that carries a session's sub-streams on `inner` (null
  // on failure, inner then stays with the caller), and the pool's kind.
  vc_stream_t* (*mux_carrier)(const vc_outbound_t* o, vc_stream_t* inner, const ProtocolParts& parts) = nullptr;
  int mux_kind = 0;
  PluginField plugin_field = PluginField::kPlugin;
  // The outbound's obfs field is this protocol's own setting, not a
  // simple-obfs disguise below it.
  bool owns_obfs = false;
};

// Every kind's entry, each kind once.
std::span<const ProtocolEntry* const> protocol_entries();
// The entry of an outbound kind; null for the kinds the chain builder makes
// itself (direct, the VPN outbounds) or refuses (relay chains).
const ProtocolEntry* protocol_entry(int kind);
// The entry's kind: its own, or the number the registry gives it.
int kind_of(const ProtocolEntry* entry);
// The entry the configuration's type word names; null when none does.
const ProtocolEntry* protocol_named(std::string_view type);
// The kind's own protocol runs over QUIC (whatever relay its plugin names).
bool kind_over_quic(int kind);
// The kind's own connections reach the server over UDP: a protocol over
// QUIC, or WireGuard.
inline bool kind_over_udp(int kind) { return kind_over_quic(kind) || kind == VC_OUT_WIREGUARD; }
// The kind carries datagrams: false for a protocol whose entry refuses them.
bool kind_relays_datagrams(int kind);
// Whether the outbound names the gost relay as its plugin, and its protocol
// takes the field for a plugin.
bool relayed_by_gost(const vc_outbound_t* o);
// The entry that carries an outbound's flows: the gost relay when the
// outbound names it as its plugin (whatever its kind), else its kind's.
const ProtocolEntry* protocol_for(const vc_outbound_t* o);

// The outbound's secret: the password, else the user id.
inline const char* outbound_secret(const vc_outbound_t* o) {
  return (!o->password.empty() ? o->password : o->uuid).c_str();
}
// The proxy user: the user-id field, else the user name.
inline const char* outbound_user(const vc_outbound_t* o) { return (!o->uuid.empty() ? o->uuid : o->username).c_str(); }
// The wrap of a protocol whose layer needs only the outbound's secret:
// New(inner, secret), as vc_trojan_new.
template <vc_stream_t* (*New)(vc_stream_t*, const char*)>
vc_stream_t* wrap_with_secret(const vc_outbound_t* o, const vc_target_t*, vc_stream_t* inner, const ProtocolParts&) {
  return New(inner, outbound_secret(o));
}
// The wrap of a proxy protocol that names the target in its request and
// signs in with the proxy user and password: New(inner, host, port, user,
// password), as vc_socks5_new.
template <vc_stream_t* (*New)(vc_stream_t*, const char*, uint16_t, const char*, const char*)>
vc_stream_t* wrap_with_target_login(const vc_outbound_t* o, const vc_target_t* target, vc_stream_t* inner,
                                    const ProtocolParts&) {
  return New(inner, target != nullptr ? target_text(*target) : "", target != nullptr ? target->port : 0,
             outbound_user(o), o->password.c_str());
}
// A text field, or null when it is empty.
inline const char* text_or_null(const std::string& s) { return !s.empty() ? s.c_str() : nullptr; }
// Only a field: a temporary would leave the pointer dangling.
const char* text_or_null(std::string&&) = delete;
const char* text_or_null(const char*) = delete;

}  // namespace vc
