// The WireGuard outbound: devices in a table keyed by their full identity
// (peer, keys, addresses, options, MTU, keepalive, DNS), so a flow never
// rides another outbound's tunnel and a changed setting builds a new
// device. A device without connections is torn down after 30 s.
#pragma once

#include <memory>
#include <vector>

#include "common/outbound.h"
#include "stream/stream.h"
#include "vpn/wg_device.h"

typedef struct vc_loop vc_loop_t;

namespace vc::vpn {

constexpr uint64_t kIdleTeardownMs = 30000;

// The idle clock of a tunnel (or device) that nothing uses: the first such
// tick starts it; true once it has run kIdleTeardownMs (the tunnel then goes).
template <class Tunnel>
bool idle_time_is_up(Tunnel& tunnel, uint64_t now) {
  if (tunnel.idle_since() == 0) {
    tunnel.set_idle_since(now != 0 ? now : 1);
    return false;
  }
  return now - tunnel.idle_since() >= kIdleTeardownMs;
}

class WgDeviceTable {
 public:
  explicit WgDeviceTable(WgDevice::ClockMs clock) : clock_(clock) {}
  // A connection through the outbound's device (made when missing). The
  // link is the freshly dialled datagram layer: kept by a new device or
  // closed. Null on failure (logged).
  vc_stream_t* connect(StreamPtr link, const vc_outbound_t& outbound, const vc_target_t& target, vc_loop_t* loop);
  // The device for the outbound, made from link when missing (link closed
  // when a device exists). Null on failure.
  WgDevice* device_for(StreamPtr link, const vc_outbound_t& outbound, vc_loop_t* loop);
  WgDevice* find(const vc_outbound_t& outbound) const;
  // Every 250 ms: service busy devices, tear down idle ones.
  void tick();
  void clear() { devices_.clear(); }
  // Empties every device's name cache; returns the entries dropped.
  size_t flush_names();
  // The device in L3 passthrough mode, if any.
  WgDevice* l3_device() const;
  // Destroys one device (its connections fail).
  void remove(WgDevice* device);
  size_t size() const { return devices_.size(); }

 private:
  WgDevice::ClockMs clock_;
  std::vector<std::unique_ptr<WgDevice>> devices_;
};

}  // namespace vc::vpn
