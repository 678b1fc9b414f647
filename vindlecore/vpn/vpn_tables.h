// The VPN outbounds' part of an engine: its WireGuard devices and its
// OpenConnect tunnels, ticked, flushed and emptied through that engine
// alone, so two engines in one process never share a tunnel (loop thread).
#pragma once

#include "common/engine_record.h"
#include "vpn/openconnect/oc_outbound.h"
#include "vpn/wg_outbound.h"

namespace vc {

struct VpnTables {
  vpn::WgDeviceTable wg{&monotonic_ms};
  vpn::OcTunnelTable oc{&monotonic_ms};
};

// The engine's tables; null for no engine.
inline VpnTables* vpn_tables_of(vc_engine_t* engine) { return engine != nullptr ? engine->vpn.get() : nullptr; }

// One of them; null for no engine.
template <class Table>
Table* vpn_table_of(vc_engine_t* engine, Table VpnTables::*table) {
  VpnTables* t = vpn_tables_of(engine);
  return t != nullptr ? &(t->*table) : nullptr;
}
inline vpn::WgDeviceTable* wg_devices_of(vc_engine_t* engine) { return vpn_table_of(engine, &VpnTables::wg); }
inline vpn::OcTunnelTable* oc_tunnels_of(vc_engine_t* engine) { return vpn_table_of(engine, &VpnTables::oc); }

}  // namespace vc
