#include "flow/udp_session.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "engine/engine_state.h"
#include "engine/pending_parts.h"
#include "flow/flow.h"
#include "stream/dialer.h"
#include "tun/tun_io.h"

namespace {

constexpr uint32_t kIdleMs = 60000;
constexpr size_t kMaxDatagram = 65535;

struct Session {
  vc_ip_endpoint_t client{};
  vc_ip_endpoint_t reply_from{};
  int fd = -1;
  uint32_t last_ms = 0;
  bool closed = false;
  vc_io_watch_t watch{};
  char text[80]{};
};

std::vector<std::unique_ptr<Session>> g_sessions;
std::vector<std::unique_ptr<Session>> g_parked;

uint32_t now32() { return static_cast<uint32_t>(sys_now()); }
vc_loop_t* loop() {
  vc_engine_t* e = vc::current_engine();
  return e != nullptr ? e->loop : nullptr;
}

bool same(const vc_ip_endpoint_t& a, const vc_ip_endpoint_t& b) {
  return a.family == b.family && a.port == b.port && memcmp(a.addr, b.addr, a.family == 4 ? 4 : 16) == 0;
}

void close_session(Session* s) {
  if (s->closed) return;
  s->closed = true;
  if (s->fd >= 0) {
    vc_loop_unwatch_fd(loop(), s->fd, VC_FILTER_READ);
    ::close(s->fd);
    s->fd = -1;
  }
}

void on_readable(vc_io_watch_t* w, int32_t, int32_t, int32_t) {
  auto* s = static_cast<Session*>(w->ctx);
  if (s->closed) return;
  static std::unique_ptr<uint8_t[]> buffer(new uint8_t[kMaxDatagram]);
  vc_engine_t* e = vc::current_engine();
  for (int i = 0; i < 64; ++i) {
    ssize_t n = ::recv(s->fd, buffer.get(), kMaxDatagram, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        vc_logf(3, "[UDP] recv error on %s errno=%d", s->text, errno);
        close_session(s);
      }
      return;
    }
    if (static_cast<size_t>(n) > kMaxDatagram) continue;  // cannot happen for UDP; never pass a cut datagram on
    s->last_ms = now32();
    if (vc_tun_send_udp(&s->reply_from, &s->client, buffer.get(), static_cast<size_t>(n)) == 0 && e != nullptr)
      e->bytes_down.fetch_add(static_cast<uint64_t>(n));
  }
}

}  // namespace

namespace vc {

bool udp_relay(const vc_ip_endpoint_t& client, const vc_ip_endpoint_t& reply_from, const vc_target_t& target,
               const uint8_t* payload, size_t length) {
  Session* s = nullptr;
  for (auto& p : g_sessions)
    if (!p->closed && same(p->client, client) && same(p->reply_from, reply_from)) s = p.get();
  if (s == nullptr) {
    vc_target_t t = target;
    t.datagram = 1;
    int fd = vc_dial_direct(&t, 0);
    if (fd < 0) {
      vc_logf(3, "[UDP] no socket for %s:%d", t.host, t.port);
      return false;
    }
    int size = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    auto fresh = std::make_unique<Session>();
    fresh->client = client;
    fresh->reply_from = reply_from;
    fresh->fd = fd;
    snprintf(fresh->text, sizeof fresh->text, "%s:%d", t.host, t.port);
    fresh->watch.ctx = fresh.get();
    fresh->watch.fd = fd;
    fresh->watch.handler = on_readable;
    vc_loop_watch_fd(loop(), fd, VC_FILTER_READ, &fresh->watch);
    vc_logf(2, "[UDP] NEW session %s", fresh->text);
    s = fresh.get();
    g_sessions.push_back(std::move(fresh));
  }
  s->last_ms = now32();
  ssize_t n = ::send(s->fd, payload, length, MSG_DONTWAIT);
  if (n < 0) {
    vc_logf(3, "[UDP] send error on %s errno=%d (%zu bytes)", s->text, errno, length);
    return true;
  }
  if (vc_engine_t* e = vc::current_engine()) e->bytes_up.fetch_add(length);
  return true;
}

size_t udp_session_count() { return g_sessions.size(); }

}  // namespace vc

extern "C" {

void vc_udp_free_parked(void) { g_parked.clear(); }

void vc_udp_reap_idle(void) {
  uint32_t now = now32();
  for (auto it = g_sessions.begin(); it != g_sessions.end();) {
    Session* s = it->get();
    if (!s->closed && now - s->last_ms > kIdleMs) close_session(s);
    if (s->closed) {
      g_parked.push_back(std::move(*it));
      it = g_sessions.erase(it);
    } else {
      ++it;
    }
  }
}

size_t vc_udp_shed_idle(uint32_t idle_ms) {
  uint32_t now = now32();
  size_t n = 0;
  for (auto& s : g_sessions)
    if (!s->closed && now - s->last_ms >= idle_ms) close_session(s.get()), ++n;
  vc_udp_reap_idle();
  return n;
}

void vc_count_sessions(size_t* flows, size_t* udp) {
  if (flows != nullptr) *flows = vc_flow_count();
  if (udp != nullptr) *udp = g_sessions.size();
}

void vc_lwip_teardown(void) {
  size_t n = 0;
  for (auto& s : g_sessions)
    if (!s->closed) close_session(s.get()), ++n;
  g_sessions.clear();
  g_parked.clear();
  if (n > 0) vc_logf(2, "[ENGINE] vc_lwip_teardown: drained %d dns sockets, %d udp sessions", 0, static_cast<int>(n));
}

}  // extern "C"
