// The kcptun tunnel's wire formats, without I/O.
//
// Datagram (before encryption; little-endian):
//   0 nonce(16) 16 crc32(4) of bytes 20.. 20 fec id(4) 24 fec type(2) 26 size(2) 28 kcp bytes
// The FEC type of a data packet is 0x00F1 and its size counts the KCP bytes
// plus the two size bytes. The whole datagram, nonce included, is sealed
// with AES-256-CFB from a fixed initial vector; the key is PBKDF2-HMAC-SHA1
// of the pre-shared text with the salt "kcp-go", 4096 rounds, 32 bytes.
//
// Inside the KCP byte stream run smux version 2 frames:
//   0 version(1)=2 1 command(1) 2 length(2) 4 stream id(4) 8 payload
// Commands: 0 SYN, 1 FIN, 2 PSH (data), 3 NOP, 4 UPD (consumed(4) window(4)).
#pragma once

#include <openssl/aes.h>
#include <stddef.h>
#include <stdint.h>

namespace vc::kcptun {

constexpr size_t kHeaderSize = 28;
constexpr size_t kMaxKcpBytes = 2048;  // KCP bytes per datagram, and receive size
constexpr uint16_t kTypeData = 0x00F1;
constexpr uint16_t kTypeParity = 0x00F2;

constexpr uint8_t kSmuxVersion = 2;
constexpr size_t kSmuxHeader = 8;
constexpr size_t kSmuxMaxPayload = 32768;  // PSH payload per frame we send
enum SmuxCommand : uint8_t { kSyn = 0, kFin = 1, kPsh = 2, kNop = 3, kUpd = 4 };

// The sealing key from the pre-shared text. False when it cannot be derived.
bool derive_key(const char* text, AES_KEY& key);

// Seals kcp[0..n) as one datagram into out (at least kHeaderSize + n bytes)
// with the given nonce; returns its size, or 0 when n is 0 or above kMaxKcpBytes.
size_t seal(const AES_KEY& key, const uint8_t nonce[16], uint32_t fec_id, const uint8_t* kcp, size_t n, uint8_t* out);

// Opens a datagram in place. True for an intact data packet: *kcp and
// *kcp_len then name its KCP bytes. False for a short datagram, a checksum
// that does not match, a parity packet or a size beyond the datagram.
bool open(const AES_KEY& key, uint8_t* datagram, size_t n, const uint8_t** kcp, size_t* kcp_len);

// The FEC sequence id of the c-th data datagram: parity ids are skipped.
uint32_t fec_id(uint64_t counter, int data_shards, int parity_shards);

// The KCP MTU for the UDP payload setting: below 1 means 1350, above 1500
// counts as 1500, at least 92; minus the 28 header bytes.
int kcp_mtu(int mtu_setting);
int clamped_mtu(int mtu_setting);

struct Mode {
  int nodelay, interval, resend, nocwnd;
};
// "normal", "fast", "fast3"; every other name (and none) is "fast2".
Mode mode_for(const char* name);

void smux_header(uint8_t command, uint16_t length, uint32_t stream_id, uint8_t out[kSmuxHeader]);

struct SmuxFrame {
  uint8_t command;
  uint16_t length;
  uint32_t stream_id;
  const uint8_t* payload;
};
enum { kSmuxIncomplete = 0, kSmuxBadVersion = -1 };
// Reads the frame at the front of p[0..n): the bytes it spans, or
// kSmuxIncomplete while it is not whole, or kSmuxBadVersion.
long smux_read(const uint8_t* p, size_t n, SmuxFrame& frame);

}  // namespace vc::kcptun
