#include "vpn/openconnect/oc_outbound.h"

#include <unistd.h>

#include "common/engine_record.h"
#include "common/log.h"
#include "loop/loop.h"
#include "vpn/openconnect/oc_conn.h"
#include "vpn/vpn_services.h"
#include "vpn/vpn_stack.h"
#include "vpn/vpn_tables.h"
#include "vpn/wg_outbound.h"  // idle_time_is_up

namespace vc::vpn {

// Idle tunnels go after kIdleTeardownMs, as idle WireGuard devices do.

OcTunnel* OcTunnelTable::find(const vc_outbound_t& outbound) const {
  for (const auto& t : tunnels_) {
    if (!t->dead() && t->matches(outbound)) return t.get();
  }
  return nullptr;
}

vc_stream_t* OcTunnelTable::connect(int fd, const vc_outbound_t& outbound, const vc_target_t& target,
                                    vc_engine_t* engine) {
  OcTunnel* t = find(outbound);
  if (t != nullptr) {
    if (fd >= 0) ::close(fd);
  } else {
    if (fd < 0) return nullptr;
    std::unique_ptr<OcTunnel> made = OcTunnel::create(fd, outbound, clock_, engine != nullptr ? engine->services->tls_contexts.get() : nullptr);
    if (!made) return nullptr;
    made->watch(engine);
    tunnels_.push_back(std::move(made));
    t = tunnels_.back().get();
  }
  t->set_idle_since(0);
  OcConn* c = OcConn::open(*t, target);
  return c != nullptr ? c->record() : nullptr;
}

void OcTunnelTable::tick() {
  uint64_t now = clock_();
  for (size_t i = 0; i < tunnels_.size();) {
    OcTunnel& t = *tunnels_[i];
    t.pump_and_wake();
    if (t.dead()) {
      if (t.conns() == 0) {
        tunnels_.erase(tunnels_.begin() + static_cast<long>(i));
        continue;
      }
    } else if (t.conns() > 0 || !t.up()) {
      t.set_idle_since(0);
    } else if (idle_time_is_up(t, now)) {
      vc_log(2, "[OC-NS] idle timeout — tearing down tunnel");
      tunnels_.erase(tunnels_.begin() + static_cast<long>(i));
      continue;
    }
    ++i;
  }
}

size_t OcTunnelTable::flush_names() {
  size_t n = 0;
  for (const auto& t : tunnels_) n += t->dns().flush();
  return n;
}

}  // namespace vc::vpn

extern "C" vc_stream_t* vc_openconnect_connect(vc_engine_t* e, int fd, const vc_outbound_t* outbound,
                                               const vc_target_t* target) {
  vc::vpn::OcTunnelTable* table = vc::oc_tunnels_of(e);
  if (table == nullptr || outbound == nullptr || target == nullptr) {
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  vc::vpn::StackTurn turn;
  return table->connect(fd, *outbound, *target, e);
}

extern "C" int vc_openconnect_session_matches(vc_engine_t* e, const vc_outbound_t* outbound) {
  vc::vpn::OcTunnelTable* table = vc::oc_tunnels_of(e);
  if (table == nullptr || outbound == nullptr) return 0;
  vc::vpn::StackTurn turn;
  return table->find(*outbound) != nullptr ? 1 : 0;
}
