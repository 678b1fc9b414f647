#include "flow/udp_session.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <vector>

#include "chain/chain.h"
#include "common/engine_record.h"
#include "common/socket_buffers.h"
#include "dns/dns_stream.h"
#include "dns/fakeip.h"
#include "dns/tun_dns.h"
#include "flow/datagram_batch.h"
#include "flow/flow.h"
#include "loop/loop.h"
#include "protocol/protocol_registry.h"
#include "route/policy.h"
#include "route/router.h"
#include "stream/socket_layers.h"
#include "tun/tun_io.h"

namespace {

constexpr uint32_t kIdleMs = 300000;
constexpr uint32_t kDnsRelayIdleMs = 15000;
// Whole datagrams only: a UDP payload is at most 65,535 bytes, and a read
// into less would cut the datagram without a trace.
constexpr size_t kMaxDatagram = 65535;
constexpr int kTickMs = 20;
// Datagrams a backend could not take yet (a proxy connection still being set
// up) wait here, up to this many bytes; later ones are dropped as UDP allows.
constexpr size_t kBacklogBytes = 2 * kMaxDatagram;
// A layer's answer for a datagram it cannot frame (too large, bad address).
constexpr ssize_t kRefused = VC_IO_REFUSED;

struct Session {
  vc_engine_t* engine = nullptr;  // the engine whose table holds the session
  vc_ip_endpoint_t client{};
  vc_ip_endpoint_t server{};  // the address the client sent to: replies come from it
  vc_stream_t* backend = nullptr;
  int fd = -1;
  bool ticking = false;
  bool dns_relay = false;
  bool write_watched = false;
  bool closed = false;
  bool carried = false;  // the backend took a datagram
  bool plain_socket = false;  // the backend is the connected socket itself (direct)
  bool refused_send = false;  // the socket refused a gathered datagram: closed once the batch is sent
  bool one_by_one = false;     // the path refused a segmentation-offload send
  vc_io_watch_t watch{};
  vc_io_watch_t timer_watch{};
  uint32_t last_ms = 0;
  std::deque<std::vector<uint8_t>> backlog;
  size_t backlog_bytes = 0;
  char text[80]{};  // server address and port, for log lines
};

}  // namespace

namespace vc {
// An engine's UDP sessions (loop thread): the live ones, those closed during
// the last pass (freed at the next), the read buffer they share and the
// refusal rate window.
struct UdpSessions {
  std::vector<std::unique_ptr<Session>> live;
  std::vector<std::unique_ptr<Session>> parked;
  std::unique_ptr<uint8_t[]> read_buffer{new uint8_t[kMaxDatagram]};
  uint32_t refusal_window_start = 0;
  uint32_t refusals_sent = 0;
  // While the TUN reader reads a burst, the datagrams of direct sessions
  // gather here and leave together at its end.
  DatagramBatch batch;
  bool gathering = false;
  bool sending = false;
  uint64_t send_refusals = 0;  // gathered datagrams a socket refused
};

std::unique_ptr<UdpSessions, PartDeleter> make_udp_sessions() {
  return std::unique_ptr<UdpSessions, PartDeleter>(new UdpSessions());
}
void PartDeleter::operator()(UdpSessions* sessions) const noexcept { delete sessions; }
}  // namespace vc

namespace {

uint32_t now32() { return static_cast<uint32_t>(sys_now()); }
vc_loop_t* loop(const Session* s) { return s->engine->loop; }
uintptr_t timer_ident(Session* s) { return reinterpret_cast<uintptr_t>(s); }

bool same(const vc_ip_endpoint_t& a, const vc_ip_endpoint_t& b) {
  return a.family == b.family && a.port == b.port && memcmp(a.addr, b.addr, a.family == 4 ? 4 : 16) == 0;
}

Session* find(vc::UdpSessions& sessions, const vc_ip_endpoint_t& client, const vc_ip_endpoint_t& server) {
  for (auto& p : sessions.live)
    if (!p->closed && same(p->client, client) && same(p->server, server)) return p.get();
  return nullptr;
}

void send_gathered(vc_engine_t* e);

void close_session(Session* s) {
  if (s->closed) return;
  // What the session gathered leaves before its socket closes.
  vc::UdpSessions& sessions = *s->engine->udp_sessions;
  if (!sessions.batch.empty() && !sessions.sending) {
    send_gathered(s->engine);
    if (s->closed) return;  // its own datagram was refused: closed there
  }
  vc_loop_t* l = loop(s);
  if (s->fd >= 0 && l != nullptr) {
    vc_loop_unwatch_fd(l, s->fd, VC_FILTER_READ);
    if (s->write_watched) vc_loop_unwatch_fd(l, s->fd, VC_FILTER_WRITE);
  }
  if (s->ticking && l != nullptr) vc_loop_del_timer(l, timer_ident(s));
  if (s->backend != nullptr) {
    s->backend->wake_arg = nullptr;
    s->backend->wake_fn = nullptr;
    s->backend->close(s->backend);  // closes the whole chain, socket included
    s->backend = nullptr;
  } else if (s->fd >= 0) {
    ::close(s->fd);
  }
  s->fd = -1;
  s->watch = vc_io_watch_t{};
  s->closed = true;
}

// Moves the session off the live list onto the list freed at the next pass.
void park_closed(vc::UdpSessions& sessions) {
  for (auto it = sessions.live.begin(); it != sessions.live.end();) {
    if ((*it)->closed) {
      sessions.parked.push_back(std::move(*it));
      it = sessions.live.erase(it);
    } else {
      ++it;
    }
  }
}

// Datagrams from the backend to the client, until the backend has none.
void pump(Session* s, bool close_on_error) {
  if (s->closed || s->backend == nullptr || s->backend->read == nullptr) return;
  vc_engine_t* e = s->engine;
  uint8_t* buffer = e->udp_sessions->read_buffer.get();
  while (!s->closed) {
    ssize_t n = s->backend->read(s->backend, buffer, kMaxDatagram);
    if (n == 0) return;
    if (n < 0) {
      if (close_on_error) {
        vc_logf(1, "[CONN] UDP backend EOF/error %s, closing", s->text);
        close_session(s);
      }
      return;
    }
    s->last_ms = now32();
    // A DNS relay may answer a query that came over TCP: the DNS layer knows.
    bool sent = s->dns_relay ? vc::dns_send_reply(*e->dns, s->server, s->client, buffer, static_cast<size_t>(n),
                                                  vc::dns_datagram_limit(s->server.family))
                             : vc_tun_send_udp(e, &s->server, &s->client, buffer, static_cast<size_t>(n)) == 0;
    if (sent) e->bytes_down.fetch_add(static_cast<uint64_t>(n));
  }
}

// Pushes queued bytes toward the server; the socket is watched for writing
// only while some remain (a proxy connection still connecting, a full send
// buffer). False when the backend failed.
bool flush(Session* s) {
  if (s->closed || s->backend == nullptr || s->backend->flush == nullptr) return true;
  int pending = s->backend->flush(s->backend);
  if (pending < 0) return false;
  vc_loop_t* l = loop(s);
  if (s->fd < 0 || s->ticking || l == nullptr) return true;
  if (pending > 0 && !s->write_watched) {
    vc_loop_watch_fd(l, s->fd, VC_FILTER_WRITE, &s->watch);
    s->write_watched = true;
  } else if (pending == 0 && s->write_watched) {
    vc_loop_unwatch_fd(l, s->fd, VC_FILTER_WRITE);
    s->write_watched = false;
  }
  return true;
}

// Writes waiting datagrams in order until the backend takes no more; false
// when the backend failed.
bool drain_backlog(Session* s) {
  vc_engine_t* e = s->engine;
  while (!s->backlog.empty()) {
    const std::vector<uint8_t>& d = s->backlog.front();
    ssize_t n = s->backend->write(s->backend, d.data(), d.size());
    if (n == 0) return true;
    if (n < 0 && (n != kRefused || !s->carried)) return false;
    if (n > 0) {
      s->carried = true;
      e->bytes_up.fetch_add(d.size());
    }
    s->backlog_bytes -= d.size();
    s->backlog.pop_front();
  }
  return true;
}

void on_event(vc_io_watch_t* w, int32_t, int32_t, int32_t filter) {
  auto* s = static_cast<Session*>(w->ctx);
  if (s == nullptr || s->closed) return;
  if (filter != VC_FILTER_WRITE && s->backend != nullptr && s->backend->tick != nullptr) s->backend->tick(s->backend);
  if (s->closed) return;
  if (!flush(s)) {
    vc_logf(1, "[CONN] UDP backend EOF/error %s, closing", s->text);
    close_session(s);
    return;
  }
  if (s->backend != nullptr && s->backend->poll != nullptr) s->backend->poll(s->backend);
  if (!s->closed && s->backend != nullptr && !s->backlog.empty() && (!drain_backlog(s) || !flush(s))) {
    vc_logf(1, "[CONN] UDP backend EOF/error %s, closing", s->text);
    close_session(s);
    return;
  }
  pump(s, true);
}

void on_wake(void* arg) {
  auto* s = static_cast<Session*>(arg);
  if (s != nullptr) pump(s, false);
}

// Sessions whose backend needs regular turns even without socket events.
bool needs_ticks(const vc_outbound_t* o) {
  if (o == nullptr) return false;
  if (o->transport == VC_TRANSPORT_GRPC || o->transport == VC_TRANSPORT_MKCP || o->transport == VC_TRANSPORT_H2)
    return true;
  if (o->security == VC_SECURITY_TLS || o->security == VC_SECURITY_REALITY) return true;
  // A Mux.Cool sub-stream has no socket of its own to wake it.
  const vc::ProtocolEntry* own = vc::protocol_entry(o->kind);
  if (own != nullptr && own->mux_carrier != nullptr && o->mux != 0) return true;
  return vc::kind_over_udp(o->kind);
}

// Builds the session's chain and registers it; null when there is none.
Session* open_session(vc_engine_t* engine, const vc_ip_endpoint_t& client, const vc_ip_endpoint_t& server,
                      const vc_outbound_t* ob, const vc_target_t& target, bool dns_relay, bool dns_over_tcp = false) {
  int fd = -1;
  vc_stream_t* backend = vc_chain_build(engine, ob, &target, &fd);
  if (backend == nullptr) {
    vc_logf(3, "[UDP] no chain for %s:%d", target.host, target.port);
    return nullptr;
  }
  if (dns_over_tcp) backend = vc::dns_tcp_framing_new(vc::StreamPtr(backend));
  // Bursts of a fast sender fit while the loop is busy elsewhere. Past the
  // system's limit where the process may: asked for plainly, the size is
  // held to net.core.wmem_max, on most systems below the half MiB the dialer
  // gave the socket already.
  if (fd >= 0 && ob->kind == VC_OUT_DIRECT) vc::grow_socket_buffers(fd, 1 << 20, true);
  auto fresh = std::make_unique<Session>();
  Session* s = fresh.get();
  s->engine = engine;
  s->client = client;
  s->server = server;
  s->backend = backend;
  s->fd = fd;
  s->dns_relay = dns_relay;
  s->plain_socket = fd >= 0 && vc_sock_stream_fd(backend) == fd;
  s->last_ms = now32();
  snprintf(s->text, sizeof s->text, "%s:%d", target.host, target.port);
  s->watch.ctx = s;
  s->watch.fd = fd;
  s->watch.handler = on_event;
  backend->wake_arg = s;
  backend->wake_fn = on_wake;
  vc_loop_t* l = loop(s);
  if (fd >= 0 && l != nullptr) vc_loop_watch_fd(l, fd, VC_FILTER_READ, &s->watch);
  if (needs_ticks(ob) && l != nullptr) {
    s->timer_watch.ctx = s;
    s->timer_watch.handler = on_event;
    vc_loop_add_timer(l, timer_ident(s), kTickMs, &s->timer_watch);
    s->ticking = true;
  }
  vc_logf(2, "[UDP] NEW session %s via %s", s->text, vc_outbound_kind_name(ob->kind));
  engine->udp_sessions->live.insert(engine->udp_sessions->live.begin(), std::move(fresh));
  return s;
}

// A datagram of a direct session joins the TUN reader's batch; false when
// it must be written now (no batch open, datagrams of the session still
// waiting, or no room).
bool gather(Session* s, const uint8_t* payload, size_t length) {
  vc::UdpSessions& sessions = *s->engine->udp_sessions;
  if (!sessions.gathering || !s->plain_socket || !s->backlog.empty() || s->refused_send) return false;
  if (!sessions.batch.add(s->fd, s, payload, length, !s->one_by_one)) {
    send_gathered(s->engine);
    if (s->closed || !sessions.batch.add(s->fd, s, payload, length, !s->one_by_one)) return false;
  }
  s->carried = true;
  return true;
}

void forward(Session* s, const uint8_t* payload, size_t length) {
  if (s->backend == nullptr || s->backend->write == nullptr) return;
  s->last_ms = now32();
  if (gather(s, payload, length)) return;
  if (s->closed) return;
  bool ok = drain_backlog(s);
  if (ok && s->backlog.empty()) {
    // One datagram per write.
    ssize_t n = s->backend->write(s->backend, payload, length);
    // A datagram the protocol cannot frame (too large) is lost alone once the
    // session has carried others; a first one that fails ends the session.
    bool refused = n == kRefused && s->carried;
    if (n > 0) {
      s->engine->bytes_up.fetch_add(length);
      s->carried = true;
    }
    if (n > 0 || refused) payload = nullptr;
    ok = n >= 0 || refused;
  }
  if (ok && payload != nullptr && s->backlog_bytes + length <= kBacklogBytes) {
    s->backlog.emplace_back(payload, payload + length);
    s->backlog_bytes += length;
  }
  if (!ok || !flush(s)) {
    vc_logf(1, "[CONN] UDP backend EOF/error %s, closing", s->text);
    close_session(s);
  }
}

// A gathered datagram that did not leave: kept in order when its socket was
// full, as a write that took nothing would be; refused by the socket, it is
// counted, and the session ends once the batch is sent, as after a write
// that failed. A datagram too large for the path is lost alone.
void on_unsent(void* ctx, const vc::DatagramBatch::Unsent& d) {
  auto& sessions = *static_cast<vc::UdpSessions*>(ctx);
  auto* s = static_cast<Session*>(d.owner);
  if (d.error == EAGAIN || d.error == EWOULDBLOCK || d.error == ENOBUFS) {
    if (s->backlog_bytes + d.length <= kBacklogBytes) {
      s->backlog.emplace_back(d.bytes, d.bytes + d.length);
      s->backlog_bytes += d.length;
    }
    return;
  }
  uint64_t n = ++sessions.send_refusals;
  if (n <= 8 || n % 1024 == 0)
    vc_logf(3, "[UDP] %s refused a datagram of %zu bytes: %s (refused=%llu)", s->text, d.length, strerror(d.error),
            static_cast<unsigned long long>(n));
  if (d.error != EMSGSIZE) s->refused_send = true;
}

void on_no_segments(void*, void* owner) {
  auto* s = static_cast<Session*>(owner);
  if (!s->one_by_one) vc_logf(1, "[UDP] %s: the path takes no segmentation offload, datagrams go one by one", s->text);
  s->one_by_one = true;
}

void send_gathered(vc_engine_t* e) {
  vc::UdpSessions& sessions = *e->udp_sessions;
  if (sessions.batch.empty() || sessions.sending) return;
  sessions.sending = true;
  vc::DatagramBatch::Totals t = sessions.batch.send(on_unsent, &sessions, on_no_segments);
  sessions.sending = false;
  if (t.sent_bytes > 0) e->bytes_up.fetch_add(t.sent_bytes);
  if (t.refused == 0) return;
  for (auto& p : sessions.live) {
    Session* s = p.get();
    if (!s->refused_send || s->closed) continue;
    vc_logf(1, "[CONN] UDP backend EOF/error %s, closing", s->text);
    close_session(s);
  }
}

// The session's destination: the name behind a fake address, else the
// address. False for a fake address the pool no longer holds.
bool target_of(vc_engine_t* e, const vc_ip_endpoint_t& dst, vc_target_t& t) {
  memset(&t, 0, sizeof t);
  t.port = dst.port;
  t.datagram = 1;
  uint32_t v4 = 0;
  bool mapped = dst.family == 6 && vc_fakeip_from_ipv6(dst.addr, &v4) != 0;
  if (dst.family == 4) memcpy(&v4, dst.addr, 4);
  if (dst.family == 4 || mapped) {
    uint32_t h = ntohl(v4);
    const char* aaaa = mapped ? " AAAA" : "";
    if (const char* name = vc::fakeip_lookup(vc::fake_ips_of(e), v4)) {
      t.addr_type = VC_ADDR_DOMAIN;
      snprintf(reinterpret_cast<char*>(t.addr), sizeof t.addr, "%s", name);
      snprintf(t.host, sizeof t.host, "%s", name);
      vc_logf(2, "[FAKE-IP] UDP Hit%s %u.%u.%u.%u -> %s", aaaa, h >> 24, (h >> 16) & 255, (h >> 8) & 255, h & 255,
              name);
      return true;
    }
    if ((h & 0xfffe0000u) == 0xc6120000u) {
      vc_logf(2, "[FAKE-IP] UDP miss%s %u.%u.%u.%u — drop stale fake IP", aaaa, h >> 24, (h >> 16) & 255,
              (h >> 8) & 255, h & 255);
      return false;
    }
  }
  if (dst.family == 4) {
    t.addr_type = VC_ADDR_IPV4;
    memcpy(t.addr, dst.addr, 4);
  } else {
    t.addr_type = VC_ADDR_IPV6;
    memcpy(t.addr, dst.addr, 16);
  }
  vc::endpoint_address_text(dst, t.host, sizeof t.host);
  return true;
}

// Tells the client at once that an outbound without a UDP relay refused its
// datagram, so that it fails now instead of waiting out its own timeout. A
// client that keeps sending gets at most kRefusalsPerSecond answers a second.
void refuse(vc_engine_t* e, const vc_udp_datagram_t& d) {
  constexpr uint32_t kRefusalsPerSecond = 100;
  vc::UdpSessions& sessions = *e->udp_sessions;
  uint32_t now = now32();
  if (now - sessions.refusal_window_start >= 1000) {
    sessions.refusal_window_start = now;
    sessions.refusals_sent = 0;
  }
  if (sessions.refusals_sent >= kRefusalsPerSecond) return;
  ++sessions.refusals_sent;
  vc_tun_send_udp_refusal(e, &d.src, &d.dst, d.payload, d.length);
}

}  // namespace

extern "C" int vc_outbound_relays_udp(const vc_config_t* cfg, const vc_outbound_t* o) {
  // A relay is judged by its last hop, repeatedly; a loop or a missing name counts as able.
  for (int depth = 0; o != nullptr && o->kind == VC_OUT_RELAY && depth < 8; ++depth) {
    if (o->relay_hops.empty() || cfg == nullptr) return 1;
    const vc_outbound_t* last = vc_config_find_outbound(cfg, o->relay_hops.back().c_str());
    if (last == nullptr || last == o) return 1;
    o = last;
  }
  if (o == nullptr) return 1;
  return vc::kind_relays_datagrams(o->kind) ? 1 : 0;
}

namespace vc {

bool is_quic_initial(const uint8_t* p, size_t length) {
  return length >= 1200 && p[0] >= 0xC0 && (p[1] | p[2] | p[3] | p[4]) != 0;
}

void udp_session_input(vc_engine_t* e, const vc_udp_datagram_t& d) {
  if (d.length == 0 || e == nullptr) return;
  if (Session* s = find(*e->udp_sessions, d.src, d.dst)) {
    forward(s, d.payload, d.length);
    return;
  }
  // Logged for a session's first datagram only: a line per datagram would
  // cost more than relaying it.
  char client_text[64] = "";
  vc::endpoint_address_text(d.src, client_text, sizeof client_text);
  vc_logf(1, "[UDP] %zu bytes from %s:%d to port %d", d.length, client_text, d.src.port, d.dst.port);
  vc_target_t t{};
  if (!target_of(e, d.dst, t)) return;
  vc_router_t* router = e->router.load();
  const vc_config_t* cfg = e->config.load();
  char dst_text[64] = "";
  vc::endpoint_address_text(d.dst, dst_text, sizeof dst_text);
  const char* domain = t.addr_type == VC_ADDR_DOMAIN ? reinterpret_cast<const char*>(t.addr) : nullptr;
  vc_route_ctx_t ctx{2, client_text, d.src.port, d.dst.port};
  const char* route = router != nullptr ? vc_router_match(router, domain, domain != nullptr ? nullptr : dst_text,
                                                          t.port, &ctx)
                                        : nullptr;
  if (route == nullptr) route = "proxy";
  if (strcmp(route, "reject") == 0) {
    vc_logf(2, "[CONN] REJECT UDP %s:%d by rule", t.host, t.port);
    return;
  }
  const vc_outbound_t* ob = vc_direct_outbound();
  if (strcmp(route, "direct") != 0 && cfg != nullptr) {
    const char* where = domain != nullptr ? domain : dst_text;
    ob = vc_config_pick_outbound(cfg, route, where, client_text);
    if (ob == nullptr) ob = vc_config_pick_outbound(cfg, "proxy", where, client_text);
    if (ob == nullptr) ob = vc_direct_outbound();
  }
  bool direct = ob->kind == VC_OUT_DIRECT;
  int32_t block = cfg != nullptr ? cfg->block_quic : VC_BLOCK_QUIC_NONE;
  if ((block == VC_BLOCK_QUIC_ALL || (block == VC_BLOCK_QUIC_ALL_PROXY && !direct)) &&
      is_quic_initial(d.payload, d.length)) {
    vc_logf(2, "[CONN] REJECT UDP %s:%d QUIC (block-quic)", t.host, t.port);
    return;
  }
  if (!direct && vc_outbound_relays_udp(cfg, ob) == 0) {
    if (cfg == nullptr || cfg->udp_unsupported_direct == 0) {
      vc_logf(2, "[CONN] REJECT UDP %s:%d (outbound has no UDP relay)", t.host, t.port);
      refuse(e, d);
      return;
    }
    vc_logf(2, "[CONN] UDP %s:%d DIRECT (outbound has no UDP relay)", t.host, t.port);
    ob = vc_direct_outbound();
  }
  if (Session* s = open_session(e, d.src, d.dst, ob, t, false)) forward(s, d.payload, d.length);
}

bool udp_relay(vc_engine_t* e, const vc_ip_endpoint_t& client, const vc_ip_endpoint_t& reply_from,
               const vc_outbound_t* outbound, bool over_tcp, const vc_target_t& target, const uint8_t* payload,
               size_t length) {
  if (e == nullptr) return false;
  Session* s = find(*e->udp_sessions, client, reply_from);
  if (s == nullptr) {
    if (outbound == nullptr) return false;
    vc_target_t t = target;
    t.datagram = over_tcp ? 0 : 1;
    s = open_session(e, client, reply_from, outbound, t, true, over_tcp);
    if (s == nullptr) return false;
  }
  forward(s, payload, length);
  return true;
}

size_t udp_session_count(vc_engine_t* engine) {
  size_t n = 0;
  if (engine == nullptr) return 0;
  for (auto& s : engine->udp_sessions->live) n += s->closed ? 0 : 1;
  return n;
}

}  // namespace vc

extern "C" {

void vc_udp_gather_begin(vc_engine_t* engine) {
  if (engine != nullptr) engine->udp_sessions->gathering = true;
}

void vc_udp_gather_end(vc_engine_t* engine) {
  if (engine == nullptr) return;
  engine->udp_sessions->gathering = false;
  send_gathered(engine);
}

// Records closed during the last pass are freed now; those closed since wait
// for the next one, so handlers later in a pass can still test their flag.
void vc_udp_free_parked(vc_engine_t* engine) {
  engine->udp_sessions->parked.clear();
  park_closed(*engine->udp_sessions);
}

void vc_udp_reap_idle(vc_engine_t* engine) {
  uint32_t now = now32();
  for (auto& p : engine->udp_sessions->live) {
    Session* s = p.get();
    uint32_t limit = s->dns_relay ? kDnsRelayIdleMs : kIdleMs;
    if (!s->closed && now - s->last_ms > limit) {
      vc_logf(1, "[CONN] UDP idle-timeout %s, reaping%s", s->text, s->dns_relay ? " (dns-relay)" : "");
      close_session(s);
    }
  }
}

size_t vc_udp_shed_idle(vc_engine_t* engine, uint32_t idle_ms) {
  uint32_t now = now32();
  size_t closed = 0, spared = 0;
  for (auto& p : engine->udp_sessions->live) {
    Session* s = p.get();
    if (s->closed || now - s->last_ms <= idle_ms) continue;
    if (s->dns_relay) {
      ++spared;
      continue;
    }
    close_session(s);
    ++closed;
  }
  if (spared > 0) vc_logf(2, "[MEM] shed spared %zu idle dns-relay session(s) — closing them makes the system resolve on the physical link", spared);
  return closed;
}

void vc_count_sessions(vc_engine_t* engine, size_t* flows, size_t* udp) {
  if (flows != nullptr) *flows = vc_flow_count(engine);
  if (udp != nullptr) *udp = vc::udp_session_count(engine);
}

void vc_lwip_teardown(vc_engine_t* engine) {
  vc::UdpSessions& sessions = *engine->udp_sessions;
  size_t n = 0, dns = 0;
  for (auto& s : sessions.live) {
    if (s->closed) continue;
    if (s->dns_relay) ++dns;
    else ++n;
    close_session(s.get());
  }
  sessions.live.clear();
  sessions.parked.clear();
  if (n + dns > 0)
    vc_logf(2, "[ENGINE] vc_lwip_teardown: drained %d dns sockets, %d udp sessions", static_cast<int>(dns),
            static_cast<int>(n));
}

}  // extern "C"
