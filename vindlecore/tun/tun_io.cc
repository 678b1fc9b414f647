#include "tun/tun_io.h"

#include <errno.h>
#include <linux/if_tun.h>
#include <malloc.h>
#include <net/if.h>
#include <sched.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "common/byte_order.h"
#include "common/engine_record.h"
#include "common/log.h"
#include "route/config.h"
#include "tun/device_writer.h"
#include "tun/vnet.h"

namespace {

constexpr size_t kMaxPacket = 65535;
// Frames up to this many bytes the loop writes itself while the device
// writer sleeps (see send_frame).
constexpr size_t kLoopWriteBytes = 2048;

// The tunnel descriptor carries one whole IP packet per read and per write:
// a TUN device (IFF_NO_PI, with or without a virtio-net header in front of
// every packet) or, under test, a datagram or sequenced-packet socket. Loop
// thread only.
struct TunPort {
  int fd = -1;
  bool socket = false;
  size_t mtu = 1500;  // the device's MTU when the descriptor is a TUN device
  vc::TunOffloads offloads;
};
constexpr uint8_t kPlainHeader[vc::kVnetHeaderSize] = {};  // a whole packet, nothing for the kernel to do

// TCP segments the stack sends to a device with segmentation offload wait
// here while they continue one another, and leave as one super-segment when
// the next packet does not continue them, at the end of the loop pass, or
// before any other write. Their payloads are written from the stack's own
// buffers, each held by a reference until written. Loop thread only.
struct PendingSegments {
  vc::TcpCoalescer coalescer;
  vc_pbuf_t* held[vc::TcpCoalescer::kMaxPieces] = {};
  size_t held_count = 0;
  void release() {
    for (size_t i = 0; i < held_count; ++i) vc_pbuf_free(held[i]);
    held_count = 0;
  }
};

// Packets to a socket wait here during a loop pass and leave in one sendmmsg
// call at its end (or when the batch is full). A TUN device takes one packet
// per write whatever is done, so its packets are written at once, straight
// from the stack's buffer. Loop thread only.
constexpr size_t kOutBatch = 64;
struct OutQueue {
  std::unique_ptr<uint8_t[]> frames;  // kOutBatch slots of kMaxPacket bytes, allocated on first use
  struct iovec iov[kOutBatch];
  struct mmsghdr msgs[kOutBatch];
  size_t count = 0;
  int fd = -1;
};

}  // namespace

namespace vc {
// An engine's packet path between its tunnel descriptor and the stack (loop
// thread): what the descriptor is, the frames waiting to leave and the
// counters its log lines report.
struct TunPath {
  TunPort port;
  PendingSegments pending;
  OutQueue out;
  // A TUN device's packets leave through the writer thread while it runs
  // (from the first packet out to the end of the engine's loop), else
  // through frame, written at once. The thread starts with the first packet
  // written while writer_on_demand is set (from when the device is first
  // seen to the end of the loop): an engine that never sends costs no thread.
  std::unique_ptr<DeviceWriter> writer;
  bool writer_on_demand = false;
  DeviceFrame frame;
  uint32_t input_count = 0;
  uint32_t output_count = 0;
  // Counted by whichever thread writes.
  std::atomic<uint64_t> out_ok{0};
  std::atomic<uint64_t> out_drop{0};
  std::atomic<bool> split_logged{false};
  uint32_t assert_count = 0;
  int read_total = 0;
  uint32_t odd_segments_dropped = 0;  // super-segments of a type the stack cannot take
  // The engine's stack, made when the engine starts with a tunnel (null
  // without one, and before), freed with the path.
  std::unique_ptr<vc_stack_t, decltype(&vc_stack_free)> stack{nullptr, &vc_stack_free};
  ~TunPath() {
    // What the writer holds goes out first; then the stack, while the rest
    // of the path is whole: the resets it sends for connections still in it
    // pass through the path, written at once.
    if (writer) writer->stop();
    stack.reset();
    pending.release();
  }
};

std::unique_ptr<TunPath, PartDeleter> make_tun_path() { return std::unique_ptr<TunPath, PartDeleter>(new TunPath()); }
void PartDeleter::operator()(TunPath* tun) const noexcept { delete tun; }
}  // namespace vc

namespace {

// The engine's packet path and its tunnel descriptor; null without either.
vc::TunPath* path_of(vc_engine_t* e, int& fd) {
  fd = e != nullptr ? e->tun_fd.load() : -1;
  return fd >= 0 ? e->tun.get() : nullptr;
}

void count_drop(vc::TunPath& path, size_t length, int err) {
  uint64_t drops = ++path.out_drop;
  if (drops <= 8 || drops % 256 == 0)
    vc_logf(3, "[TUN-OUT] DROPPED frame (%zu bytes) errno=%d — drops=%llu ok=%llu", length, err,
            static_cast<unsigned long long>(drops), static_cast<unsigned long long>(path.out_ok.load()));
}

// A device opened with a virtio-net header is asked for checksum and
// segmentation offload: it then hands over and takes TCP super-segments of
// up to 64 KiB, one read or write each. Whatever it refuses, the header
// stays and packets are whole.
vc::TunOffloads device_offloads(int fd) {
  struct ifreq ifr{};
  if (ioctl(fd, TUNGETIFF, &ifr) != 0 || (ifr.ifr_flags & IFF_VNET_HDR) == 0) return {};
  int size = static_cast<int>(vc::kVnetHeaderSize);
  if (ioctl(fd, TUNSETVNETHDRSZ, &size) != 0) {
    vc_logf(3, "[TUN] cannot set the virtio-net header size: %s", strerror(errno));
  }
  vc::TunOffloads o = vc::negotiate_offloads(true, [fd](unsigned mask) {
    return ioctl(fd, TUNSETOFFLOAD, static_cast<unsigned long>(mask)) == 0;
  });
  vc_logf(2, "[TUN] device offloads: checksum=%s segmentation=%s", o.checksum ? "on" : "off",
          o.segmentation ? "on" : "off");
  return o;
}

// The MTU of the TUN device behind fd, 0 when fd is no TUN device.
size_t device_mtu(int fd) {
  struct ifreq ifr{};
  if (ioctl(fd, TUNGETIFF, &ifr) != 0) return 0;
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 0;
  int rc = ioctl(s, SIOCGIFMTU, &ifr);
  ::close(s);
  return rc == 0 && ifr.ifr_mtu > 0 ? static_cast<size_t>(ifr.ifr_mtu) : 0;
}

void write_frame(void* ctx, const vc::DeviceFrame& frame);

const TunPort& port_of(vc::TunPath& path, int fd) {
  TunPort& port = path.port;
  if (port.fd != fd) {
    port.fd = fd;
    struct stat st{};
    port.socket = fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
    size_t mtu = port.socket ? 0 : device_mtu(fd);
    port.mtu = mtu >= 576 && mtu <= kMaxPacket ? mtu : 1500;
    port.offloads = port.socket ? vc::TunOffloads{} : device_offloads(fd);
    vc_stack_tcp_checksum_offload(path.stack.get(), port.offloads.checksum ? 1 : 0);
    if (path.writer) path.writer->drain();  // what was queued for the old descriptor
    // The writer (its queue of frames, a quarter of a MiB, and its thread)
    // is made with the device's first packet.
    if (!port.socket) path.writer_on_demand = true;
  }
  return port;
}

// Writes one packet given as pieces (at most a super-segment's), behind a
// virtio-net header when the descriptor takes one (vnet; header null: a
// whole packet); packet bytes written or -1. Any thread: the writer's, or
// the loop's while no writer runs.
ssize_t write_pieces(vc::TunPath& path, int fd, bool vnet, const vc::VnetHeader* header,
                     const struct iovec* pieces, int count) {
  constexpr int kMaxIov = static_cast<int>(vc::DeviceFrame::kMaxPieces) + 1;
  uint8_t prefix[vc::kVnetHeaderSize];
  struct iovec iov[kMaxIov];
  int n_iov = 0;
  size_t before = 0;
  if (vnet) {
    if (header != nullptr) vc::encode_vnet_header(*header, prefix);
    iov[n_iov++] = {header != nullptr ? prefix : const_cast<uint8_t*>(kPlainHeader), vc::kVnetHeaderSize};
    before = vc::kVnetHeaderSize;
  }
  size_t length = 0;
  for (int i = 0; i < count && n_iov < kMaxIov; ++i) {
    iov[n_iov++] = pieces[i];
    length += pieces[i].iov_len;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    ssize_t n = n_iov == 1 ? ::write(fd, iov[0].iov_base, iov[0].iov_len) : ::writev(fd, iov, n_iov);
    if (n >= 0) {
      path.out_ok.fetch_add(1, std::memory_order_relaxed);
      return n >= static_cast<ssize_t>(before) ? n - static_cast<ssize_t>(before) : 0;
    }
    if (errno == EINTR) {
      --attempt;
      continue;
    }
    if (errno != EAGAIN && errno != ENOBUFS) break;
    sched_yield();
  }
  int err = errno;
  count_drop(path, length, err);
  errno = err;
  return -1;
}

bool takes_vnet_header(const vc::TunPath& path, int fd) { return fd == path.port.fd && path.port.offloads.vnet_header; }

ssize_t write_packet(vc::TunPath& path, int fd, const uint8_t* packet, size_t length) {
  struct iovec piece = {const_cast<uint8_t*>(packet), length};
  return write_pieces(path, fd, takes_vnet_header(path, fd), nullptr, &piece, 1);
}

// A super-segment the device would not take after all: its segments one by one.
void write_segments(vc::TunPath& path, const vc::DeviceFrame& frame) {
  if (!path.split_logged.exchange(true))
    vc_logf(3, "[TUN] the device refused a %zu-byte super-segment: sending its segments", frame.length);
  auto joined = std::make_unique<uint8_t[]>(frame.length);
  size_t at = 0;
  for (size_t i = 0; i < frame.count; ++i) {
    memcpy(joined.get() + at, frame.pieces[i].iov_base, frame.pieces[i].iov_len);
    at += frame.pieces[i].iov_len;
  }
  // The checksum field holds the pseudo-header sum: the split recomputes it.
  vc::split_tcp_super_segment(joined.get(), frame.length, frame.header,
                              [&path, &frame](const uint8_t* segment, size_t n) {
                                struct iovec piece = {const_cast<uint8_t*>(segment), n};
                                write_pieces(path, frame.fd, frame.vnet, nullptr, &piece, 1);
                              });
}

// Writes one frame to its descriptor (the writer thread's work, or the
// loop's while no writer runs).
void write_frame(void* ctx, const vc::DeviceFrame& frame) {
  auto& path = *static_cast<vc::TunPath*>(ctx);
  ssize_t w = write_pieces(path, frame.fd, frame.vnet, frame.has_header ? &frame.header : nullptr, frame.pieces,
                           static_cast<int>(frame.count));
  if (w < 0 && errno == EINVAL && frame.has_header && frame.header.gso_type != vc::kGsoNone)
    write_segments(path, frame);
}

// The writer thread, started here when its first packet is due; null when
// the loop writes itself.
vc::DeviceWriter* running_writer(vc::TunPath& path) {
  if (path.writer && path.writer->running()) return path.writer.get();
  if (!path.writer_on_demand) return nullptr;
  path.writer_on_demand = false;
  if (!path.writer) path.writer = std::make_unique<vc::DeviceWriter>(write_frame, &path);
  if (path.writer->start()) return path.writer.get();
  vc_logf(3, "[TUN] no writer thread: the loop writes to the device itself");
  return nullptr;
}

// A frame for the next packet to fd: a slot of the writer's queue while it
// runs, else the path's own. Filled, it goes to send_frame.
vc::DeviceFrame& open_frame(vc::TunPath& path, int fd) {
  vc::DeviceWriter* writer = running_writer(path);
  vc::DeviceFrame& f = writer != nullptr ? writer->next() : path.frame;
  if (&f == &path.frame) f.reset();
  f.fd = fd;
  f.vnet = takes_vnet_header(path, fd);
  return f;
}

// Queues a filled frame for the writer, or writes it now (at once: when no
// writer runs, or when the frame refers to bytes that are not held and may
// change once this returns). The frame's buffers are released once written.
void send_frame(vc::TunPath& path, vc::DeviceFrame& f, bool at_once) {
  vc::DeviceWriter* writer = path.writer && path.writer->running() ? path.writer.get() : nullptr;
  if (writer != nullptr && !at_once) {
    // A small frame while the writer sleeps goes out from here, from the
    // writer's slot, which stays free: waking the writer for it (a futex
    // call here, a wake-up and a context switch there) costs more than the
    // write. A connection's handshake, acknowledgements and short answers
    // are such frames; a download's keep the writer awake.
    if (f.length > kLoopWriteBytes || !writer->asleep()) {
      writer->submit();
      return;
    }
  } else if (writer != nullptr) {
    writer->drain();  // keeps the packets in order
  }
  write_frame(&path, f);
  for (size_t i = 0; i < f.held_count; ++i) vc_pbuf_free(f.held[i]);
  f.held_count = 0;
}

// Adds bytes of a packet to a frame: from where they lie when owner (the
// stack buffer holding them) is given, a reference to it held until the
// frame is written; else copied. False when a copy does not fit: the bytes
// are then referred to as they are, and the frame must be written at once.
bool add_bytes(vc::DeviceFrame& f, const uint8_t* bytes, size_t n, vc_pbuf_t* owner) {
  if (owner != nullptr && f.hold(owner)) {
    vc_pbuf_ref(owner);
    f.refer(bytes, n);
    return true;
  }
  if (f.copy(bytes, n)) return true;
  f.refer(bytes, n);
  return false;
}

// One whole packet to the device, written from its owner's buffer or
// copied (at_once: written before this returns).
void write_whole(vc::TunPath& path, int fd, const uint8_t* packet, size_t length, vc_pbuf_t* owner,
                 bool at_once = false) {
  vc::DeviceFrame& f = open_frame(path, fd);
  bool held = add_bytes(f, packet, length, owner);
  send_frame(path, f, at_once || !held);
}

void write_single(vc::TunPath& path, int fd, const uint8_t* packet, size_t length, vc_pbuf_t* owner,
                  bool at_once = false);

void flush_coalesced(vc::TunPath& path, int fd) {
  PendingSegments& p = path.pending;
  if (p.coalescer.empty()) return;
  vc::DeviceFrame& f = open_frame(path, fd);
  struct iovec pieces[vc::TcpCoalescer::kMaxPieces + 1];
  size_t length = 0;
  size_t count = p.coalescer.take(f.header, pieces, length);
  f.has_header = true;
  // The headers are the coalescer's (reused by its next add); the payloads
  // lie in the stack buffers held for them, whose references the frame takes.
  bool copied = count > 0 && f.copy(pieces[0].iov_base, pieces[0].iov_len);
  if (!copied && count > 0) f.refer(pieces[0].iov_base, pieces[0].iov_len);
  for (size_t i = 1; i < count; ++i) f.refer(pieces[i].iov_base, pieces[i].iov_len);
  for (size_t i = 0; i < p.held_count; ++i) f.hold(p.held[i]);
  p.held_count = 0;
  send_frame(path, f, !copied);
}

// One frame of the stack to a device with a virtio-net header: TCP segments
// are joined into super-segments, or at least leave their checksum to the
// kernel, as the device agreed. owner: the stack buffer holding the bytes,
// null when they lie in a temporary buffer (they are then copied or sent at
// once).
void emit_to_device(vc::TunPath& path, int fd, const uint8_t* packet, size_t length, vc_pbuf_t* owner) {
  const vc::TunOffloads& o = path.port.offloads;
  PendingSegments& p = path.pending;
  if (o.segmentation && owner != nullptr) {
    if (!p.coalescer.add(packet, length)) {
      flush_coalesced(path, fd);
      if (!p.coalescer.add(packet, length)) {
        write_single(path, fd, packet, length, owner);
        return;
      }
    }
    vc_pbuf_ref(owner);
    p.held[p.held_count++] = owner;
    if (p.coalescer.closed()) flush_coalesced(path, fd);
    return;
  }
  flush_coalesced(path, fd);
  write_single(path, fd, packet, length, owner);
}

// One packet to a device with a virtio-net header: a TCP segment leaves its
// checksum to the kernel when the device agreed to complete it (the stack
// then leaves the field zero).
void write_single(vc::TunPath& path, int fd, const uint8_t* packet, size_t length, vc_pbuf_t* owner,
                  bool at_once) {
  const vc::TunOffloads& o = path.port.offloads;
  vc::VnetHeader header;
  uint16_t pseudo = 0;
  if (!o.checksum || !vc::partial_tcp_checksum(packet, length, header, pseudo) || header.flags == 0 ||
      header.hdr_len > vc::TcpCoalescer::kMaxHeader) {
    write_whole(path, fd, packet, length, owner, at_once);
    return;
  }
  // Only the headers are copied, to carry the pseudo-header sum.
  vc::DeviceFrame& f = open_frame(path, fd);
  f.has_header = true;
  f.header = header;
  size_t head_length = header.hdr_len;
  f.copy(packet, head_length);
  auto* field = static_cast<uint8_t*>(f.pieces[0].iov_base) + header.csum_start + header.csum_offset;
  field[0] = static_cast<uint8_t>(pseudo >> 8);
  field[1] = static_cast<uint8_t>(pseudo);
  bool held = add_bytes(f, packet + head_length, length - head_length, owner);
  send_frame(path, f, at_once || !held);
}

void flush_out_queue(vc::TunPath& path) {
  OutQueue& q = path.out;
  size_t next = 0;
  bool retried = false;
  while (next < q.count) {
    int n = ::sendmmsg(q.fd, q.msgs + next, static_cast<unsigned>(q.count - next), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      path.out_ok += static_cast<uint64_t>(n);
      next += static_cast<size_t>(n);
      retried = false;
      continue;
    }
    int err = n < 0 ? errno : EAGAIN;
    if (err == EINTR) continue;
    // A full receiver gets one yield and one more try per frame; the loop
    // thread never blocks on it.
    if ((err == EAGAIN || err == ENOBUFS) && !retried) {
      retried = true;
      sched_yield();
      continue;
    }
    count_drop(path, q.iov[next].iov_len, err);
    ++next;
    retried = false;
  }
  q.count = 0;
}

void queue_packet(vc::TunPath& path, int fd, const uint8_t* packet, size_t length) {
  OutQueue& q = path.out;
  if (q.count > 0 && q.fd != fd) flush_out_queue(path);
  if (!q.frames) q.frames.reset(new (std::nothrow) uint8_t[kOutBatch * kMaxPacket]);
  if (!q.frames) {
    write_packet(path, fd, packet, length);
    return;
  }
  q.fd = fd;
  uint8_t* slot = q.frames.get() + q.count * kMaxPacket;
  memcpy(slot, packet, length);
  q.iov[q.count] = {slot, length};
  memset(&q.msgs[q.count], 0, sizeof q.msgs[q.count]);
  q.msgs[q.count].msg_hdr.msg_iov = &q.iov[q.count];
  q.msgs[q.count].msg_hdr.msg_iovlen = 1;
  if (++q.count == kOutBatch) flush_out_queue(path);
}

uint32_t sum_words(const uint8_t* data, size_t length, uint32_t sum) {
  for (size_t i = 0; i + 1 < length; i += 2) sum += static_cast<uint32_t>((data[i] << 8) | data[i + 1]);
  if (length & 1) sum += static_cast<uint32_t>(data[length - 1] << 8);
  return sum;
}

uint16_t fold(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum & 0xffff);
}

// Checksum over the IPv6 pseudo-header plus the upper-layer message.
uint16_t checksum6(const uint8_t* src, const uint8_t* dst, uint8_t next, const uint8_t* msg, size_t length) {
  uint32_t sum = sum_words(src, 16, 0);
  sum = sum_words(dst, 16, sum);
  sum += static_cast<uint32_t>(length >> 16) + static_cast<uint32_t>(length & 0xffff);
  sum += next;
  return fold(sum_words(msg, length, sum));
}

}  // namespace

namespace vc {

uint16_t inet_checksum(const uint8_t* data, size_t length, uint32_t seed) { return fold(sum_words(data, length, seed)); }

namespace {

// The header in front of a packet of `total` bytes the engine makes itself:
// IPv4 (20 bytes, with its checksum) or IPv6 (40 bytes), hop limit 64.
void put_ip_header(uint8_t* out, bool v4, uint8_t protocol, bool dont_fragment, const uint8_t* source,
                   const uint8_t* destination, size_t total) {
  if (v4) {
    memset(out, 0, 20);
    out[0] = 0x45;
    store_be16(out + 2, static_cast<uint16_t>(total));
    if (dont_fragment) out[6] = 0x40;
    out[8] = 64;
    out[9] = protocol;
    memcpy(out + 12, source, 4);
    memcpy(out + 16, destination, 4);
    store_be16(out + 10, inet_checksum(out, 20));
  } else {
    memset(out, 0, 40);
    out[0] = 0x60;
    store_be16(out + 4, static_cast<uint16_t>(total - 40));
    out[6] = protocol;
    out[7] = 64;
    memcpy(out + 8, source, 16);
    memcpy(out + 24, destination, 16);
  }
}

}  // namespace

size_t icmp_auto_reply(const uint8_t* p, size_t length, uint8_t* out, size_t capacity) {
  if (length == 0 || length > 1600 || length > capacity) return 0;
  int version = p[0] >> 4;
  if (version == 6) {
    if (length < 48 || p[6] != 58) return 0;
    uint8_t type = p[40];
    uint8_t reply = type == 128 ? 129 : type == 139 ? 140 : 0;
    if (reply == 0) return 0;
    memcpy(out, p, length);
    memcpy(out + 8, p + 24, 16);
    memcpy(out + 24, p + 8, 16);
    out[40] = reply;
    out[42] = out[43] = 0;
    store_be16(out + 42, checksum6(out + 8, out + 24, 58, out + 40, length - 40));
    return length;
  }
  if (version != 4 || length < 28 || p[9] != 1) return 0;
  size_t hl = static_cast<size_t>(p[0] & 0x0f) * 4;
  if (hl < 20 || length < hl + 8) return 0;
  uint8_t type = p[hl];
  uint8_t reply = type == 8 ? 0 : type == 13 ? 14 : type == 15 ? 16 : 0xff;
  if (reply == 0xff) return 0;
  memcpy(out, p, length);
  memcpy(out + 12, p + 16, 4);
  memcpy(out + 16, p + 12, 4);
  out[10] = out[11] = 0;
  store_be16(out + 10, inet_checksum(out, hl));
  out[hl] = reply;
  out[hl + 2] = out[hl + 3] = 0;
  store_be16(out + hl + 2, inet_checksum(out + hl, length - hl));
  return length;
}

size_t build_udp_packet(const vc_ip_endpoint_t& from, const vc_ip_endpoint_t& to, const uint8_t* payload,
                        size_t length, uint8_t* out, size_t capacity) {
  if (from.family != to.family) return 0;
  size_t hl = from.family == 4 ? 20 : 40;
  size_t total = hl + 8 + length;
  if (total > capacity || 8 + length > 0xffff || (from.family == 4 && total > 0xffff)) return 0;
  uint8_t* u = out + hl;
  store_be16(u, from.port);
  store_be16(u + 2, to.port);
  store_be16(u + 4, static_cast<uint16_t>(8 + length));
  u[6] = u[7] = 0;
  if (length > 0) memcpy(u + 8, payload, length);
  put_ip_header(out, from.family == 4, 17, true, from.addr, to.addr, total);
  if (from.family == 4) {
    uint32_t sum = sum_words(out + 12, 8, 0) + 17 + static_cast<uint32_t>(8 + length);
    uint16_t c = fold(sum_words(u, 8 + length, sum));
    store_be16(u + 6, c == 0 ? 0xffff : c);
  } else {
    uint16_t c = checksum6(out + 8, out + 24, 17, u, 8 + length);
    store_be16(u + 6, c == 0 ? 0xffff : c);
  }
  return total;
}

size_t build_udp_refusal(const vc_ip_endpoint_t& client, const vc_ip_endpoint_t& dst, const uint8_t* payload,
                         size_t length, uint8_t* out, size_t capacity) {
  constexpr size_t kQuotedPayload = 64;
  if (client.family != dst.family) return 0;
  bool v4 = client.family == 4;
  size_t hl = v4 ? 20 : 40;
  size_t quoted = length < kQuotedPayload ? length : kQuotedPayload;
  size_t total = hl + 8 + hl + 8 + quoted;
  if (total > capacity) return 0;
  uint8_t* icmp = out + hl;
  uint8_t* q = icmp + 8;
  if (vc::build_udp_packet(client, dst, payload, quoted, q, capacity - hl - 8) == 0) return 0;
  // The quoted headers carry the datagram's real lengths.
  size_t udp_length = 8 + length;
  if (udp_length <= 0xffff) store_be16(q + hl + 4, static_cast<uint16_t>(udp_length));
  if (v4) {
    if (hl + udp_length <= 0xffff) store_be16(q + 2, static_cast<uint16_t>(hl + udp_length));
    q[10] = q[11] = 0;
    store_be16(q + 10, inet_checksum(q, hl));
  } else if (udp_length <= 0xffff) {
    store_be16(q + 4, static_cast<uint16_t>(udp_length));
  }
  memset(icmp, 0, 8);
  put_ip_header(out, v4, v4 ? 1 : 58, false, dst.addr, client.addr, total);
  if (v4) {
    icmp[0] = 3;    // destination unreachable
    icmp[1] = 13;   // administratively prohibited
    store_be16(icmp + 2, inet_checksum(icmp, total - hl));
  } else {
    icmp[0] = 1;  // destination unreachable
    icmp[1] = 1;  // administratively prohibited
    store_be16(icmp + 2, checksum6(out + 8, out + 24, 58, icmp, total - 40));
  }
  return total;
}

}  // namespace vc

namespace {

// Answers an ICMP echo (or sibling) request at once when the configuration
// asks for it; true when the packet was answered and is done with.
bool auto_reply(vc_engine_t* engine, const uint8_t* ip, size_t len) {
  vc_config_t* cfg = engine != nullptr ? engine->config.load() : nullptr;
  if (cfg != nullptr && !cfg->icmp_auto_reply) return false;
  uint8_t reply[1600];
  size_t r = vc::icmp_auto_reply(ip, len, reply, sizeof reply);
  if (r == 0) return false;
  vc_tun_write_raw(engine, reply, r);
  return true;
}

// The first twenty packets are logged as they enter the stack.
void log_first_input(uint32_t n, const uint8_t* ip, size_t len) {
  int version = ip[0] >> 4;
  int proto = 0;
  unsigned d[4] = {0, 0, 0, 0};
  unsigned port = 0;
  if (version == 4 && len >= 20) {
    proto = ip[9];
    for (int i = 0; i < 4; ++i) d[i] = ip[16 + i];
    size_t hl = static_cast<size_t>(ip[0] & 0x0f) * 4;
    if ((proto == 6 || proto == 17) && len >= hl + 4) port = static_cast<unsigned>((ip[hl + 2] << 8) | ip[hl + 3]);
  }
  vc_logf(0, "[LWIP-IN] pkt#%u len=%zu v=%d proto=%d dst=%u.%u.%u.%u:%u", n, len, version, proto, d[0], d[1], d[2],
          d[3], port);
}

void log_after_input(const vc::TunPath& path, uint32_t n, int version, int rc) {
  if (n <= 20)
    vc_logf(0, version == 4 ? "[LWIP-IN] pkt#%u step=AFTER_IP_INPUT rc=%d asserts=%u"
                            : "[LWIP-IN] pkt#%u step=AFTER_IP6_INPUT rc=%d asserts=%u",
            n, rc, path.assert_count);
}

// IPv4 packets to addresses routed through the WireGuard device in L3
// passthrough mode leave through it whole, past the stack.
bool l3_passthrough(vc_engine_t* engine, const uint8_t* ip, size_t len) {
  if (len < 20 || (ip[0] >> 4) != 4 || vc_wg_l3_send(engine, ip, len) == 0) return false;
  if (engine != nullptr) engine->bytes_up.fetch_add(len);
  return true;
}

// One packet read into a stack buffer: answered here, or handed to the stack
// (which takes the buffer). False when the buffer is still the caller's.
bool input_buffer(vc_engine_t* engine, vc_pbuf_t* p, size_t len) {
  const uint8_t* ip = vc_pbuf_bytes(p);
  if (len == 0) return false;
  if (auto_reply(engine, ip, len)) return false;
  if (l3_passthrough(engine, ip, len)) return false;
  uint32_t n = ++engine->tun->input_count;
  if (n <= 20) log_first_input(n, ip, len);
  int version = ip[0] >> 4;
  if (version != 4 && version != 6) return false;
  log_after_input(*engine->tun, n, version, vc_stack_input_packet(engine->tun->stack.get(), p, len));
  return true;
}

// Read buffers of the tunnel descriptor: stack packet buffers filled in
// place, so a packet is never copied between the read and the stack. Spares
// are kept across passes; one handed to the stack is replaced on next use.
constexpr unsigned kReadBatch = 32;
constexpr int kReadBudget = 256;  // packets per readiness event
struct ReadSlots {
  size_t size = 0;
  vc_pbuf_t* spare[kReadBatch] = {};
  struct iovec iov[kReadBatch];
  struct mmsghdr msgs[kReadBatch];
  ~ReadSlots() { release(); }
  void release() {
    for (auto& p : spare) {
      if (p != nullptr) vc_pbuf_free(p);
      p = nullptr;
    }
  }
  vc_pbuf_t* get(unsigned i, size_t want) {
    if (size != want) {
      release();
      size = want;
    }
    if (spare[i] == nullptr) spare[i] = vc_stack_packet_alloc(size);
    return spare[i];
  }
};

// What a read call's result means for the read loop; unexpected errors are
// logged (EAGAIN only says the descriptor is drained for now). EBADFD is the
// device's own end: its interface was deleted (by hand, or with the network
// namespace it was in), and the descriptor stays readable with that error
// for as long as it is open.
enum class ReadStep { data, retry, stop, gone };
ReadStep read_step(ssize_t n) {
  if (n > 0) return ReadStep::data;
  if (n < 0 && errno == EINTR) return ReadStep::retry;
  if (n < 0 && errno == EBADFD) return ReadStep::gone;
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
    vc_logf(3, "[TUN] read error: %s (errno=%d)", strerror(errno), errno);
  return ReadStep::stop;
}

// One read of the device into bytes (capacity bytes), the virtio-net header
// taken off into header when the device has one. A super-segment is handed
// on whole: the stack takes in-window data of any length up to 64 KiB, and
// its checksum (possibly partial) is not checked. Anything else the header
// asks for (UDP segmentation, which is never switched on) is dropped: skip
// is set.
ssize_t read_device(vc::TunPath& path, int fd, uint8_t* bytes, size_t capacity, vc::VnetHeader& header,
                    bool& skip) {
  const TunPort& port = path.port;
  skip = false;
  header = vc::VnetHeader{};
  if (!port.offloads.vnet_header) return ::read(fd, bytes, capacity);
  uint8_t prefix[vc::kVnetHeaderSize];
  struct iovec iov[2] = {{prefix, sizeof prefix}, {bytes, capacity}};
  ssize_t n = ::readv(fd, iov, 2);
  if (n < 0) return n;
  if (n <= static_cast<ssize_t>(sizeof prefix)) {
    skip = true;
    return 0;
  }
  header = vc::decode_vnet_header(prefix);
  uint8_t gso = header.gso_type & static_cast<uint8_t>(~vc::kGsoEcn);
  if (gso != vc::kGsoNone && gso != vc::kGsoTcpV4 && gso != vc::kGsoTcpV6) {
    if (++path.odd_segments_dropped <= 8)
      vc_logf(3, "[TUN] dropped a super-segment of type %u", static_cast<unsigned>(gso));
    skip = true;
    return 0;
  }
  return n - static_cast<ssize_t>(sizeof prefix);
}

// Packets up to this size are copied into a buffer of their own, so that a
// large read buffer is not held by an ACK.
constexpr size_t kCopyBelow = 2048;

// A packet the device left unfinished (a super-segment, or a partial
// checksum) is made whole before it can leave the machine: while L3
// passthrough is up, packets to routed addresses go out through the
// WireGuard device as they are. True when the packet was handled here.
bool input_whole_packets(vc_engine_t* engine, uint8_t* bytes, size_t length, const vc::VnetHeader& header) {
  bool segments = (header.gso_type & static_cast<uint8_t>(~vc::kGsoEcn)) != vc::kGsoNone;
  if ((!segments && (header.flags & vc::kVnetNeedsCsum) == 0) || vc_wg_l3_is_up(engine) == 0) return false;
  if (!segments) {
    if (!vc::complete_partial_checksum(bytes, length, header)) return true;  // offsets outside: dropped
    vc_tun_input_packet(engine, bytes, length);
    return true;
  }
  vc::split_tcp_super_segment(bytes, length, header, [engine](const uint8_t* segment, size_t n) {
    vc_tun_input_packet(engine, segment, n);
  });
  return true;
}

}  // namespace

extern "C" {

int vc_lwip_init(vc_engine_t* engine) {
  int fd = engine != nullptr ? engine->tun_fd.load() : -1;
  // Without a tunnel no packet reaches a stack: none is made, and another
  // engine's tunnel may have the process's.
  if (fd < 0) return 0;
  vc_config_t* cfg = engine->config.load();
  int mtu = cfg != nullptr && cfg->mtu > 0 ? cfg->mtu : 1500;
  // A TUN device's own MTU is what its packets can be: the stack follows
  // it, so that its segments are as large as the device lets them be.
  const TunPort& port = port_of(*engine->tun, fd);
  if (!port.socket && static_cast<int>(port.mtu) > mtu) mtu = static_cast<int>(port.mtu);
  if (port.socket) {
    // A socket under test carries bursts of whole packets both ways.
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  // Packet buffers (tens of KiB each, freed as they are acknowledged) and
  // the flows' relay buffers (up to a few hundred KiB while a transfer runs)
  // come from the C library's heap. With its default thresholds buffers
  // above 128 KiB are mapped and unmapped on every use and the heap is given
  // back and faulted in again many times a second: a third of the engine's
  // time on an upload went to page faults. Fixed thresholds keep them on the
  // heap; at most a few MiB of free heap stay with the process.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
  int refusal = 0;
  engine->tun->stack.reset(vc_stack_new(mtu, cfg != nullptr ? cfg->ipv6 : 0, engine, &refusal));
  if (engine->tun->stack == nullptr) {
    vc_engine_logf(engine, 4, "[LWIP] no network stack for the tunnel: %s",
                   refusal == VC_STACK_REFUSED_LIVE      ? "other engines' tunnels hold every copy of this process's stack"
                   : refusal == VC_STACK_REFUSED_BINDING ? "the object binding's stack owns this process"
                                                         : "out of memory");
    return -1;
  }
  vc_stack_tcp_checksum_offload(engine->tun->stack.get(), port.offloads.checksum ? 1 : 0);
  vc_engine_logf(engine, 2, "lwIP network stack initialized (copy %d)", vc_stack_copy_index(engine->tun->stack.get()));
  return 0;
}

void vc_lwip_bind_thread(vc_engine_t* engine) {
  vc_stack_bind_thread(engine != nullptr && engine->tun ? engine->tun->stack.get() : nullptr);
}

void vc_lwip_check_timeouts(vc_engine_t* engine) {
  if (engine != nullptr) vc_stack_check_timeouts(engine->tun->stack.get());
}

void vc_tun_input_packet(vc_engine_t* engine, const uint8_t* ip, size_t len) {
  if (len == 0) return;
  if (auto_reply(engine, ip, len)) return;
  if (l3_passthrough(engine, ip, len)) return;
  if (engine == nullptr) return;
  uint32_t n = ++engine->tun->input_count;
  if (n <= 20) log_first_input(n, ip, len);
  int version = ip[0] >> 4;
  if (len > kMaxPacket || (version != 4 && version != 6)) {
    if (n <= 20) vc_logf(4, "[LWIP-IN] pkt#%u ref-pbuf alloc FAILED (len=%zu)", n, len);
    return;
  }
  log_after_input(*engine->tun, n, version, vc_stack_input(engine->tun->stack.get(), ip, len));
}

// Reads what the tunnel descriptor holds, up to kReadBudget packets: a
// socket in batches of kReadBatch with recvmmsg, a TUN device one read per
// packet (it has no batch read). False once the device is gone.
bool vc_tun_read_batch(vc_engine_t* engine) {
  if (engine == nullptr) return true;
  int fd = engine->tun_fd.load();
  if (fd < 0) return true;
  bool gone = false;
  static thread_local ReadSlots slots;
  const TunPort& port = port_of(*engine->tun, fd);
  vc_config_t* cfg = engine->config.load();
  // A device hands over at most its MTU; a socket any datagram.
  size_t size = port.socket || port.offloads.segmentation ? kMaxPacket : port.mtu;
  if (cfg != nullptr && cfg->mtu > 0 && static_cast<size_t>(cfg->mtu) > size)
    size = static_cast<size_t>(cfg->mtu) < kMaxPacket ? static_cast<size_t>(cfg->mtu) : kMaxPacket;
  int count = 0;
  vc_udp_gather_begin(engine);
  while (count < kReadBudget) {
    if (!port.socket) {
      vc_pbuf_t* p = slots.get(0, size);
      if (p == nullptr) break;
      bool skip = false;
      vc::VnetHeader header;
      ssize_t n = read_device(*engine->tun, fd, vc_pbuf_bytes(p), size, header, skip);
      if (skip) {
        ++count;
        continue;
      }
      ReadStep step = read_step(n);
      if (step == ReadStep::retry) continue;
      gone = step == ReadStep::gone;
      if (step != ReadStep::data) break;
      if (input_whole_packets(engine, vc_pbuf_bytes(p), static_cast<size_t>(n), header))
        ;  // made whole and handed on as copies
      else if (size > kCopyBelow && static_cast<size_t>(n) < kCopyBelow)
        vc_tun_input_packet(engine, vc_pbuf_bytes(p), static_cast<size_t>(n));
      else if (input_buffer(engine, p, static_cast<size_t>(n)))
        slots.spare[0] = nullptr;
      ++count;
      continue;
    }
    unsigned want = 0;
    for (; want < kReadBatch && count + static_cast<int>(want) < kReadBudget; ++want) {
      vc_pbuf_t* p = slots.get(want, size);
      if (p == nullptr) break;
      slots.iov[want] = {vc_pbuf_bytes(p), size};
      memset(&slots.msgs[want], 0, sizeof slots.msgs[want]);
      slots.msgs[want].msg_hdr.msg_iov = &slots.iov[want];
      slots.msgs[want].msg_hdr.msg_iovlen = 1;
    }
    if (want == 0) break;
    int n = ::recvmmsg(fd, slots.msgs, want, MSG_DONTWAIT, nullptr);
    ReadStep step = read_step(n);
    if (step == ReadStep::retry) continue;
    gone = step == ReadStep::gone;
    if (step != ReadStep::data) break;
    for (int i = 0; i < n; ++i) {
      if (slots.msgs[i].msg_len == 0) continue;
      if (input_buffer(engine, slots.spare[i], slots.msgs[i].msg_len)) slots.spare[i] = nullptr;
      ++count;
    }
    if (static_cast<unsigned>(n) < want) break;  // drained for now
  }
  // What the flows gathered from this batch goes upstream now, and the
  // window updates it frees leave with the pass's other packets.
  vc_flow_write_scheduled(engine);
  vc_udp_gather_end(engine);
  if (count > 0) {
    int t = engine->tun->read_total += count;
    vc_engine_logf(engine, t <= 100 ? 2 : 0, "[TUN] read %d packets (total=%d)", count, t);
  }
  return !gone;
}

int vc_stack_emit(void* arg, const uint8_t* packet, size_t length, int version, vc_pbuf_t* owner) {
  int fd = -1;
  vc::TunPath* path = path_of(static_cast<vc_engine_t*>(arg), fd);  // the engine that made the stack
  if (path == nullptr) return 0;
  bool trace = version == 4 && ++path->output_count <= 50;
  const TunPort& port = port_of(*path, fd);
  if (!port.socket && port.offloads.vnet_header && !trace) {
    emit_to_device(*path, fd, packet, length, owner);
    return 0;
  }
  if (trace || !port.socket) {
    // A device takes each packet as it comes; the first packets are written
    // at once so that their log lines tell the write's outcome.
    if (path->out.count > 0) flush_out_queue(*path);
    flush_coalesced(*path, fd);
    if (trace) vc_logf(0, "[NETIF-OUT] #%u writing %zu bytes to tun_fd=%d", path->output_count, length, fd);
    if (port.socket) {
      ssize_t w = write_packet(*path, fd, packet, length);
      vc_logf(0, "[NETIF-OUT] #%u write returned %zd (errno=%d)", path->output_count, w, w < 0 ? errno : 0);
      return 0;
    }
    uint64_t drops = path->out_drop.load();
    if (port.offloads.vnet_header) write_single(*path, fd, packet, length, owner, trace);
    else write_whole(*path, fd, packet, length, owner, trace);
    if (trace)
      vc_logf(0, "[NETIF-OUT] #%u write %s", path->output_count, path->out_drop.load() == drops ? "done" : "dropped");
    return 0;
  }
  queue_packet(*path, fd, packet, length);
  return 0;
}

void vc_tun_flush_output(vc_engine_t* engine) {
  vc_flow_write_scheduled(engine);
  vc::TunPath& path = *engine->tun;
  if (path.out.count > 0) flush_out_queue(path);
  flush_coalesced(path, path.port.fd);
  if (path.writer) path.writer->reclaim();
}

ssize_t vc_tun_write_raw(vc_engine_t* engine, const uint8_t* packet, size_t length) {
  int fd = -1;
  vc::TunPath* path = path_of(engine, fd);
  if (path == nullptr) return -1;
  if (path->out.count > 0) flush_out_queue(*path);  // keeps the packets in order
  flush_coalesced(*path, fd);
  if (path->port.socket || running_writer(*path) == nullptr) return write_packet(*path, fd, packet, length);
  write_whole(*path, fd, packet, length, nullptr);  // copied, or written at once
  return static_cast<ssize_t>(length);
}

void vc_tun_write_packet(vc_engine_t* engine, const uint8_t* packet, size_t length) {
  if (engine == nullptr || packet == nullptr || length == 0 || engine->tun_fd.load() < 0) return;
  ssize_t w = vc_tun_write_raw(engine, packet, length);
  if (w > 0) engine->bytes_down.fetch_add(static_cast<uint64_t>(w));
}

int vc_tun_send_udp(vc_engine_t* engine, const vc_ip_endpoint_t* from, const vc_ip_endpoint_t* to,
                    const uint8_t* payload, size_t length) {
  static thread_local std::unique_ptr<uint8_t[]> buffer(new uint8_t[kMaxPacket + 40]);
  size_t n = vc::build_udp_packet(*from, *to, payload, length, buffer.get(), kMaxPacket);
  if (n == 0) return -1;
  return vc_tun_write_raw(engine, buffer.get(), n) > 0 ? 0 : -1;
}

int vc_tun_send_udp_refusal(vc_engine_t* engine, const vc_ip_endpoint_t* client, const vc_ip_endpoint_t* to,
                            const uint8_t* payload, size_t length) {
  uint8_t packet[200];
  size_t n = vc::build_udp_refusal(*client, *to, payload, length, packet, sizeof packet);
  if (n == 0) return -1;
  return vc_tun_write_raw(engine, packet, n) > 0 ? 0 : -1;
}

void vc_tun_write_counters(vc_engine_t* engine, uint64_t* ok, uint64_t* drop) {
  if (ok != nullptr) *ok = engine->tun->out_ok.load();
  if (drop != nullptr) *drop = engine->tun->out_drop.load();
}

void vc_tun_finish_writes(vc_engine_t* engine) {
  if (engine == nullptr || !engine->tun) return;
  engine->tun->writer_on_demand = false;
  if (engine->tun->writer) engine->tun->writer->stop();
}

void vc_lwip_assert(const char* message, const char* file, int line) {
  // lwIP's assert macro names no stack: the engine whose loop runs here counts it.
  vc_engine_t* e = vc::current_engine();
  vc::TunPath* path = e != nullptr ? e->tun.get() : nullptr;
  uint32_t n = path != nullptr ? ++path->assert_count : 1;
  if (n <= 20) vc_logf(4, "[LWIP-ASSERT #%u] %s  (at %s:%d)", n, message ? message : "(null)", file ? file : "?", line);
}

}  // extern "C"
