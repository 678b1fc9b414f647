// One TCP connection (or, for a datagram target, one UDP association)
// through a WireGuard device, as a stream layer. It resolves a name target
// inside the tunnel, opens the connection on the device's interface and then
// relays bytes (datagrams: one per read and write); read and write return 0
// while the name or the connection is pending. When the device goes away
// first, the connection fails and forgets it.
#pragma once

#include <memory>

#include "common/held_bytes.h"
#include "stream/stream.h"
#include "vpn/tunnel_tcp.h"
#include "vpn/vpn_stack.h"
#include "vpn/wg_dns.h"

namespace vc::vpn {

class WgDevice;

class WgConn final : public LayerBase<WgConn> {
 public:
  // Null when the target cannot be carried (logged).
  static WgConn* open(WgDevice& device, const vc_target_t& target);
  ~WgConn();

  ssize_t read(uint8_t* buffer, size_t capacity);
  ssize_t write(const uint8_t* bytes, size_t length);
  void shutdown_write();

  // Called by the device.
  void device_gone();
  void wake_if_ready();
  bool stats(uint32_t* cwnd_segments, uint32_t* retransmits) const;

 private:
  WgConn(WgDevice& device, const vc_target_t& target);
  // kConnecting: the TCP connection exists (it says when it is up); kOpen:
  // the datagram association is.
  enum class State { kResolving, kConnecting, kOpen, kFailed };
  void advance();
  bool connect(const InnerAddr& addr);
  void fail();
  // Failed by the owner or by the stack.
  bool failed() const { return state_ == State::kFailed || tcp_.errored(); }
  static void on_datagram(void* ctx, const uint8_t* source, uint16_t port, const uint8_t* data, size_t length);

  WgDevice* device_;
  vc_target_t target_;
  State state_ = State::kResolving;
  std::unique_ptr<DnsLookup> lookup_;
  TunnelTcp tcp_;
  // Datagram targets.
  bool datagram_ = false;
  StackUdp* udp_ = nullptr;
  uint8_t peer_v4_[4] = {};
  DatagramQueue datagrams_;
  bool event_ = false;
  bool in_advance_ = false;
};

}  // namespace vc::vpn
