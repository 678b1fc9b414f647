#include "vpn/wireguard/wireguard.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <new>

#include "vpn/wireguard/wg_keys.h"
#include "vpn/wireguard/wg_tunnel.h"

struct wireguard_tunnel {
  std::mutex lock;
  vc::wg::Tunnel tunnel;
  wireguard_tunnel(const uint8_t* priv, const uint8_t* peer, const uint8_t* psk, uint16_t keepalive, uint32_t index)
      : tunnel(priv, peer, psk, keepalive, index) {}
};

namespace {

tunnel_result out(vc::wg::Result r) { return tunnel_result{r.op, r.size}; }

}  // namespace

extern "C" {

wireguard_tunnel* new_tunnel(const char* static_private, const char* peer_public, const char* preshared_key,
                             uint16_t keep_alive, uint32_t index) {
  uint8_t priv[32], peer[32], psk[32];
  bool ok = true;
  if (preshared_key != nullptr) ok = vc::wg::parse_key_text(preshared_key, psk);
  ok = ok && vc::wg::parse_key_text(static_private, priv) && vc::wg::parse_key_text(peer_public, peer);
  wireguard_tunnel* t = nullptr;
  if (ok) t = new (std::nothrow) wireguard_tunnel(priv, peer, preshared_key != nullptr ? psk : nullptr, keep_alive, index);
  vc::wg::wipe(priv, 32);
  vc::wg::wipe(psk, 32);
  return t;
}

void tunnel_free(wireguard_tunnel* tunnel) { delete tunnel; }

tunnel_result wireguard_write(wireguard_tunnel* t, const uint8_t* src, uint32_t src_size, uint8_t* dst,
                              uint32_t dst_size) {
  std::lock_guard<std::mutex> lock(t->lock);
  return out(t->tunnel.encapsulate(src, src_size, dst, dst_size));
}

tunnel_result wireguard_read(wireguard_tunnel* t, const uint8_t* src, uint32_t src_size, uint8_t* dst,
                             uint32_t dst_size) {
  std::lock_guard<std::mutex> lock(t->lock);
  return out(t->tunnel.decapsulate(nullptr, src, src_size, dst, dst_size));
}

tunnel_result wireguard_tick(wireguard_tunnel* t, uint8_t* dst, uint32_t dst_size) {
  std::lock_guard<std::mutex> lock(t->lock);
  return out(t->tunnel.update_timers(dst, dst_size));
}

tunnel_result wireguard_force_handshake(wireguard_tunnel* t, uint8_t* dst, uint32_t dst_size) {
  std::lock_guard<std::mutex> lock(t->lock);
  return out(t->tunnel.format_handshake_initiation(dst, dst_size, true));
}

tunnel_stats wireguard_stats(wireguard_tunnel* t) {
  std::lock_guard<std::mutex> lock(t->lock);
  vc::wg::Stats s = t->tunnel.stats();
  tunnel_stats r{};
  r.seconds_since_handshake = s.seconds_since_handshake;
  r.tx_bytes = s.tx_bytes;
  r.rx_bytes = s.rx_bytes;
  r.loss = s.loss;
  r.rtt_ms = s.rtt_ms;
  return r;
}

int32_t wireguard_set_cipher(wireguard_tunnel* t, int32_t mode) {
  if (t == nullptr) return -1;
  std::lock_guard<std::mutex> lock(t->lock);
  t->tunnel.set_aes128gcm(mode == 1);
  return 0;
}

void wireguard_set_header_picker(wireguard_tunnel* t, uint32_t (*picker)(void* ctx, uint8_t type), void* ctx) {
  if (t == nullptr) return;
  std::lock_guard<std::mutex> lock(t->lock);
  t->tunnel.set_header_picker(picker, ctx);
}

x25519_key x25519_secret_key(void) {
  x25519_key k;
  vc::wg::random_bytes(k.key, 32);
  return k;
}

x25519_key x25519_public_key(x25519_key private_key) {
  x25519_key k;
  vc::wg::x25519_base(k.key, private_key.key);
  vc::wg::wipe(private_key.key, 32);
  return k;
}

const char* x25519_key_to_base64(x25519_key key) {
  std::string s = vc::wg::key_to_base64(key.key);
  char* text = static_cast<char*>(malloc(s.size() + 1));
  if (text != nullptr) memcpy(text, s.c_str(), s.size() + 1);
  return text;
}

void x25519_key_to_str_free(const char* text) { free(const_cast<char*>(text)); }

int32_t check_base64_encoded_x25519_key(const char* text) {
  if (text == nullptr || strlen(text) != 44) return 0;
  uint8_t k[32];
  if (!vc::wg::parse_key_text(text, k)) return 0;
  uint8_t any = 0;
  for (uint8_t b : k) any |= b;
  return any != 0 ? 1 : 0;
}


}  // extern "C"
