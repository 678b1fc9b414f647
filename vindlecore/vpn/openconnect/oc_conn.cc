#include "vpn/openconnect/oc_conn.h"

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
  tcp_.close();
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
  if (!tunnel_->dns().address_of(target_, &addr)) {
    state_ = State::kResolving;
    lookup_ = std::make_unique<DnsLookup>(*tunnel_, target_text(target_), tunnel_->dns_servers().c_str());
    poll_lookup();
    return;
  }
  connect(addr);
}

void OcConn::poll_lookup() {
  if (state_ != State::kResolving || !lookup_ || tunnel_ == nullptr) return;
  InnerAddr addr;
  DnsLookup::Status s = DnsLookup::settle(lookup_, &addr);
  if (s == DnsLookup::Status::kPending) return;
  event_ = true;
  if (s == DnsLookup::Status::kFailed) {
    vc_logf(4, "[OC-NS] resolve failed for %s", target_text(target_));
    fail();
  } else {
    connect(addr);
  }
}

void OcConn::connect(const InnerAddr& addr) {
  if (!tcp_.open(tunnel_->netif(), addr, target_.port, tunnel_->mss(), "[OC-NS]", &event_)) {
    fail();
    return;
  }
  state_ = State::kConnecting;
}

void OcConn::fail() {
  state_ = State::kFailed;
  lookup_.reset();
  event_ = true;
  tcp_.close();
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
  wake_owner(record_);
}

ssize_t OcConn::read(uint8_t* buffer, size_t capacity) {
  StackTurn turn;  // a flow's call from outside the VPN code
  if (tunnel_ == nullptr || failed()) return tcp_.read_left(buffer, capacity);
  tunnel_->pump();
  advance();
  return tcp_.read(buffer, capacity, failed());
}

ssize_t OcConn::write(const uint8_t* bytes, size_t length) {
  StackTurn turn;  // a flow's call from outside the VPN code
  if (tunnel_ == nullptr || failed()) return VC_IO_FAILED;
  if (length == 0) return 0;
  tunnel_->pump();
  advance();
  if (failed()) return VC_IO_FAILED;
  // Before the connection is established the flow keeps its bytes.
  return tcp_.write(bytes, length);
}

void OcConn::shutdown_write() {
  StackTurn turn;  // a flow's call from outside the VPN code
  tcp_.shutdown_write();
}

}  // namespace vc::vpn
