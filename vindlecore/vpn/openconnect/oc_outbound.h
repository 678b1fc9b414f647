// The OpenConnect outbound: tunnels in a table keyed by their identity
// (server, port, user, password, TLS settings), so a flow never rides
// another outbound's tunnel. A dead tunnel takes no new flows; one without
// connections is torn down after 30 s.
#pragma once

#include <memory>
#include <vector>

#include "common/outbound.h"
#include "stream/stream.h"
#include "vpn/openconnect/oc_tunnel.h"

typedef struct vc_loop vc_loop_t;

namespace vc::vpn {

class OcTunnelTable {
 public:
  explicit OcTunnelTable(OcTunnel::ClockMs clock) : clock_(clock) {}
  // A live (set up or setting up) tunnel for the outbound, or null.
  OcTunnel* find(const vc_outbound_t& outbound) const;
  // A connection through the outbound's tunnel. fd (or -1) is the freshly
  // dialled server socket: kept by a new tunnel, which the engine's loop
  // watches (none for a null engine), or closed. Null on failure.
  vc_stream_t* connect(int fd, const vc_outbound_t& outbound, const vc_target_t& target, vc_engine_t* engine);
  // Every tick: service busy tunnels, drop dead and idle ones.
  void tick();
  void clear() { tunnels_.clear(); }
  size_t size() const { return tunnels_.size(); }
  // Empties every tunnel's name cache; returns the entries dropped.
  size_t flush_names();

 private:
  OcTunnel::ClockMs clock_;
  std::vector<std::unique_ptr<OcTunnel>> tunnels_;
};

}  // namespace vc::vpn
