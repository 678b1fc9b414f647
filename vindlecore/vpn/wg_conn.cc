#include "vpn/wg_conn.h"

#include <string.h>

#include "common/log.h"
#include "vpn/wg_device.h"

namespace vc::vpn {

namespace {
constexpr size_t kMaxQueuedDatagrams = 64;
constexpr size_t kMaxDatagram = 1472;  // one unfragmented datagram at the largest tunnel MTU
}  // namespace

WgConn::WgConn(WgDevice& device, const vc_target_t& target)
    : device_(&device), target_(target), datagram_(target.datagram != 0), datagrams_(kMaxQueuedDatagrams) {
  bind_optional();
}

WgConn* WgConn::open(WgDevice& device, const vc_target_t& target) {
  auto* c = new WgConn(device, target);
  device.attach(c);
  InnerAddr addr;
  if (device.dns().address_of(target, &addr)) {
    if (!c->connect(addr)) {
      delete c;
      return nullptr;
    }
  } else if (target.addr_type == VC_ADDR_DOMAIN) {
    const char* name = target_text(target);
    c->lookup_ = std::make_unique<DnsLookup>(device, name, device.outbound().wg_dns.c_str());
    c->advance();
    if (c->state_ == State::kFailed) {
      vc_logf(4, "[WG-NS] resolve failed for %s", name);
      delete c;
      return nullptr;
    }
  } else {
    delete c;
    return nullptr;
  }
  return c;
}

WgConn::~WgConn() {
  StackTurn turn;  // a flow's call from outside the VPN code
  lookup_.reset();
  tcp_.close();
  dgram_close(udp_);
  if (device_ != nullptr) device_->detach(this);
}

bool WgConn::connect(const InnerAddr& addr) {
  if (!device_->allowed_ips().allows(addr)) {
    // The peer would never carry it: fail now rather than time out.
    vc_logf(3, "[WG-NS] %s:%u is outside the peer's AllowedIPs", target_text(target_),
            static_cast<unsigned>(target_.port));
    state_ = State::kFailed;
    return false;
  }
  if (datagram_) {
    // IPv4 associations only: the in-tunnel UDP socket is an IPv4 one.
    if (addr.v6) {
      state_ = State::kFailed;
      return false;
    }
    udp_ = dgram_open(device_->netif(), &WgConn::on_datagram, this);
    if (udp_ == nullptr) {
      state_ = State::kFailed;
      return false;
    }
    memcpy(peer_v4_, addr.bytes, 4);
    state_ = State::kOpen;
    return true;
  }
  if (!tcp_.open(device_->netif(), addr, target_.port, device_->mss(), "[WG-NS]", &event_)) {
    state_ = State::kFailed;
    return false;
  }
  state_ = State::kConnecting;
  return true;
}

void WgConn::on_datagram(void* ctx, const uint8_t* source, uint16_t port, const uint8_t* data, size_t length) {
  auto* c = static_cast<WgConn*>(ctx);
  // Only the peer this association talks to; a full queue drops the newest.
  if (port != c->target_.port || memcmp(source, c->peer_v4_, 4) != 0) return;
  if (c->datagrams_.push(data, length)) c->event_ = true;
}

void WgConn::fail() {
  state_ = State::kFailed;
  lookup_.reset();
  dgram_close(udp_);
  udp_ = nullptr;
  tcp_.close();
}

void WgConn::advance() {
  if (in_advance_ || device_ == nullptr || state_ != State::kResolving || !lookup_) return;
  in_advance_ = true;
  InnerAddr addr;
  DnsLookup::Status s = DnsLookup::settle(lookup_, &addr);
  if (s == DnsLookup::Status::kDone) {
    if (!connect(addr)) fail();
  } else if (s == DnsLookup::Status::kFailed) {
    vc_logf(4, "[WG-NS] resolve failed for %s", target_text(target_));
    fail();
  }
  in_advance_ = false;
}

void WgConn::device_gone() {
  fail();
  device_ = nullptr;
  event_ = true;
}

void WgConn::wake_if_ready() {
  if (state_ == State::kResolving) advance();
  if (!event_) return;
  event_ = false;
  wake_owner(record_);
}

ssize_t WgConn::read(uint8_t* buffer, size_t capacity) {
  StackTurn turn;  // a flow's call from outside the VPN code
  if (device_ == nullptr || failed()) return tcp_.read_left(buffer, capacity);
  device_->pump();
  if (state_ == State::kResolving) advance();
  if (datagram_) {
    if (failed()) return VC_IO_FAILED;
    return datagrams_.pop_into(buffer, capacity);
  }
  return tcp_.read(buffer, capacity, failed());
}

ssize_t WgConn::write(const uint8_t* bytes, size_t length) {
  StackTurn turn;  // a flow's call from outside the VPN code
  if (device_ == nullptr || failed()) return VC_IO_FAILED;
  if (length == 0) return 0;
  device_->pump();
  if (state_ == State::kResolving) advance();
  if (failed()) return VC_IO_FAILED;
  if (datagram_) {
    if (state_ != State::kOpen) return 0;
    if (length > kMaxDatagram) return VC_IO_REFUSED;
    // A datagram the stack cannot send now is lost, as UDP may lose it.
    dgram_send_v4(udp_, peer_v4_, target_.port, bytes, length);
    return static_cast<ssize_t>(length);
  }
  return tcp_.write(bytes, length);
}

void WgConn::shutdown_write() {
  StackTurn turn;  // a flow's call from outside the VPN code
  if (datagram_) return;
  tcp_.shutdown_write();
}

bool WgConn::stats(uint32_t* cwnd_segments, uint32_t* retransmits) const {
  StackTurn turn;
  return tcp_.stats(cwnd_segments, retransmits);
}

}  // namespace vc::vpn
