#include "transport/quic/quic_transport.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

#include "common/log.h"
#include "common/socket_buffers.h"

namespace vc::quic {

namespace {
constexpr int kBatch = 32;
constexpr int kMaxBatchesPerDrive = 16;
constexpr size_t kSlot = PacketObfs::kMaxDatagram;
}  // namespace

QuicTransport* QuicTransport::create(StreamPtr udp, int fd, const TransportOptions& options) {
  if (udp == nullptr || fd < 0) return nullptr;
  auto t = std::unique_ptr<QuicTransport>(new QuicTransport(std::move(udp), fd, options));
  vc_logf(2, "[QUIC] init: fd=%d", fd);
  // A window's worth of packets may arrive between two reads of a busy loop:
  // the default socket buffer would drop most of them (the privileged helper
  // may go past the system's limit).
  grow_socket_buffers(fd, 4 << 20, false);
  sockaddr_storage local{}, peer{};
  socklen_t local_len = sizeof local, peer_len = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) {
    std::memset(&local, 0, sizeof local);
    local_len = sizeof(sockaddr_in);
  }
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 || peer_len == 0) {
    vc_logf(4, "[QUIC] FAILED: fd=%d addrs or SSL init failed", fd);
    return nullptr;
  }
  if (peer.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&peer);
    inet_ntop(AF_INET, &a->sin_addr, t->peer_text_, sizeof t->peer_text_);
    t->peer_port_ = ntohs(a->sin_port);
  } else if (peer.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&peer);
    inet_ntop(AF_INET6, &a->sin6_addr, t->peer_text_, sizeof t->peer_text_);
    t->peer_port_ = ntohs(a->sin6_port);
  }
  std::string why;
  t->conn_ = QuicConnection::create(options.tls, options.profile, reinterpret_cast<sockaddr*>(&local), local_len,
                                    reinterpret_cast<sockaddr*>(&peer), peer_len, &t->forward_, &why);
  if (t->conn_ == nullptr) {
    vc_logf(4, "[QUIC-SSL] %s", why.c_str());
    vc_logf(4, "[QUIC] FAILED: fd=%d addrs or SSL init failed", fd);
    return nullptr;
  }
  if (options.tls.allow_insecure) vc_log(2, "[QUIC-SSL] cert verification DISABLED (insecure)");
  if (t->obfs_.kind() == ObfsKind::kSalamander)
    vc_logf(2, "[QUIC] Hysteria2 Salamander obfs enabled (key_len=%zu)", t->obfs_.key_length());
  else if (t->obfs_.kind() == ObfsKind::kXPlus)
    vc_logf(2, "[QUIC] Hysteria XPlus obfs enabled (key_len=%zu)", t->obfs_.key_length());
  return t.release();
}

QuicTransport::QuicTransport(StreamPtr udp, int fd, const TransportOptions& options)
    : udp_(std::move(udp)), fd_(fd), options_(options), obfs_(options.obfs, options.obfs_key) {
  forward_.self = this;
  bind_optional();
}

QuicTransport::~QuicTransport() {
  if (conn_ != nullptr) conn_->close(vc_clock_now_ns(), [this](const uint8_t* p, size_t n) { send_packet(p, n); });
  if (close_hook_) close_hook_(fd_);
  conn_.reset();
  udp_.reset();
}

void QuicTransport::Forward::on_handshake_done() {
  if (!self->connected_logged_) {
    self->connected_logged_ = true;
    vc_logf(2, "[QUIC] connected (ALPN %s)", self->conn_->tls().selected_alpn().c_str());
    uint64_t idle = self->conn_->peer_idle_timeout_ms();
    if (idle != 0 && self->conn_->keep_alive_ms() != self->options_.profile.keep_alive_ms)
      vc_logf(2, "[QUIC] peer max_idle_timeout=%llums — keepalive %llums -> %llums",
              static_cast<unsigned long long>(idle),
              static_cast<unsigned long long>(self->options_.profile.keep_alive_ms),
              static_cast<unsigned long long>(self->conn_->keep_alive_ms()));
  }
  if (target != nullptr) target->on_handshake_done();
}

void QuicTransport::send_packet(const uint8_t* packet, size_t length) {
  if (broken_) return;
  uint8_t wrapped[kSlot];
  const uint8_t* out = packet;
  size_t n = length;
  if (obfs_.active()) {
    n = obfs_.wrap(packet, length, wrapped);
    if (n == 0) {
      vc_log(4, obfs_.kind() == ObfsKind::kSalamander ? "[QUIC] salamander: datagram too large to obfuscate"
                                                      : "[QUIC] obfs: datagram too large to obfuscate");
      return;
    }
    out = wrapped;
  }
  for (;;) {
    ssize_t sent = ::send(fd_, out, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) return;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) return;  // QUIC resends
    if (errno == ECONNREFUSED) return;  // an ICMP error from an earlier packet; the handshake deadline decides
    vc_logf(4, "[QUIC] send_udp failed: %s (errno=%d)", strerror(errno), errno);
    broken_ = true;
    return;
  }
}

void QuicTransport::receive(uint64_t now) {
  // One set of buffers for the transports of a thread, made with its first
  // receive (in static thread storage every thread of the process would
  // carry its 64 KiB).
  static thread_local std::unique_ptr<uint8_t[][kSlot]> buffers;
  if (buffers == nullptr) buffers = std::make_unique<uint8_t[][kSlot]>(kBatch);
  mmsghdr msgs[kBatch];
  iovec iov[kBatch];
  for (int batch = 0; batch < kMaxBatchesPerDrive; ++batch) {
    for (int i = 0; i < kBatch; ++i) {
      iov[i] = {buffers[i], kSlot};
      std::memset(&msgs[i], 0, sizeof msgs[i]);
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    int got = ::recvmmsg(fd_, msgs, kBatch, MSG_DONTWAIT, nullptr);
    if (got < 0) {
      if (errno == EINTR) continue;
      return;  // EAGAIN, or an ICMP error: nothing more now
    }
    for (int i = 0; i < got; ++i) {
      size_t n = msgs[i].msg_len;
      if (n == 0) continue;
      uint8_t* p = buffers[i];
      if (obfs_.active()) {
        n = obfs_.unwrap(p, n);
        if (n == 0) continue;  // too short: dropped silently
        p += obfs_.overhead();
      }
      if (!conn_->on_packet(p, n, now)) {
        if (!read_error_logged_) {
          read_error_logged_ = true;
          vc_logf(4, "[QUIC] ngtcp2_conn_read_pkt error (%s) — dropping session", conn_->error_text().c_str());
        }
        return;
      }
    }
    if (got < kBatch) return;
  }
}

void QuicTransport::check_deadline(uint64_t now) {
  if (handshake_failed_) return;
  if (conn_->failed() && !conn_->handshake_completed()) {
    handshake_failed_ = true;
    vc_logf(4, "[QUIC] handshake FAILED (%s)", conn_->error_text().c_str());
    return;
  }
  if (!conn_->handshake_completed() && now >= deadline_ns_) {
    handshake_failed_ = true;
    vc_log(3, "[QUIC] timeout/retry");
    vc_log(4, "[QUIC] handshake FAILED (no answer within the handshake deadline)");
  }
}

void QuicTransport::drive() {
  uint64_t now = vc_clock_now_ns();
  auto out = [this](const uint8_t* p, size_t n) { send_packet(p, n); };
  if (deadline_ns_ == 0) {
    deadline_ns_ = now + options_.handshake_timeout_ms * 1000000ull;
    vc_logf(2, "[QUIC] handshake → %s:%d", peer_text_, peer_port_);
  }
  if (handshake_failed_ || broken_) return;
  hurry_ = false;
  receive(now);
  now = vc_clock_now_ns();
  if (!conn_->failed() && conn_->expiry() <= now) conn_->on_timer(now, out);
  if (!conn_->failed()) conn_->flush(now, out);
  check_deadline(now);
}

void QuicTransport::send_pending() {
  if (handshake_failed_ || broken_ || conn_->failed() || deadline_ns_ == 0) return;
  conn_->flush(vc_clock_now_ns(), [this](const uint8_t* p, size_t n) { send_packet(p, n); });
}

void QuicTransport::entry_poll() {
  if (driver_) driver_();
  else drive();
}

void QuicTransport::poll() { entry_poll(); }

int QuicTransport::handshake_state() const {
  if (handshake_failed_ || broken_ || conn_->failed()) return -1;
  return conn_->handshake_completed() ? 1 : 0;
}

int QuicTransport::next_timeout_ms() const {
  if (handshake_failed_ || broken_ || conn_->failed()) return -1;
  if (hurry_) return 0;
  uint64_t now = vc_clock_now_ns();
  uint64_t expiry = conn_->expiry();
  if (!conn_->handshake_completed() && deadline_ns_ != 0 && deadline_ns_ < expiry) expiry = deadline_ns_;
  if (expiry == UINT64_MAX) return -1;
  if (expiry <= now) return 0;
  uint64_t ms = (expiry - now + 999999) / 1000000;
  return ms > 60000 ? 60000 : static_cast<int>(ms);
}

}  // namespace vc::quic

using vc::quic::QuicTransport;

extern "C" int vc_quic_transport_poll(vc_stream_t* transport, int) {
  if (!QuicTransport::is(transport)) return -1;
  QuicTransport::from(transport)->entry_poll();
  return 0;
}

extern "C" int vc_quic_transport_handshake_step(vc_stream_t* transport) {
  if (!QuicTransport::is(transport)) return -1;
  return QuicTransport::from(transport)->handshake_state();
}

extern "C" int vc_quic_transport_next_timeout_ms(vc_stream_t* transport) {
  if (!QuicTransport::is(transport)) return -1;
  return QuicTransport::from(transport)->next_timeout_ms();
}

extern "C" int vc_quic_transport_hurried(vc_stream_t* transport) {
  return QuicTransport::is(transport) && QuicTransport::from(transport)->hurried() ? 1 : 0;
}
