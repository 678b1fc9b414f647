#include "vpn/vpn_tables.h"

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
