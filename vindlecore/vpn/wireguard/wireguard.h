// The WireGuard engine's exported functions: one tunnel per handle, buffers
// in and out, no sockets, threads or timers of its own. Each tunnel function
// takes the tunnel's lock for its whole run.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { TUNNEL_DONE = 0, TUNNEL_SEND = 1, TUNNEL_ERROR = 2, TUNNEL_INNER_V4 = 4, TUNNEL_INNER_V6 = 6 };

typedef struct tunnel_result {
  uint32_t op;
  size_t size;
} tunnel_result;

typedef struct tunnel_stats {
  int64_t seconds_since_handshake;
  uint64_t tx_bytes;
  uint64_t rx_bytes;
  float loss;
  int32_t rtt_ms;
  uint8_t reserved[56];
} tunnel_stats;

typedef struct x25519_key {
  uint8_t key[32];
} x25519_key;

typedef struct wireguard_tunnel wireguard_tunnel;

// Key texts: 64 hexadecimal digits or 44 characters of padded base64. psk
// may be null (none). Returns null when a text does not parse.
wireguard_tunnel* new_tunnel(const char* static_private, const char* peer_public, const char* preshared_key,
                             uint16_t keep_alive, uint32_t index);
void tunnel_free(wireguard_tunnel* tunnel);
tunnel_result wireguard_write(wireguard_tunnel* tunnel, const uint8_t* src, uint32_t src_size, uint8_t* dst,
                              uint32_t dst_size);
tunnel_result wireguard_read(wireguard_tunnel* tunnel, const uint8_t* src, uint32_t src_size, uint8_t* dst,
                             uint32_t dst_size);
tunnel_result wireguard_tick(wireguard_tunnel* tunnel, uint8_t* dst, uint32_t dst_size);
tunnel_result wireguard_force_handshake(wireguard_tunnel* tunnel, uint8_t* dst, uint32_t dst_size);
tunnel_stats wireguard_stats(wireguard_tunnel* tunnel);
// 1 selects AES-128-GCM for sessions created from now on; anything else the
// standard cipher. -1 for a null tunnel.
int32_t wireguard_set_cipher(wireguard_tunnel* tunnel, int32_t mode);

// Handshake messages sent get their 32-bit header from picker (called with
// the message type) before their MACs are computed; null restores the plain
// type. Used by disguises that replace the type field on the wire.
void wireguard_set_header_picker(wireguard_tunnel* tunnel, uint32_t (*picker)(void* ctx, uint8_t type), void* ctx);

x25519_key x25519_secret_key(void);
x25519_key x25519_public_key(x25519_key private_key);
// 44 characters and a NUL; release with x25519_key_to_str_free.
const char* x25519_key_to_base64(x25519_key key);
void x25519_key_to_str_free(const char* text);
int32_t check_base64_encoded_x25519_key(const char* text);

#ifdef __cplusplus
}
#endif
