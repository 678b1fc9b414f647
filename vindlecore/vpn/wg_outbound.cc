#include "vpn/wg_outbound.h"

#include <string.h>

#include "common/engine_record.h"
#include "common/log.h"
#include "loop/loop.h"
#include "vpn/vpn_services.h"
#include "vpn/vpn_stack.h"
#include "vpn/vpn_tables.h"
#include "vpn/wg_conn.h"
#include "vpn/wg_dns.h"

namespace vc::vpn {

WgDevice* WgDeviceTable::find(const vc_outbound_t& outbound) const {
  for (const auto& d : devices_) {
    if (d->matches(outbound)) return d.get();
  }
  return nullptr;
}

WgDevice* WgDeviceTable::device_for(StreamPtr link, const vc_outbound_t& outbound, vc_loop_t* loop) {
  if (WgDevice* d = find(outbound)) return d;  // the new link closes here
  std::unique_ptr<WgDevice> d = WgDevice::create(std::move(link), outbound, clock_);
  if (!d) return nullptr;
  d->watch(loop);
  devices_.push_back(std::move(d));
  return devices_.back().get();
}

vc_stream_t* WgDeviceTable::connect(StreamPtr link, const vc_outbound_t& outbound, const vc_target_t& target,
                                    vc_loop_t* loop) {
  WgDevice* d = device_for(std::move(link), outbound, loop);
  if (d == nullptr) return nullptr;
  d->set_idle_since(0);
  WgConn* c = WgConn::open(*d, target);
  return c != nullptr ? c->record() : nullptr;
}

WgDevice* WgDeviceTable::l3_device() const {
  for (const auto& d : devices_) {
    if (d->l3()) return d.get();
  }
  return nullptr;
}

void WgDeviceTable::remove(WgDevice* device) {
  for (auto it = devices_.begin(); it != devices_.end(); ++it) {
    if (it->get() == device) {
      devices_.erase(it);
      return;
    }
  }
}

size_t WgDeviceTable::flush_names() {
  size_t n = 0;
  for (const auto& d : devices_) n += d->dns().flush();
  return n;
}

void WgDeviceTable::tick() {
  uint64_t now = clock_();
  for (size_t i = 0; i < devices_.size();) {
    WgDevice& d = *devices_[i];
    if (d.conns() > 0 || d.l3()) {
      d.set_idle_since(0);
      d.pump_and_wake();
      ++i;
      continue;
    }
    if (idle_time_is_up(d, now)) {
      vc_log(2, "[WG-NS] idle timeout — tearing down tunnel (will rebuild on demand)");
      devices_.erase(devices_.begin() + static_cast<long>(i));
      continue;
    }
    ++i;
  }
}

}  // namespace vc::vpn

extern "C" vc_stream_t* vc_wg_connect(vc_engine_t* engine, vc_stream_t* udp, const vc_outbound_t* outbound,
                                      const vc_target_t* target) {
  vc::StreamPtr link(udp);
  vc::vpn::WgDeviceTable* table = vc::wg_devices_of(engine);
  if (table == nullptr || outbound == nullptr || target == nullptr) return nullptr;
  vc::vpn::StackTurn turn;
  return table->connect(std::move(link), *outbound, *target, engine->loop);
}

extern "C" int vc_wg_resolve(vc_engine_t* engine, const vc_outbound_t* outbound, const char* name,
                             uint32_t* out_v4) {
  if (outbound == nullptr || name == nullptr || name[0] == '\0' || out_v4 == nullptr) return -1;
  vc::vpn::WgDeviceTable* table = vc::wg_devices_of(engine);
  if (table == nullptr) return -1;
  vc::vpn::StackTurn turn;
  vc::vpn::WgDevice* d = table->find(*outbound);
  if (d == nullptr) return -1;
  vc::vpn::InnerAddr a;
  if (!d->dns().cached(name, &a)) {
    // The caller cannot wait here: the device looks it up meanwhile.
    if (d->dns().prefetch(name, outbound->wg_dns.c_str())) return VC_WG_RESOLVE_PENDING;
    if (!d->dns().cached(name, &a)) return -1;
  }
  if (a.v6) return -1;
  memcpy(out_v4, a.bytes, 4);
  return *out_v4 != 0 ? 0 : -1;
}
