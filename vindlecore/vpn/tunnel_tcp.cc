#include "vpn/tunnel_tcp.h"

#include <arpa/inet.h>

#include "common/log.h"
#include "stream/stream.h"

namespace vc::vpn {

bool TunnelTcp::open(StackNetif* netif, const InnerAddr& addr, uint16_t port, uint16_t mss, const char* tag,
                     bool* event) {
  close();
  event_ = event;
  TcpEvents ev;
  ev.on_connected = &TunnelTcp::on_connected;
  ev.on_readable = &TunnelTcp::on_event;
  ev.on_writable = &TunnelTcp::on_event;
  ev.on_error = &TunnelTcp::on_error;
  tcp_ = conn_open(netif, addr.bytes, addr.v6, port, mss, ev, this);
  if (tcp_ == nullptr) return false;
  if (thread_log_enabled(1)) {
    char text[48];
    inet_ntop(addr.v6 ? AF_INET6 : AF_INET, addr.bytes, text, sizeof text);
    vc_logf(1, "%s conn → %s:%u via tunnel", tag, text, port);
  }
  return true;
}

void TunnelTcp::close() {
  if (tcp_ != nullptr) conn_close(tcp_);
  tcp_ = nullptr;
  connected_ = false;
}

void TunnelTcp::on_connected(void* ctx) {
  auto* t = static_cast<TunnelTcp*>(ctx);
  t->connected_ = true;
  if (t->event_ != nullptr) *t->event_ = true;
  if (t->shutdown_pending_) t->shutdown_write();
}

void TunnelTcp::on_event(void* ctx) {
  auto* t = static_cast<TunnelTcp*>(ctx);
  if (t->event_ != nullptr) *t->event_ = true;
}

void TunnelTcp::on_error(void* ctx) {
  auto* t = static_cast<TunnelTcp*>(ctx);
  // The stack freed the PCB; release the handle without touching it.
  t->close();
  t->errored_ = true;
  if (t->event_ != nullptr) *t->event_ = true;
}

ssize_t TunnelTcp::read_left(uint8_t* buffer, size_t capacity) {
  if (tcp_ != nullptr && conn_has_data(tcp_)) return static_cast<ssize_t>(conn_read(tcp_, buffer, capacity));
  return VC_IO_FAILED;
}

ssize_t TunnelTcp::read(uint8_t* buffer, size_t capacity, bool failed) {
  if (tcp_ == nullptr) return failed || errored_ ? VC_IO_FAILED : 0;
  size_t n = conn_read(tcp_, buffer, capacity);
  if (n > 0) return static_cast<ssize_t>(n);
  if (failed || errored_ || conn_peer_closed(tcp_)) return VC_IO_FAILED;
  return 0;
}

ssize_t TunnelTcp::write(const uint8_t* bytes, size_t length) {
  if (!connected()) return 0;
  return conn_write(tcp_, bytes, length);
}

void TunnelTcp::shutdown_write() {
  if (!connected()) {
    shutdown_pending_ = true;
    return;
  }
  shutdown_pending_ = false;
  conn_shutdown_write(tcp_);
}

bool TunnelTcp::stats(uint32_t* cwnd_segments, uint32_t* retransmits) const {
  if (!connected()) return false;
  conn_stats(tcp_, cwnd_segments, retransmits);
  return *cwnd_segments > 0;
}

}  // namespace vc::vpn
