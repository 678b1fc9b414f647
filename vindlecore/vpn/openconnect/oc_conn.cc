#include "vpn/openconnect/oc_conn.h"

#include <arpa/inet.h>
#include <string.h>

#include "common/log.h"
#include "vpn/openconnect/oc_tunnel.h"

namespace vc::vpn {

OcConn::OcConn(OcTunnel& tunnel, const vc_target_t& target) : tunnel_(&tunnel), target_(target) { bind_optional(); }

OcConn* OcConn::open(OcTunnel& tunnel, const vc_target_t& target) {
  if (target.datagram != 0 || (target.addr_type != VC_ADDR_IPV4 && target.addr_type != VC_ADDR_IPV6 &&
                                target.addr_type != VC_ADDR_DOMAIN)) {
    vc_logf(4, "[OC-NS] resolve failed for %s", target_text(target));
    return nullptr;
  }
  auto* c = new OcConn(tunnel, target);
  tunnel.attach(c);
  c->advance();
  if (c->state_ == State::kFailed) {
    delete c;
    return nullptr;
  }
  return c;
}

OcConn::~OcConn() {
  StackTurn turn;  // a flow's call from outside the VPN code
  lookup_.reset();
  // An orderly close: what was written still leaves, then FIN.
  if (tcp_ != nullptr) conn_close(tcp_);
  if (tunnel_ != nullptr) tunnel_->detach(this);
}

void OcConn::advance() {
  if (tunnel_ == nullptr) return;
  if (state_ == State::kResolving) {
    poll_lookup();
    return;
  }
  if (state_ != State::kWaitTunnel) return;
  if (tunnel_->dead()) {
    fail();
    return;
  }
  if (!tunnel_->up()) return;
  InnerAddr addr;
  if (target_.addr_type == VC_ADDR_DOMAIN) {
    const char* name = target_text(target_);
    if (!tunnel_->dns().cached(name, &addr)) {
      state_ = State::kResolving;
      lookup_ = std::make_unique<DnsLookup>(*tunnel_, name, tunnel_->dns_servers().c_str());
      poll_lookup();
      return;
    }
  } else {
    addr.v6 = target_.addr_type == VC_ADDR_IPV6;
    memcpy(addr.bytes, target_.addr, addr.v6 ? 16 : 4);
  }
  connect(addr);
}

void OcConn::poll_lookup() {
  if (state_ != State::kResolving || !lookup_ || tunnel_ == nullptr) return;
  DnsLookup::Status s = lookup_->poll();
  if (s == DnsLookup::Status::kPending) return;
  event_ = true;
  if (s == DnsLookup::Status::kFailed) {
    lookup_.reset();
    vc_logf(4, "[OC-NS] resolve failed for %s", target_text(target_));
    fail();
  } else {
    InnerAddr addr = lookup_->result();
    lookup_.reset();
    connect(addr);
  }
}

void OcConn::connect(const InnerAddr& addr) {
  TcpEvents ev;
  ev.on_connected = &OcConn::on_connected;
  ev.on_readable = &OcConn::on_event;
  ev.on_writable = &OcConn::on_event;
  ev.on_error = &OcConn::on_error;
  tcp_ = conn_open(tunnel_->netif(), addr.bytes, addr.v6, target_.port, tunnel_->mss(), ev, this);
  if (tcp_ == nullptr) {
    fail();
    return;
  }
  state_ = State::kConnecting;
  if (process_log_enabled(1)) {
    char text[48];
    inet_ntop(addr.v6 ? AF_INET6 : AF_INET, addr.bytes, text, sizeof text);
    vc_logf(1, "[OC-NS] conn → %s:%u via tunnel", text, target_.port);
  }
}

void OcConn::fail() {
  state_ = State::kFailed;
  lookup_.reset();
  event_ = true;
  if (tcp_ != nullptr) {
    conn_close(tcp_);
    tcp_ = nullptr;
  }
}

void OcConn::on_connected(void* ctx) {
  auto* c = static_cast<OcConn*>(ctx);
  c->state_ = State::kOpen;
  c->event_ = true;
  if (c->shutdown_pending_) c->shutdown_write();
}

void OcConn::on_event(void* ctx) { static_cast<OcConn*>(ctx)->event_ = true; }

void OcConn::on_error(void* ctx) {
  auto* c = static_cast<OcConn*>(ctx);
  // The stack freed the PCB; release the handle without touching it.
  if (c->tcp_ != nullptr) conn_close(c->tcp_);
  c->tcp_ = nullptr;
  c->state_ = State::kFailed;
  c->event_ = true;
}

void OcConn::tunnel_gone() {
  // Received bytes are dropped with the connection: the tunnel that
  // carried it is gone, so its stream ends in a reset.
  fail();
  if (tunnel_ != nullptr) tunnel_->detach(this);
  tunnel_ = nullptr;
}

void OcConn::tunnel_changed() {
  advance();
  event_ = true;
  wake_if_ready();
}

void OcConn::wake_if_ready() {
  if (!event_) return;
  event_ = false;
  if (record_.wake_fn != nullptr) record_.wake_fn(record_.wake_arg);
}

ssize_t OcConn::read(uint8_t* buffer, size_t capacity) {
  StackTurn turn;  // a flow's call from outside the VPN code
  if (tunnel_ == nullptr || state_ == State::kFailed) {
    if (tcp_ != nullptr && conn_has_data(tcp_)) return static_cast<ssize_t>(conn_read(tcp_, buffer, capacity));
    return VC_IO_FAILED;
  }
  tunnel_->pump();
  advance();
  if (tcp_ == nullptr) return state_ == State::kFailed ? VC_IO_FAILED : 0;
  size_t n = conn_read(tcp_, buffer, capacity);
  if (n > 0) return static_cast<ssize_t>(n);
  if (state_ == State::kFailed || conn_peer_closed(tcp_)) return VC_IO_FAILED;
  return 0;
}

ssize_t OcConn::write(const uint8_t* bytes, size_t length) {
  StackTurn turn;  // a flow's call from outside the VPN code
  if (tunnel_ == nullptr || state_ == State::kFailed) return VC_IO_FAILED;
  if (length == 0) return 0;
  tunnel_->pump();
  advance();
  if (state_ == State::kFailed) return VC_IO_FAILED;
  // Before the connection is established the flow keeps its bytes.
  if (state_ != State::kOpen || tcp_ == nullptr) return 0;
  return conn_write(tcp_, bytes, length);
}

void OcConn::shutdown_write() {
  StackTurn turn;  // a flow's call from outside the VPN code
  if (state_ != State::kOpen || tcp_ == nullptr) {
    shutdown_pending_ = true;
    return;
  }
  shutdown_pending_ = false;
  conn_shutdown_write(tcp_);
}

}  // namespace vc::vpn
