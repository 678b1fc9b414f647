// The virtio-net header of a TUN device opened with IFF_VNET_HDR, and the
// TCP segmentation offload built on it. Pure codec, no I/O.
//
// With offloads on (TUNSETOFFLOAD: TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6) the
// kernel hands over TCP super-segments of up to 64 KiB in one read, their
// checksum possibly left partial, and takes super-segments back in one
// write, cutting them into segments of gso_size itself. Every packet in
// either direction is preceded by the 10-byte header (little-endian on the
// machines this runs on, as the kernel's default for TUN devices):
//   flags(1) gso_type(1) hdr_len(2) gso_size(2) csum_start(2) csum_offset(2)
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/uio.h>

#include <functional>
#include <memory>

namespace vc {

inline constexpr size_t kVnetHeaderSize = 10;
inline constexpr uint8_t kVnetNeedsCsum = 1;  // checksum at csum_start + csum_offset still to complete
inline constexpr uint8_t kVnetDataValid = 2;  // checksum already checked by the kernel
inline constexpr uint8_t kGsoNone = 0;
inline constexpr uint8_t kGsoTcpV4 = 1;
inline constexpr uint8_t kGsoUdp = 3;
inline constexpr uint8_t kGsoTcpV6 = 4;
inline constexpr uint8_t kGsoEcn = 0x80;

struct VnetHeader {
  uint8_t flags = 0;
  uint8_t gso_type = kGsoNone;
  uint16_t hdr_len = 0;
  uint16_t gso_size = 0;
  uint16_t csum_start = 0;
  uint16_t csum_offset = 0;
};

void encode_vnet_header(const VnetHeader& header, uint8_t* out);
VnetHeader decode_vnet_header(const uint8_t* in);

// What the device agreed to. Checksum offload comes first (segmentation
// needs it); a device that refuses segmentation may still take partial
// checksums, one that refuses both still carries the header.
struct TunOffloads {
  bool vnet_header = false;
  bool checksum = false;
  bool segmentation = false;
};
// set_offload(mask of TUN_F_* bits) asks the device, true when accepted.
TunOffloads negotiate_offloads(bool vnet_header, const std::function<bool(unsigned)>& set_offload);

// Completes a checksum the header marks as partial (the sum from
// csum_start to the end, seeded with what the field holds), as the kernel
// would. False when the offsets lie outside the packet; a header without
// the flag changes nothing.
bool complete_partial_checksum(uint8_t* packet, size_t length, const VnetHeader& header);

// Hands the checksum of a whole IPv4 or IPv6 TCP packet to the kernel: the
// pseudo-header sum goes into the checksum field and the header says where
// the rest is summed. False for anything else.
bool set_partial_tcp_checksum(uint8_t* packet, size_t length, VnetHeader& header);
// The same without touching the packet: header filled, field the value for
// the checksum field (for a caller that sends a copy of the headers).
bool partial_tcp_checksum(const uint8_t* packet, size_t length, VnetHeader& header, uint16_t& field);

// Cuts a TCP super-segment into segments of gso_size payload bytes as the
// kernel would (sequence numbers and IPv4 identifiers advanced, FIN and PSH
// on the last segment only, CWR on the first only), each with complete
// checksums, and hands each to emit. False (nothing emitted) when the packet
// is no such super-segment.
bool split_tcp_super_segment(const uint8_t* packet, size_t length, const VnetHeader& header,
                             const std::function<void(const uint8_t*, size_t)>& emit);

// Joins consecutive full-sized TCP segments of one connection, as the stack
// sends them, into one super-segment for a single write; the kernel then
// cuts it back into exactly those segments. Only the first segment's headers
// are copied: the payloads are written from where they lie, so the caller
// keeps every added packet's bytes unchanged until take(). Loop thread only.
class TcpCoalescer {
 public:
  static constexpr size_t kCapacity = 65535;  // an IPv4 packet's limit, and the kernel's GSO limit
  static constexpr size_t kMaxPieces = 64;
  static constexpr size_t kMaxHeader = 120;   // IPv6 and a TCP header with every option

  // Takes one IPv4 or IPv6 TCP packet with complete headers. True when it
  // joined the pending super-segment (or started one when none was
  // pending); false when it cannot join (not TCP, another connection, not
  // the next in sequence, the pending one closed or full): then take() the
  // pending one first and add again, or send the packet on its own.
  bool add(const uint8_t* packet, size_t length);
  bool empty() const { return pieces_ == 0; }
  // True once no further segment can join (a short, PSH or FIN segment).
  bool closed() const { return closed_; }
  // The pending packet as pieces to write in order after header: the
  // headers (lengths and the IPv4 checksum rewritten, the TCP checksum left
  // partial, GSO set when it holds more than one segment), then the
  // payloads. Returns the number of pieces (at most kMaxPieces + 1) and
  // empties the coalescer; the header piece stays valid until the next add.
  size_t take(VnetHeader& header, struct iovec* pieces, size_t& length);

 private:
  uint8_t head_[kMaxHeader] = {};
  size_t ip_header_ = 0;
  size_t tcp_header_ = 0;
  const uint8_t* payload_[kMaxPieces] = {};
  size_t payload_length_[kMaxPieces] = {};
  size_t pieces_ = 0;
  size_t payload_total_ = 0;
  size_t segment_size_ = 0;
  bool closed_ = false;
};

}  // namespace vc
