// L3 passthrough: whole IPv4 packets of the tunnel device to routed
// addresses (names of the WireGuard outbound answered with their real
// address) go through the WireGuard device with the client address as
// source; the peer's answers come back addressed to the device side. The
// device keeps serving netstack connections and in-tunnel names meanwhile.
#include <string.h>

#include "chain/dialer.h"
#include "common/engine_record.h"
#include "common/log.h"
#include "dns/tun_dns.h"
#include "loop/loop.h"
#include "stream/socket_layers.h"
#include "tun/tun_io.h"
#include "vpn/vpn_services.h"
#include "vpn/vpn_stack.h"
#include "vpn/vpn_tables.h"
#include "vpn/wg_l3_rewrite.h"
#include "vpn/wg_outbound.h"

namespace vc::vpn {
namespace {

constexpr size_t kMaxL3Packet = 2048;

// Decrypted IPv4 packets: those from the engine's routed addresses go to
// the device side, on the engine's tunnel (ctx).
bool l3_ingress(void* ctx, WgDevice& d, uint8_t* packet, size_t length) {
  auto* engine = static_cast<vc_engine_t*>(ctx);
  uint32_t source;
  if (length < 20) return false;
  memcpy(&source, packet + 12, 4);
  if (d.device_side() == 0 || vc_wg_l3_is_routed_ip(engine, source) == 0) return false;
  if (!l3_rewrite(packet, length, d.device_side(), L3Side::kDestination, d.mss())) return false;
  vc_tun_write_packet(engine, packet, length);
  d.count_l3_rx();
  return true;
}

WgDevice* l3_device_of(vc_engine_t* e) {
  WgDeviceTable* table = wg_devices_of(e);
  return table != nullptr ? table->l3_device() : nullptr;
}

}  // namespace
}  // namespace vc::vpn

using vc::vpn::l3_device_of;
using vc::vpn::StackTurn;

extern "C" int vc_wg_l3_start(vc_engine_t* engine, vc_stream_t* udp, const vc_outbound_t* outbound) {
  vc::StreamPtr link(udp);
  vc::vpn::WgDeviceTable* table = vc::wg_devices_of(engine);
  if (table == nullptr || outbound == nullptr) return -1;
  StackTurn turn;
  vc::vpn::WgDevice* current = table->l3_device();
  if (current != nullptr && !current->matches(*outbound)) table->remove(current);
  vc::vpn::WgDevice* d = table->device_for(std::move(link), *outbound, engine->loop);
  if (d == nullptr) return -1;
  if (!d->l3()) d->set_l3_sink(&vc::vpn::l3_ingress, engine);
  d->pump();  // the handshake kick when nothing was sent yet
  vc_log(2, "[WG-L3] device up in L3 passthrough mode");
  return 0;
}

extern "C" int vc_wg_l3_ensure(vc_engine_t* engine, const vc_outbound_t* outbound) {
  if (outbound == nullptr || engine == nullptr) return -1;
  {
    StackTurn turn;
    vc::vpn::WgDevice* d = l3_device_of(engine);
    if (d != nullptr && d->matches(*outbound)) return 0;
  }
  int fd = create_outbound_socket(engine, outbound);
  if (fd < 0) return -1;
  vc_stream_t* udp = vc_udp_sock_stream_new(fd);
  if (udp == nullptr) {
    ::close(fd);
    return -1;
  }
  return vc_wg_l3_start(engine, udp, outbound);
}

extern "C" int vc_wg_l3_is_up(vc_engine_t* engine) {
  StackTurn turn;
  return l3_device_of(engine) != nullptr ? 1 : 0;
}

extern "C" int vc_wg_l3_send(vc_engine_t* engine, const uint8_t* packet, size_t length) {
  StackTurn turn;
  vc::vpn::WgDevice* d = l3_device_of(engine);
  if (d == nullptr || d->tunnel() == nullptr || length < 20 || length > vc::vpn::kMaxL3Packet ||
      (packet[0] >> 4) != 4)
    return 0;
  uint32_t dst;
  memcpy(&dst, packet + 16, 4);
  if (vc_wg_l3_is_routed_ip(engine, dst) == 0) return 0;
  uint8_t copy[vc::vpn::kMaxL3Packet];
  memcpy(copy, packet, length);
  uint32_t source;
  memcpy(&source, packet + 12, 4);
  d->learn_device_side(source);
  if (!vc::vpn::l3_rewrite(copy, length, d->ipv4(), vc::vpn::L3Side::kSource, d->mss())) return 0;
  if (d->write_inner(copy, length)) d->count_l3_tx();
  return 1;
}

extern "C" void vc_wg_l3_pump(vc_engine_t* engine) {
  StackTurn turn;
  if (vc::vpn::WgDevice* d = l3_device_of(engine)) d->pump();
}

extern "C" void vc_wg_l3_stop(vc_engine_t* engine) {
  StackTurn turn;
  vc::vpn::WgDevice* d = l3_device_of(engine);
  if (d == nullptr) return;
  vc::wg_devices_of(engine)->remove(d);
  vc_log(2, "[WG-L3] passthrough device torn down");
}
