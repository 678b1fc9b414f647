#include "vpn/vpn_tables.h"

#include "vpn/vpn_services.h"

namespace vc {

std::unique_ptr<VpnTables, PartDeleter> make_vpn_tables() {
  return std::unique_ptr<VpnTables, PartDeleter>(new VpnTables());
}

void PartDeleter::operator()(VpnTables* tables) const noexcept {
  // Devices and tunnels take the stack's turn as they close their
  // interfaces, and so may run on any thread that frees an engine.
  vpn::StackTurn turn;
  delete tables;
}

}  // namespace vc

extern "C" void vc_vpn_tick(vc_engine_t* engine) {
  if (vc::VpnTables* t = vc::vpn_tables_of(engine)) {
    vc::vpn::StackTurn turn;
    t->wg.tick();
    t->oc.tick();
  }
}

extern "C" void vc_vpn_shutdown(vc_engine_t* engine) {
  if (vc::VpnTables* t = vc::vpn_tables_of(engine)) {
    vc::vpn::StackTurn turn;
    t->wg.clear();
    t->oc.clear();
  }
}

extern "C" size_t vc_vpn_dns_flush(vc_engine_t* engine) {
  vc::VpnTables* t = vc::vpn_tables_of(engine);
  if (t == nullptr) return 0;
  vc::vpn::StackTurn turn;
  return t->wg.flush_names() + t->oc.flush_names();
}
