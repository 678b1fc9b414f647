// One TCP connection through an OpenConnect tunnel, as a stream layer. It
// waits for the tunnel's set-up, looks a name up inside the tunnel, opens the connection on the tunnel's
// interface and then relays bytes; read and write return 0 while it waits.
// When the tunnel dies or goes away first, the connection fails.
#pragma once

#include <memory>

#include "stream/stream.h"
#include "vpn/tunnel_tcp.h"
#include "vpn/vpn_stack.h"
#include "vpn/wg_dns.h"

namespace vc::vpn {

class OcTunnel;

class OcConn final : public LayerBase<OcConn> {
 public:
  // Null when the target cannot be carried (logged).
  static OcConn* open(OcTunnel& tunnel, const vc_target_t& target);
  ~OcConn();

  ssize_t read(uint8_t* buffer, size_t capacity);
  ssize_t write(const uint8_t* bytes, size_t length);
  void shutdown_write();

  // Called by the tunnel.
  void tunnel_gone();
  void tunnel_changed();
  // Advances a name lookup; wakes the owner when it ended.
  void poll_lookup();
  void wake_if_ready();

 private:
  OcConn(OcTunnel& tunnel, const vc_target_t& target);
  // kConnecting: the connection exists (it says when it is up).
  enum class State { kWaitTunnel, kResolving, kConnecting, kFailed };
  void advance();
  void connect(const InnerAddr& addr);
  void fail();
  // Failed by the owner or by the stack.
  bool failed() const { return state_ == State::kFailed || tcp_.errored(); }

  OcTunnel* tunnel_;
  vc_target_t target_;
  State state_ = State::kWaitTunnel;
  TunnelTcp tcp_;
  std::unique_ptr<DnsLookup> lookup_;
  bool event_ = false;
};

}  // namespace vc::vpn
