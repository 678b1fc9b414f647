#include "tun/vnet.h"

#include <linux/if_tun.h>
#include <string.h>

#include "common/byte_order.h"

namespace vc {

namespace {

// The one's-complement sum of big-endian 16-bit words, eight bytes a step:
// since 2^16 = 1 modulo 0xFFFF, the two 32-bit halves of each big-endian
// 64-bit load stand for their four words; the result folds like the sum
// of the words themselves.
uint32_t sum_words(const uint8_t* data, size_t length, uint32_t sum) {
  uint64_t s = sum;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t v;
    memcpy(&v, data + i, sizeof v);
    v = __builtin_bswap64(v);
    s += (v >> 32) + (v & 0xffffffffu);
  }
  for (; i + 1 < length; i += 2) s += static_cast<uint32_t>((data[i] << 8) | data[i + 1]);
  if (i < length) s += static_cast<uint32_t>(data[i] << 8);
  while (s >> 32) s = (s & 0xffffffffu) + (s >> 32);
  return static_cast<uint32_t>(s);
}
uint16_t fold(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(sum);
}

constexpr uint8_t kFin = 0x01, kPsh = 0x08, kAck = 0x10, kCwr = 0x80;

// Where the parts of an IPv4 or IPv6 TCP packet lie; ok false for anything
// else (IPv6 extension headers included: the stack never sends them).
struct TcpLayout {
  bool ok = false;
  int version = 0;
  size_t ip = 0;   // IP header bytes
  size_t tcp = 0;  // TCP header bytes
  size_t payload = 0;
};

TcpLayout tcp_layout(const uint8_t* p, size_t length) {
  TcpLayout l;
  if (length < 1) return l;
  l.version = p[0] >> 4;
  size_t total = 0;
  if (l.version == 4) {
    if (length < 20 || p[9] != 6) return l;
    l.ip = static_cast<size_t>(p[0] & 0x0f) * 4;
    total = load_be16(p + 2);
    if ((load_be16(p + 6) & 0x3fff) != 0) return l;  // a fragment
  } else if (l.version == 6) {
    if (length < 40 || p[6] != 6) return l;
    l.ip = 40;
    total = 40 + static_cast<size_t>(load_be16(p + 4));
  } else {
    return l;
  }
  if (l.ip < 20 || total != length || length < l.ip + 20) return l;
  l.tcp = static_cast<size_t>(p[l.ip + 12] >> 4) * 4;
  if (l.tcp < 20 || length < l.ip + l.tcp) return l;
  l.payload = length - l.ip - l.tcp;
  l.ok = true;
  return l;
}

// The sum of the TCP pseudo-header for a TCP part of tcp_length bytes.
uint32_t pseudo_sum(const uint8_t* p, int version, size_t tcp_length) {
  uint32_t sum = version == 4 ? sum_words(p + 12, 8, 0) : sum_words(p + 8, 32, 0);
  sum += 6;
  sum += static_cast<uint32_t>(tcp_length >> 16) + static_cast<uint32_t>(tcp_length & 0xffff);
  return sum;
}

void set_ip_length(uint8_t* p, int version, size_t length) {
  if (version == 4) {
    size_t hl = static_cast<size_t>(p[0] & 0x0f) * 4;
    store_be16(p + 2, static_cast<uint16_t>(length));
    p[10] = p[11] = 0;
    store_be16(p + 10, static_cast<uint16_t>(~fold(sum_words(p, hl, 0))));
  } else {
    store_be16(p + 4, static_cast<uint16_t>(length - 40));
  }
}

}  // namespace

void encode_vnet_header(const VnetHeader& h, uint8_t* out) {
  out[0] = h.flags;
  out[1] = h.gso_type;
  store_le16(out + 2, h.hdr_len);
  store_le16(out + 4, h.gso_size);
  store_le16(out + 6, h.csum_start);
  store_le16(out + 8, h.csum_offset);
}

VnetHeader decode_vnet_header(const uint8_t* in) {
  VnetHeader h;
  h.flags = in[0];
  h.gso_type = in[1];
  h.hdr_len = load_le16(in + 2);
  h.gso_size = load_le16(in + 4);
  h.csum_start = load_le16(in + 6);
  h.csum_offset = load_le16(in + 8);
  return h;
}

TunOffloads negotiate_offloads(bool vnet_header, const std::function<bool(unsigned)>& set_offload) {
  TunOffloads o;
  o.vnet_header = vnet_header;
  if (!vnet_header) return o;
  if (set_offload(TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6)) {
    o.checksum = o.segmentation = true;
  } else if (set_offload(TUN_F_CSUM)) {
    o.checksum = true;
  } else {
    set_offload(0);
  }
  return o;
}

bool complete_partial_checksum(uint8_t* packet, size_t length, const VnetHeader& h) {
  if ((h.flags & kVnetNeedsCsum) == 0) return true;
  size_t start = h.csum_start;
  size_t field = start + h.csum_offset;
  if (start >= length || field + 2 > length) return false;
  store_be16(packet + field, static_cast<uint16_t>(~fold(sum_words(packet + start, length - start, 0))));
  return true;
}

bool partial_tcp_checksum(const uint8_t* packet, size_t length, VnetHeader& h, uint16_t& field) {
  TcpLayout l = tcp_layout(packet, length);
  if (!l.ok) return false;
  field = fold(pseudo_sum(packet, l.version, l.tcp + l.payload));
  h.flags = kVnetNeedsCsum;
  h.csum_start = static_cast<uint16_t>(l.ip);
  h.csum_offset = 16;
  h.hdr_len = static_cast<uint16_t>(l.ip + l.tcp);
  return true;
}

bool set_partial_tcp_checksum(uint8_t* packet, size_t length, VnetHeader& h) {
  uint16_t field = 0;
  if (!partial_tcp_checksum(packet, length, h, field)) return false;
  store_be16(packet + h.csum_start + h.csum_offset, field);
  return true;
}

bool split_tcp_super_segment(const uint8_t* packet, size_t length, const VnetHeader& h,
                             const std::function<void(const uint8_t*, size_t)>& emit) {
  TcpLayout l = tcp_layout(packet, length);
  uint8_t type = h.gso_type & static_cast<uint8_t>(~kGsoEcn);
  if (!l.ok || h.gso_size == 0 || l.payload == 0) return false;
  if (type != (l.version == 4 ? kGsoTcpV4 : kGsoTcpV6)) return false;
  size_t head = l.ip + l.tcp;
  size_t mss = h.gso_size;
  auto segment = std::make_unique<uint8_t[]>(head + mss);
  uint32_t seq = load_be32(packet + l.ip + 4);
  uint16_t id = l.version == 4 ? load_be16(packet + 4) : 0;
  uint8_t flags = packet[l.ip + 13];
  size_t count = (l.payload + mss - 1) / mss;
  for (size_t i = 0; i < count; ++i) {
    size_t offset = i * mss;
    size_t n = l.payload - offset < mss ? l.payload - offset : mss;
    uint8_t* s = segment.get();
    memcpy(s, packet, head);
    memcpy(s + head, packet + head + offset, n);
    uint8_t f = flags;
    if (i + 1 < count) f = static_cast<uint8_t>(f & ~(kFin | kPsh));
    if (i > 0) f = static_cast<uint8_t>(f & ~kCwr);
    s[l.ip + 13] = f;
    store_be32(s + l.ip + 4, seq + static_cast<uint32_t>(offset));
    if (l.version == 4) store_be16(s + 4, static_cast<uint16_t>(id + i));
    set_ip_length(s, l.version, head + n);
    s[l.ip + 16] = s[l.ip + 17] = 0;
    uint32_t sum = pseudo_sum(s, l.version, l.tcp + n);
    store_be16(s + l.ip + 16, static_cast<uint16_t>(~fold(sum_words(s + l.ip, l.tcp + n, sum))));
    emit(s, head + n);
  }
  return true;
}

bool TcpCoalescer::add(const uint8_t* packet, size_t length) {
  TcpLayout l = tcp_layout(packet, length);
  if (!l.ok || l.ip + l.tcp > kMaxHeader) return false;
  const uint8_t* t = packet + l.ip;
  uint8_t flags = t[13];
  if (pieces_ == 0) {
    memcpy(head_, packet, l.ip + l.tcp);
    ip_header_ = l.ip;
    tcp_header_ = l.tcp;
    payload_[0] = packet + l.ip + l.tcp;
    payload_length_[0] = l.payload;
    pieces_ = 1;
    payload_total_ = l.payload;
    segment_size_ = l.payload;
    // Only plain data segments start a super-segment; anything else (a bare
    // ACK, SYN, RST, urgent data) goes out alone.
    closed_ = l.payload == 0 || (flags & ~(kAck | kPsh | kFin)) != 0 || (flags & kAck) == 0 ||
              (flags & (kPsh | kFin)) != 0;
    return true;
  }
  const uint8_t* b = head_;
  const uint8_t* bt = b + ip_header_;
  if (closed_ || l.ip != ip_header_ || l.tcp != tcp_header_ || l.payload == 0 || l.payload > segment_size_ ||
      ip_header_ + tcp_header_ + payload_total_ + l.payload > kCapacity)
    return false;
  // The kernel copies the first header onto every segment: everything but
  // the sequence number, the IPv4 identifier, the lengths, the checksums and
  // FIN/PSH on the last one must already be equal.
  if ((flags & ~(kPsh | kFin)) != kAck) return false;
  if (l.version == 4) {
    if (b[0] != packet[0] || b[1] != packet[1] || memcmp(b + 6, packet + 6, 4) != 0 ||
        memcmp(b + 12, packet + 12, l.ip - 12) != 0 ||
        load_be16(packet + 4) != static_cast<uint16_t>(load_be16(b + 4) + pieces_))
      return false;
  } else if (memcmp(b, packet, 4) != 0 || memcmp(b + 6, packet + 6, 34) != 0) {
    return false;
  }
  if (memcmp(bt, t, 4) != 0 || memcmp(bt + 8, t + 8, 5) != 0 || memcmp(bt + 14, t + 14, 2) != 0 ||
      memcmp(bt + 18, t + 18, l.tcp - 18) != 0 || load_be32(t + 4) != load_be32(bt + 4) + static_cast<uint32_t>(payload_total_))
    return false;
  payload_[pieces_] = packet + l.ip + l.tcp;
  payload_length_[pieces_] = l.payload;
  ++pieces_;
  payload_total_ += l.payload;
  head_[ip_header_ + 13] = static_cast<uint8_t>(head_[ip_header_ + 13] | (flags & (kPsh | kFin)));
  closed_ = l.payload < segment_size_ || (flags & (kPsh | kFin)) != 0 || pieces_ == kMaxPieces ||
            ip_header_ + tcp_header_ + payload_total_ + segment_size_ > kCapacity;
  return true;
}

size_t TcpCoalescer::take(VnetHeader& header, struct iovec* pieces, size_t& length) {
  int version = head_[0] >> 4;
  size_t head = ip_header_ + tcp_header_;
  length = head + payload_total_;
  header = VnetHeader{};
  if (pieces_ > 1) {
    set_ip_length(head_, version, length);
    header.gso_type = version == 4 ? kGsoTcpV4 : kGsoTcpV6;
    header.gso_size = static_cast<uint16_t>(segment_size_);
  }
  store_be16(head_ + ip_header_ + 16, fold(pseudo_sum(head_, version, tcp_header_ + payload_total_)));
  header.flags = kVnetNeedsCsum;
  header.csum_start = static_cast<uint16_t>(ip_header_);
  header.csum_offset = 16;
  header.hdr_len = static_cast<uint16_t>(head);
  pieces[0] = {head_, head};
  size_t n = 1;
  for (size_t i = 0; i < pieces_; ++i) {
    if (payload_length_[i] > 0) pieces[n++] = {const_cast<uint8_t*>(payload_[i]), payload_length_[i]};
  }
  pieces_ = 0;
  payload_total_ = 0;
  closed_ = false;
  return n;
}

}  // namespace vc
