#include "chain/chain.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>

#include "chain/dialer.h"
#include "chain/relay.h"
#include "chain/session_pools.h"
#include "common/engine_record.h"
#include "common/log.h"
#include "dns/name_cache.h"
#include "loop/loop.h"
#include "loop/quic_rx.h"
#include "protocol/protocol_registry.h"
#include "protocol/xhttp_h3.h"
#include "stream/socket_layers.h"
#include "support/text.h"
#include "transport/mux.h"
#include "transport/plugin_registry.h"
#include "transport/quic/quic_transport.h"
#include "transport/security_registry.h"
#include "transport/tls.h"
#include "transport/transport_registry.h"
#include "transport/xhttp.h"
#include "transport/xhttp_entry.h"

static_assert(vc::kDialResolving == VC_DIAL_RESOLVING);

extern "C" int vc_outbound_is_udp(const vc_outbound_t* o) {
  if (o == nullptr) return 0;
  const vc::TransportEntry* t = vc::transport_for(o);
  return (vc::kind_over_udp(o->kind) || (t != nullptr && t->over_udp) ||
          vc::transport_over_quic(o))
             ? 1
             : 0;
}

extern "C" void vc_host_header(const char* host, uint16_t port, int secure, int add_port, char out[300]) {
  vc::http_host_header(host, port, secure != 0, add_port != 0, out, 300);
}

namespace {

// A security value this build does not carry is named as plain.
const char* security_name(int s) {
  const vc::SecurityEntry* e = vc::security_entry(s);
  return e != nullptr ? e->name : "plain";
}
// A transport this build does not carry is named as plain TCP.
const char* transport_name(const vc::TransportEntry* t) { return t != nullptr ? t->name : "TCP"; }

void log_path(const vc_outbound_t* o) {
  const char* kind = vc_outbound_kind_name(o->kind);
  const vc::TransportEntry* transport = vc::transport_for(o);
  if (transport != nullptr && transport->log_path != nullptr)
    transport->log_path(o, kind);
  else if (vc::kind_over_quic(o->kind) || vc::transport_over_quic(o))
    vc_logf(2, "[CHAIN] Building: UDP -> QUIC -> %s", kind);
  else if (o->kind == VC_OUT_WIREGUARD)
    vc_log(2, "[CHAIN] Building: UDP -> WireGuard");
  else if (o->kind == VC_OUT_OPENCONNECT)
    vc_log(2, "[CHAIN] Building: TCP -> TLS -> OpenConnect (CSTP)");
  else if (o->transport != VC_TRANSPORT_TCP)
    vc_logf(2, "[CHAIN] Building: TCP -> %s -> %s -> %s", security_name(o->security), transport_name(transport), kind);
  else if (o->security != VC_SECURITY_NONE)
    vc_logf(2, "[CHAIN] Building: TCP -> %s -> %s", security_name(o->security), kind);
  else
    vc_logf(2, "[CHAIN] Building: TCP -> %s", kind);
}

// The plugin the outbound names; null for none or one this build does not carry.
const vc::PluginEntry* plugin_of(const vc_outbound_t* o) { return vc::plugin_entry(o->plugin.c_str()); }

// The plugin that is the whole path over UDP (KCPTUN), if the outbound names one.
const vc::PluginEntry* udp_plugin_of(const vc_outbound_t* o) {
  const vc::PluginEntry* p = plugin_of(o);
  return p != nullptr && p->open_over_udp != nullptr ? p : nullptr;
}

// A connected UDP socket layer to the outbound's server, made by the dialer
// (marked to bypass the tunnel). *fd: the socket, or VC_DIAL_RESOLVING.
vc_stream_t* udp_to_server(vc_engine_t* e, const vc_outbound_t* o, int* fd) {
  *fd = -1;
  vc_target_t server{};
  if (!vc::make_target(o->server.c_str(), o->port, true, server)) return nullptr;
  int s = vc_dial_direct(e, &server, 1);
  if (s == VC_DIAL_RESOLVING) {
    *fd = VC_DIAL_RESOLVING;
    return nullptr;
  }
  if (s < 0) return nullptr;
  vc_stream_t* udp = vc_udp_sock_stream_new(s);
  if (udp == nullptr) {
    ::close(s);
    return nullptr;
  }
  *fd = s;
  return udp;
}

// Whether a registered protocol layer goes on the stack; outbounds of the
// other kinds are refused by name instead of sending a protocol's traffic
// without its framing.
bool stacks_protocol(const vc_outbound_t* o) {
  const vc::ProtocolEntry* p = vc::protocol_for(o);
  return p != nullptr && p->wrap != nullptr;
}

bool uses_gost(const vc_outbound_t* o) { return vc::relayed_by_gost(o); }

// The outbound's obfs field is a setting of its own protocol.
bool owns_obfs(const vc_outbound_t* o) {
  const vc::ProtocolEntry* own = vc::protocol_entry(o->kind);
  return own != nullptr && own->owns_obfs;
}

// Plugins carried by this build: the gost relay (a protocol) and those
// registered. *missing: what is not, possibly written into text.
bool plugin_available(const vc_outbound_t* o, const char** missing, char (&text)[64]) {
  // A Lua outbound's plugin field names its script.
  const vc::ProtocolEntry* own = vc::protocol_entry(o->kind);
  if ((own != nullptr && own->plugin_field == vc::PluginField::kOwn) || uses_gost(o)) return true;
  const vc::PluginEntry* plugin = plugin_of(o);
  if (plugin == nullptr) {
    *missing = o->plugin.c_str();
    return false;
  }
  return plugin->available == nullptr || plugin->available(o, missing, text);
}

bool layers_available(const vc_outbound_t* o, const char** missing, char (&text)[64]) {
  if (o->kind != VC_OUT_DIRECT && o->kind != VC_OUT_OPENCONNECT && o->kind != VC_OUT_WIREGUARD &&
      !stacks_protocol(o)) {
    *missing = vc_outbound_kind_name(o->kind);
    return false;
  }
  if (o->security != VC_SECURITY_NONE && o->kind != VC_OUT_OPENCONNECT &&
      (vc::security_entry(o->security) == nullptr || !stacks_protocol(o))) {
    *missing = security_name(o->security);
    return false;
  }
  if (const vc::PluginEntry* udp_plugin = udp_plugin_of(o)) {
    if (udp_plugin->available != nullptr && !udp_plugin->available(o, missing, text)) return false;
  } else if (!o->plugin.empty() && !plugin_available(o, missing, text)) {
    return false;
  }
  const vc::TransportEntry* transport = vc::transport_for(o);
  if (transport == nullptr || (transport->available != nullptr && !transport->available(o))) {
    *missing = transport_name(transport);
    return false;
  }
  return true;
}

// The engine's session pools; null without an engine (then no session is
// kept for another connection).
vc::SessionPools* session_pools(vc_engine_t* e) { return e != nullptr ? e->pools.get() : nullptr; }

// What the protocol layers borrow from those pools; nothing without them.
vc::ProtocolParts parts_of(vc::SessionPools* pools) {
  return pools != nullptr ? pools->protocol_parts() : vc::ProtocolParts{};
}

// The ECH configuration for the outbound's TLS name from the engine's
// cache: the outbound's own (kept for an hour) or, for "auto", one the
// engine's DNS found; without one yet "auto" asks the engine to look.
size_t ech_config(void* engine, const vc_outbound_t* o, uint8_t* out, size_t capacity) {
  if (o->ech.empty() || o->server_name.empty()) return 0;
  bool automatic = vindle::ascii::equalsIgnoringCase(o->ech, "auto") || o->ech == "1" ||
                   vindle::ascii::equalsIgnoringCase(o->ech, "true");
  auto* e = static_cast<vc_engine_t*>(engine);
  vc_name_cache_t* cache = vc::name_cache_of(e);
  if (!automatic && !vc_ech_cache_known(cache, o->server_name.c_str()))
    vc_ech_cache_put_base64(cache, o->server_name.c_str(), o->ech.c_str(), 3600);
  size_t length = vc_ech_cache_get(cache, o->server_name.c_str(), out, capacity);
  if (automatic && length == 0 && !vc_ech_cache_known(cache, o->server_name.c_str())) {
    vc_log(2, "[CHAIN] ECH auto: no cached configuration yet, connecting without ECH");
    vc_smart_dns_cb cb = e != nullptr ? e->smart_dns_cb.load() : nullptr;
    if (cb != nullptr) cb(e->smart_dns_ud.load(), o->server_name.c_str(), 0);
  }
  return length;
}

// Mux.Cool sessions straight over a plugin's transport, apart from those
// carried by VMess (1) and VLESS (2). Their sub-streams name this target: the
// plugin's server sends every one to the proxy server behind it.
constexpr int kPluginMuxKind = 3;
const vc_target_t kPluginMuxTarget = {VC_ADDR_IPV4, {127, 0, 0, 1}, 0, "127.0.0.1", 0};

// A protocol's datagrams as its own relay packets over UDP to the server.
vc_stream_t* relay_datagrams(vc_engine_t* e, const vc::ProtocolEntry& p, const vc_outbound_t* o,
                             const vc_target_t* target, int* fd_out) {
  int fd = -1;
  vc_stream_t* udp = udp_to_server(e, o, &fd);
  if (udp == nullptr) {
    if (fd_out != nullptr && fd == VC_DIAL_RESOLVING) *fd_out = VC_DIAL_RESOLVING;
    return nullptr;
  }
  vc_stream_t* top = p.wrap_datagram(o, target, udp);
  if (top == nullptr) {
    udp->close(udp);
    return nullptr;
  }
  if (fd_out != nullptr) *fd_out = fd;
  return top;
}

// A shared HTTP/2 session's own watch on its socket, on the engine's loop:
// reading always, writing while the session has frames the socket would
// not take.
class LoopSocketWatch final : public vc::h2::SocketWatch {
 public:
  LoopSocketWatch(vc_loop_t* loop, int fd) : loop_(loop), fd_(fd) {
    watch_.ctx = this;
    watch_.fd = fd;
    watch_.handler = &on_io;
  }
  ~LoopSocketWatch() override {
    if (reading_) vc_loop_unwatch_fd(loop_, fd_, VC_FILTER_READ);
    if (writing_) vc_loop_unwatch_fd(loop_, fd_, VC_FILTER_WRITE);
  }
  void set_ready(Ready ready, void* arg) override {
    ready_ = ready;
    arg_ = arg;
    if (!reading_) reading_ = vc_loop_watch_fd(loop_, fd_, VC_FILTER_READ, &watch_) == 0;
  }
  void want_write(bool on) override {
    if (on == writing_) return;
    if (on) writing_ = vc_loop_watch_fd(loop_, fd_, VC_FILTER_WRITE, &watch_) == 0;
    else {
      vc_loop_unwatch_fd(loop_, fd_, VC_FILTER_WRITE);
      writing_ = false;
    }
  }
  bool reading() const { return reading_; }

 private:
  static void on_io(vc_io_watch_t* w, int32_t, int32_t, int32_t) {
    auto* self = static_cast<LoopSocketWatch*>(w->ctx);
    if (self->ready_ != nullptr) self->ready_(self->arg_);
  }
  vc_loop_t* loop_;
  int fd_;
  vc_io_watch_t watch_{};
  Ready ready_ = nullptr;
  void* arg_ = nullptr;
  bool reading_ = false, writing_ = false;
};

// Gives the HTTP/2 session that `stream` has just made a watch on its
// socket when the build runs on the engine's loop thread; true when it took
// it (the stream then reports no socket of its own).
bool watch_h2_session(void* engine, vc_stream_t* stream, int fd, vc::GiveSocketWatch give) {
  auto* e = static_cast<vc_engine_t*>(engine);
  vc_loop_t* l = e != nullptr ? e->loop : nullptr;
  if (fd < 0 || l == nullptr || !vc_loop_on_its_thread(l)) return false;
  auto watch = std::make_unique<LoopSocketWatch>(l, fd);
  LoopSocketWatch* raw = watch.get();
  return give(stream, std::move(watch)) && raw->reading();
}

// What the transports borrow from the engine's pools and loop.
vc::TransportParts transport_parts_of(vc_engine_t* e) {
  vc::TransportParts parts;
  parts.owner = e;
  if (vc::SessionPools* pools = session_pools(e)) {
    parts.grpc = &pools->grpc;
    parts.xhttp = &pools->xhttp;
    parts.ws_live = &pools->ws_live;
    parts.reality_diagnostics = &pools->reality_diagnostics;
  }
  parts.watch_session = &watch_h2_session;
  parts.ech_config = &ech_config;
  parts.socket_io = &vc_sock_io_new;
  if (e != nullptr) parts.tls_contexts = e->services->tls_contexts.get();
  return parts;
}

bool peer_is_ipv6(int fd) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && peer.ss_family == AF_INET6;
}

// The engine's QUIC reader drives a QUIC transport through these.
vc_quic_rx_driver_t quic_rx_driver(vc_stream_t* transport) {
  return vc_quic_rx_driver_t{
      transport, [](void* t) { vc_quic_transport_poll(static_cast<vc_stream_t*>(t), 0); },
      [](void* t) -> int32_t { return vc_quic_transport_next_timeout_ms(static_cast<vc_stream_t*>(t)); },
      [](void* t) -> int32_t { return vc_quic_transport_hurried(static_cast<vc_stream_t*>(t)); }};
}

// A QUIC transport over a dialled UDP socket to the outbound's server, its
// socket watched by the engine's QUIC reader. *fd: the socket, or
// VC_DIAL_RESOLVING.
vc::quic::QuicTransport* quic_to_server(vc_engine_t* e, const vc_outbound_t* o, vc::quic::TransportOptions options,
                                        vc::quic::ConnectionProfile (*profile_for)(bool ipv6), int* fd) {
  vc_stream_t* udp = udp_to_server(e, o, fd);
  if (udp == nullptr) return nullptr;
  options.profile = profile_for(peer_is_ipv6(*fd));
  if (!o->server_name.empty() && !vc_tls_name_is_off(o->server_name.c_str()))
    options.tls.server_name = o->server_name.c_str();
  else options.tls.server_name = o->server;
  if (!o->peer_name.empty() && !vc_tls_name_is_off(o->peer_name.c_str()))
    options.tls.verify_name = o->peer_name.c_str();
  options.tls.spki_pin = o->spki_pin;
  if (!o->cert_sha256.empty()) {
    // A pin that cannot be read refuses the connection rather than leaving
    // the certificate unchecked.
    uint8_t pin[32];
    if (!vc::tls::parse_cert_sha256(o->cert_sha256.c_str(), pin)) {
      vc_log(4, "[QUIC] the certificate fingerprint pin is malformed — connection refused");
      udp->close(udp);
      *fd = -1;
      return nullptr;
    }
    options.tls.cert_sha256.assign(reinterpret_cast<const char*>(pin), sizeof pin);
  }
  options.tls.allow_insecure = o->allow_insecure != 0;
  vc::quic::QuicTransport* t = vc::quic::QuicTransport::create(vc::StreamPtr(udp), *fd, options);
  if (t == nullptr) {
    *fd = -1;
    return nullptr;
  }
  // The reader outlives the transport: the engine frees it after its other parts.
  vc_quic_rx_t* reader = e != nullptr ? e->quic_rx.get() : nullptr;
  t->set_close_hook([reader](int f) { vc_quic_rx_unwatch(reader, f); });
  vc_quic_rx_watch(reader, e != nullptr ? e->loop : nullptr, *fd, quic_rx_driver(t->record()));
  return t;
}

// xHTTP over HTTP/3: a stream on the shared HTTP/3 session for this server,
// or a new session over a QUIC transport with ALPN "h3"; the protocol goes
// on top. The session's socket belongs to the QUIC reader (*fd_out -1).
vc_stream_t* xhttp_h3_flow(vc_engine_t* e, const vc_outbound_t* o, const vc_target_t* target, int* fd_out) {
  vc_xhttp_opts_t xhttp = vc::xhttp::outbound_options(o);
  vc::SessionPools* pools = session_pools(e);
  vc_stream_t* carrier = vc::xhttp3::open_shared(pools != nullptr ? &pools->xhttp3 : nullptr, o->server.c_str(),
                                                 o->port, &xhttp);
  if (carrier != nullptr) {
    vc_log(2, "[CHAIN] xHTTP session reuse (new flow)");
  } else {
    vc::quic::TransportOptions options;
    options.tls.alpn = {"h3"};
    int fd = -1;
    vc::quic::QuicTransport* t =
        quic_to_server(e, o, options, [](bool) { return vc::quic::standard_profile(); }, &fd);
    if (t == nullptr) {
      if (fd_out != nullptr && fd == VC_DIAL_RESOLVING) *fd_out = VC_DIAL_RESOLVING;
      return nullptr;
    }
    carrier =
        vc::xhttp3::open(pools != nullptr ? &pools->xhttp3 : nullptr, t->record(), o->server.c_str(), o->port, &xhttp);
    if (carrier == nullptr) return nullptr;
  }
  if (fd_out != nullptr) *fd_out = -1;
  return vc_proto_wrap(e, o, target, carrier, -1, fd_out);
}

// The layers between a dialled socket and the protocol, lowest first: the
// security layer (or a plugin's session in its place), the transport, a
// disguise on it. Null when one cannot be made (all below it closed, the
// socket too); *fd: the socket the top layer reports.
vc_stream_t* stack_layers(const vc_outbound_t* o, int* fd, const vc::PluginEntry* plugin,
                          const vc::TransportEntry& transport, const vc::TransportParts& parts) {
  const vc::SecurityEntry* security = vc::security_for(o);
  if (security == nullptr) {
    ::close(*fd);
    return nullptr;
  }
  // A plugin's own session in place of the security layer (Cloak), unless
  // a layer on the plain socket takes that place (ShadowTLS).
  const vc::PluginEntry* below = security->over_plain == nullptr && plugin != nullptr &&
                                         plugin->open_below_transport != nullptr
                                     ? plugin
                                     : nullptr;
  vc_stream_t* sock = below == nullptr && security->over_socket != nullptr
                          ? security->over_socket(o, *fd, transport.alpn, parts)
                          : vc_tcp_sock_stream_new(*fd);
  if (sock == nullptr) {
    ::close(*fd);
    return nullptr;
  }
  if (o->fragment && (security->over_socket == nullptr || below != nullptr))
    vc_tcp_sock_set_fragment(sock, o->fragment_len_min, o->fragment_len_max);
  if (security->over_plain != nullptr) {
    sock = security->over_plain(o, sock);
    if (sock == nullptr) return nullptr;
  }
  if (below != nullptr) {
    sock = below->open_below_transport(o, sock);
    if (sock == nullptr) return nullptr;
  }
  if (transport.open != nullptr) {
    sock = transport.open(o, sock, fd, parts);
    if (sock == nullptr) return nullptr;
  }
  // A disguise on the transport: the plugin's, or simple-obfs's when the
  // obfs field is not a setting of the protocol's own.
  const vc::PluginEntry* above = plugin != nullptr && plugin->open_above_transport != nullptr ? plugin
                                 : !o->obfs.empty()                                           ? vc::obfs_plugin_entry()
                                                                                              : nullptr;
  if (above != nullptr && !owns_obfs(o)) {
    sock = above->open_above_transport(o, sock);
    if (sock == nullptr) return nullptr;
  }
  return sock;
}

// The dials of the protocols that build their own connections.
class ChainDialer final : public vc::OutboundDialer {
 public:
  explicit ChainDialer(vc_engine_t* engine) : engine_(engine) {}
  vc_stream_t* tcp(const vc_outbound_t* o, int* fd) override {
    *fd = create_outbound_socket(engine_, o);
    if (*fd < 0) return nullptr;
    vc_stream_t* sock = vc_tcp_sock_stream_new(*fd);
    if (sock == nullptr) {
      ::close(*fd);
      *fd = -1;
    }
    return sock;
  }
  vc::quic::QuicTransport* quic(const vc_outbound_t* o, const vc::quic::TransportOptions& options,
                                vc::quic::ConnectionProfile (*profile_for)(bool ipv6), int* fd) override {
    return quic_to_server(engine_, o, options, profile_for, fd);
  }
  vc::ProtocolParts parts() override { return parts_of(session_pools(engine_)); }

 private:
  vc_engine_t* engine_;
};

// A host name is at most 255 bytes wherever the chain takes one: a dial
// target, the TLS server_name extension, a SOCKS5 or HTTP address. The
// settings that become one; a longer text is refused, never cut to another
// name.
constexpr size_t kMaxHostName = 255;
struct HostSetting {
  const char* name;
  std::string vc_outbound_t::*text;
};
constexpr HostSetting kHostSettings[] = {
    {"server", &vc_outbound_t::server},
    {"TLS server name", &vc_outbound_t::server_name},
    {"TLS peer name", &vc_outbound_t::peer_name},
    {"transport host", &vc_outbound_t::host},
    {"obfs host", &vc_outbound_t::obfs_host},
    {"ShadowTLS name", &vc_outbound_t::shadowtls_sni},
    {"Cloak server name", &vc_outbound_t::cloak_server_name},
};

// The first setting that is too long for a host name, or null.
const HostSetting* overlong_host(const vc_outbound_t* o) {
  for (const HostSetting& h : kHostSettings)
    if ((o->*h.text).size() > kMaxHostName) return &h;
  return nullptr;
}

}  // namespace

namespace vc {
std::unique_ptr<SessionPools, PartDeleter> make_session_pools(ProcessServices& services) {
  return std::unique_ptr<SessionPools, PartDeleter>(new SessionPools(services));
}
void PartDeleter::operator()(SessionPools* pools) const noexcept { delete pools; }
}  // namespace vc

extern "C" vc_stream_t* vc_proto_wrap(vc_engine_t* e, const vc_outbound_t* o, const vc_target_t* target,
                                      vc_stream_t* stream, int, int*) {
  if (o == nullptr || stream == nullptr) return nullptr;
  const vc::ProtocolEntry* p = vc::protocol_for(o);
  if (p == nullptr || p->wrap == nullptr) return stream;  // direct, and the kinds built whole: nothing on top
  vc_stream_t* top = p->wrap(o, target, stream, parts_of(session_pools(e)));
  if (top == nullptr) {
    if (!p->takes_inner) stream->close(stream);  // the layers leave their inner layer on failure
    return nullptr;
  }
  if (target != nullptr && p->set_target != nullptr) p->set_target(top, target);
  return top;
}

extern "C" vc_stream_t* vc_chain_build(vc_engine_t* e, const vc_outbound_t* o, const vc_target_t* target,
                                       int* fd_out) {
  if (fd_out != nullptr) *fd_out = -1;
  if (o == nullptr) return nullptr;
  if (o->invalid != VC_OUT_OK) {
    vc_logf(3, "[CHAIN] outbound '%s' is invalid (%s) — connection refused",
            !o->tag.empty() ? o->tag.c_str() : o->server.c_str(),
            o->invalid == VC_OUT_BAD_TYPE   ? "unknown type"
            : o->invalid == VC_OUT_BAD_PORT ? "bad port"
                                            : "a setting too long");
    return nullptr;
  }
  if (const HostSetting* h = overlong_host(o)) {
    vc_logf(3,
            "[CHAIN] outbound '%.64s': its %s is %zu bytes, more than the %zu a host name takes — connection refused",
            o->tag.c_str(), h->name, (o->*h->text).size(), kMaxHostName);
    return nullptr;
  }
  if (o->kind == VC_OUT_RELAY) return vc_relay_build(e, o, target, fd_out);
  log_path(o);
  if (o->kind == VC_OUT_DIRECT) {
    if (target == nullptr) {
      vc_logf(2, "[CHAIN] direct socket fd=%d", -1);
      return nullptr;
    }
    int fd = vc_dial_direct(e, target, target->datagram == 0 ? 1 : 0);
    if (fd == VC_DIAL_RESOLVING) {
      if (fd_out != nullptr) *fd_out = VC_DIAL_RESOLVING;
      return nullptr;
    }
    vc_logf(2, "[CHAIN] direct socket fd=%d", fd);
    if (fd < 0) return nullptr;
    vc_stream_t* s = target->datagram ? vc_udp_sock_stream_new(fd) : vc_tcp_sock_stream_new(fd);
    if (s == nullptr) {
      ::close(fd);
      return nullptr;
    }
    if (fd_out != nullptr) *fd_out = fd;
    return s;
  }
  if (o->kind == VC_OUT_OPENCONNECT && vc_openconnect_session_matches(e, o)) {
    if (vc_stream_t* s = vc_openconnect_connect(e, -1, o, target)) {
      vc_log(2, "[CHAIN] OpenConnect tunnel reuse (new stream)");
      return s;
    }
  }
  const vc::ProtocolEntry* proto = vc::protocol_for(o);
  if (proto != nullptr && proto->connect != nullptr) {
    ChainDialer dial(e);
    return proto->connect(o, target, dial, fd_out);
  }
  if (vc::transport_over_quic(o)) return xhttp_h3_flow(e, o, target, fd_out);
  const char* missing = nullptr;
  char missing_text[64];
  if (!layers_available(o, &missing, missing_text)) {
    vc_logf(3, "[CHAIN] %s is not available in this build — connection refused", missing);
    return nullptr;
  }
  const vc::PluginEntry* plugin = plugin_of(o);
  const vc::PluginEntry* udp_plugin = udp_plugin_of(o);
  if (udp_plugin != nullptr && target != nullptr && target->datagram) {
    vc_logf(3, "[%s] error: the tunnel carries TCP connections only — datagram refused", udp_plugin->tag);
    return nullptr;
  }
  if (proto != nullptr && target != nullptr && target->datagram) {
    if (proto->datagrams == vc::Datagrams::kRelay) return relay_datagrams(e, *proto, o, target, fd_out);
    if (proto->datagrams == vc::Datagrams::kRefused) {
      vc_logf(3, "[%s] error: UDP relay is not available in this build — datagram refused", proto->tag);
      return nullptr;
    }
  }
  vc::SessionPools* pools = session_pools(e);
  vc::mux::Pool* mux_pool = pools != nullptr ? &pools->mux : nullptr;
  const vc::TransportEntry* transport = vc::transport_for(o);
  const vc::TransportParts transport_parts = transport_parts_of(e);
  if (transport->reuse != nullptr) {
    if (vc_stream_t* s = transport->reuse(o, transport_parts)) {
      vc_logf(2, "[CHAIN] %s session reuse (new flow)", transport->name);
      return vc_proto_wrap(e, o, target, s, -1, fd_out);
    }
  }
  // Datagrams keep their own connection: a Mux.Cool sub-stream delivers bytes,
  // not whole datagrams.
  bool mux = o->mux != 0 && proto != nullptr && proto->mux_carrier != nullptr && target != nullptr &&
             target->datagram == 0;
  int mux_kind = mux ? proto->mux_kind : 0;
  if (mux && mux_pool != nullptr && mux_pool->has(o->server.c_str(), o->port, mux_kind, o->uuid.c_str())) {
    if (vc_stream_t* sub = mux_pool->open(o->server.c_str(), o->port, mux_kind, o->uuid.c_str())) {
      vc_log(2, "[CHAIN] Mux.Cool session reuse (new stream)");
      vc_mux_set_target(sub, target);
      return sub;
    }
  }
  if (udp_plugin != nullptr || transport->over_udp) {
    int fd = -1;
    vc_stream_t* tunnel = nullptr;
    if (udp_plugin != nullptr) {
      vc::UdpToServer dial{[](void* owner, const vc_outbound_t* server, int* sock) {
                             return udp_to_server(static_cast<vc_engine_t*>(owner), server, sock);
                           },
                           e};
      tunnel = udp_plugin->open_over_udp(o, dial, &fd);
    } else if (vc_stream_t* udp = udp_to_server(e, o, &fd)) {
      tunnel = transport->open(o, udp, &fd, transport_parts);
    }
    if (tunnel == nullptr) {
      if (fd_out != nullptr && fd == VC_DIAL_RESOLVING) *fd_out = VC_DIAL_RESOLVING;
      return nullptr;
    }
    vc_logf(2, "[CHAIN] %s socket fd=%d", udp_plugin != nullptr ? udp_plugin->tag : transport->name, fd);
    vc_stream_t* top = vc_proto_wrap(e, o, target, tunnel, fd, fd_out);
    if (top == nullptr) return nullptr;
    if (fd_out != nullptr) *fd_out = fd;
    return top;
  }
  // v2ray-plugin's server takes nothing but Mux.Cool straight over its
  // WebSocket (its "mux" option only sets the client's concurrency), with
  // the protocol's own stream inside each sub-stream.
  bool plugin_mux = plugin != nullptr && plugin->mux_sessions && target != nullptr && target->datagram == 0;
  if (plugin_mux && mux_pool != nullptr && mux_pool->has(o->server.c_str(), o->port, kPluginMuxKind, o->path.c_str())) {
    if (vc_stream_t* sub = mux_pool->open(o->server.c_str(), o->port, kPluginMuxKind, o->path.c_str())) {
      vc_log(2, "[CHAIN] Mux.Cool session reuse (new stream)");
      vc_mux_set_target(sub, &kPluginMuxTarget);
      if (fd_out != nullptr) *fd_out = -1;
      return vc_proto_wrap(e, o, target, sub, -1, fd_out);
    }
  }
  if (proto != nullptr && proto->reuse != nullptr) {
    if (vc_stream_t* s = proto->reuse(o, parts_of(pools))) {
      vc_logf(2, "[CHAIN] %s session reuse (new stream)", proto->tag);
      if (target != nullptr && proto->set_target != nullptr) proto->set_target(s, target);
      return s;
    }
  }
  int fd = create_outbound_socket(e, o);
  if (fd == VC_DIAL_RESOLVING) {
    if (fd_out != nullptr) *fd_out = VC_DIAL_RESOLVING;
    return nullptr;
  }
  vc_logf(2, "[CHAIN] create_outbound_socket returned fd=%d", fd);
  if (fd < 0) return nullptr;
  if (o->kind == VC_OUT_OPENCONNECT) return vc_openconnect_connect(e, fd, o, target);
  if (o->kind == VC_OUT_WIREGUARD) {
    vc_log(2, "[CHAIN] UDP path: creating udp_raw transport");
    vc_stream_t* udp = vc_udp_sock_stream_new(fd);
    if (udp == nullptr) {
      ::close(fd);
      return nullptr;
    }
    return vc_wg_connect(e, udp, o, target);
  }
  if (uses_gost(o))
    vc_logf(2, "[gost] TLS %s",
            o->security != VC_SECURITY_TLS ? "off (relay mode)"
            : !o->spki_pin.empty()         ? "certificate pinned"
            : o->allow_insecure            ? "certificate verification off (allow insecure)"
                                           : "certificate verification on");
  vc_stream_t* sock = stack_layers(o, &fd, plugin, *transport, transport_parts);
  if (sock == nullptr) return nullptr;
  if (plugin_mux) {
    vc_stream_t* sub = vc::mux::add(mux_pool, sock, o->server.c_str(), o->port, kPluginMuxKind, o->path.c_str());
    if (sub == nullptr) return nullptr;
    vc_mux_set_target(sub, &kPluginMuxTarget);
    vc_stream_t* top = vc_proto_wrap(e, o, target, sub, -1, fd_out);
    if (top != nullptr && fd_out != nullptr) *fd_out = fd;
    return top;
  }
  if (mux) {
    vc_stream_t* carrier = proto->mux_carrier(o, sock, parts_of(pools));
    if (carrier == nullptr) {
      sock->close(sock);
      return nullptr;
    }
    vc_stream_t* sub = vc::mux::add(mux_pool, carrier, o->server.c_str(), o->port, mux_kind, o->uuid.c_str());
    if (sub == nullptr) return nullptr;
    vc_mux_set_target(sub, target);
    if (fd_out != nullptr) *fd_out = fd;
    return sub;
  }
  vc_stream_t* top = vc_proto_wrap(e, o, target, sock, fd, fd_out);
  if (top == nullptr) return nullptr;
  if (fd_out != nullptr) *fd_out = fd;
  return top;
}
