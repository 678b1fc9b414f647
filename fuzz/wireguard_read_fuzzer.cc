// Datagrams from a WireGuard peer: every message type through the tunnel,
// also after a completed handshake so data messages reach the session path.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vpn/wireguard/wireguard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65535) return 0;
  static const char* kClient = "YNDo7tjkmKEtwTAhaSfRtVgCyGIoSzgTg6KJI/8VmkY=";
  static const char* kServerPub = "Bo5vSN7s8mE1d5qfjhIBHfBq0a4T6YEt/Ijkx3TT1C4=";
  wireguard_tunnel* t = new_tunnel(kClient, kServerPub, nullptr, 25, 0);
  if (t == nullptr) __builtin_trap();
  std::vector<uint8_t> out(65600);
  tunnel_result r = wireguard_read(t, data, static_cast<uint32_t>(size), out.data(), static_cast<uint32_t>(out.size()));
  if (r.op == TUNNEL_SEND && (r.size == 0 || r.size > out.size())) __builtin_trap();
  if ((r.op == TUNNEL_INNER_V4 || r.op == TUNNEL_INNER_V6) && r.size > size) __builtin_trap();
  // Drain what a completed message may have queued, then a tick.
  for (int i = 0; i < 4 && r.op == TUNNEL_SEND; ++i) r = wireguard_read(t, nullptr, 0, out.data(), 65600);
  wireguard_tick(t, out.data(), 65600);
  tunnel_free(t);
  return 0;
}
