#include "tun/tun_io.h"

#include <errno.h>
#include <sched.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <memory>

#include "engine/engine_state.h"
#include "engine/pending_parts.h"

namespace {

uint32_t g_input_count = 0;
uint32_t g_output_count = 0;
uint64_t g_out_ok = 0;
uint64_t g_out_drop = 0;
uint32_t g_assert_count = 0;
constexpr uint32_t kFamilyV4 = 2;
constexpr uint32_t kFamilyV6 = 30;
constexpr size_t kMaxPacket = 65535;

void count_drop(size_t length, int err) {
  ++g_out_drop;
  if (g_out_drop <= 8 || g_out_drop % 256 == 0)
    vc_logf(3, "[TUN-OUT] DROPPED frame (%zu bytes) errno=%d — drops=%llu ok=%llu", length, err,
            static_cast<unsigned long long>(g_out_drop), static_cast<unsigned long long>(g_out_ok));
}

ssize_t write_frame(int fd, const struct iovec* iov, int count, size_t total) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    ssize_t n = ::writev(fd, iov, count);
    if (n >= 0) {
      ++g_out_ok;
      return n;
    }
    if (errno == EINTR) {
      --attempt;
      continue;
    }
    if (errno != EAGAIN && errno != ENOBUFS) break;
    sched_yield();
  }
  count_drop(total, errno);
  return -1;
}

// Frames out of the stack wait here during a loop pass and leave in one
// sendmmsg call at its end (or when the batch is full), so a burst of
// segments costs one system call and one wake-up of the packet pump.
// Loop thread only.
constexpr size_t kOutBatch = 64;
constexpr size_t kOutSlot = 2048;
struct OutQueue {
  uint8_t frames[kOutBatch][kOutSlot];
  struct iovec iov[kOutBatch];
  struct mmsghdr msgs[kOutBatch];
  size_t count = 0;
  int fd = -1;
};
OutQueue g_out;

void flush_out_queue() {
  OutQueue& q = g_out;
  size_t next = 0;
  bool retried = false;
  while (next < q.count) {
    int n = ::sendmmsg(q.fd, q.msgs + next, static_cast<unsigned>(q.count - next), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      g_out_ok += static_cast<uint64_t>(n);
      next += static_cast<size_t>(n);
      retried = false;
      continue;
    }
    int err = n < 0 ? errno : EAGAIN;
    if (err == EINTR) continue;
    if (err == ENOTSOCK) {
      // Not a socket (a TUN device itself): one write per frame.
      for (; next < q.count; ++next) write_frame(q.fd, &q.iov[next], 1, q.iov[next].iov_len);
      break;
    }
    // A full receiver gets one yield and one more try per frame; the loop
    // thread never blocks on it.
    if ((err == EAGAIN || err == ENOBUFS) && !retried) {
      retried = true;
      sched_yield();
      continue;
    }
    count_drop(q.iov[next].iov_len, err);
    ++next;
    retried = false;
  }
  q.count = 0;
}

int tun_fd() {
  vc_engine_t* e = vc::current_engine();
  return e != nullptr ? e->tun_fd.load() : -1;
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

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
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
    put16(out + 42, checksum6(out + 8, out + 24, 58, out + 40, length - 40));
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
  put16(out + 10, inet_checksum(out, hl));
  out[hl] = reply;
  out[hl + 2] = out[hl + 3] = 0;
  put16(out + hl + 2, inet_checksum(out + hl, length - hl));
  return length;
}

size_t build_udp_packet(const vc_ip_endpoint_t& from, const vc_ip_endpoint_t& to, const uint8_t* payload,
                        size_t length, uint8_t* out, size_t capacity) {
  if (from.family != to.family) return 0;
  size_t hl = from.family == 4 ? 20 : 40;
  size_t total = hl + 8 + length;
  if (total > capacity || 8 + length > 0xffff || (from.family == 4 && total > 0xffff)) return 0;
  uint8_t* u = out + hl;
  put16(u, from.port);
  put16(u + 2, to.port);
  put16(u + 4, static_cast<uint16_t>(8 + length));
  u[6] = u[7] = 0;
  if (length > 0) memcpy(u + 8, payload, length);
  if (from.family == 4) {
    memset(out, 0, 20);
    out[0] = 0x45;
    put16(out + 2, static_cast<uint16_t>(total));
    out[6] = 0x40;  // don't fragment
    out[8] = 64;
    out[9] = 17;
    memcpy(out + 12, from.addr, 4);
    memcpy(out + 16, to.addr, 4);
    put16(out + 10, inet_checksum(out, 20));
    uint32_t sum = sum_words(out + 12, 8, 0) + 17 + static_cast<uint32_t>(8 + length);
    uint16_t c = fold(sum_words(u, 8 + length, sum));
    put16(u + 6, c == 0 ? 0xffff : c);
  } else {
    memset(out, 0, 40);
    out[0] = 0x60;
    put16(out + 4, static_cast<uint16_t>(8 + length));
    out[6] = 17;
    out[7] = 64;
    memcpy(out + 8, from.addr, 16);
    memcpy(out + 24, to.addr, 16);
    uint16_t c = checksum6(out + 8, out + 24, 17, u, 8 + length);
    put16(u + 6, c == 0 ? 0xffff : c);
  }
  return total;
}

}  // namespace vc

extern "C" {

int vc_lwip_init(vc_engine_t* engine) {
  vc_set_current_engine(engine);
  vc_config_t* cfg = engine != nullptr ? engine->config.load() : nullptr;
  int mtu = cfg != nullptr && cfg->mtu > 0 ? cfg->mtu : 1500;
  int fd = engine != nullptr ? engine->tun_fd.load() : -1;
  if (fd >= 0) {
    // The frame socket carries bursts of whole packets both ways.
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  vc_stack_init(mtu, cfg != nullptr ? cfg->ipv6 : 0);
  vc_engine_log(engine, 2, "lwIP network stack initialized");
  return 0;
}

void vc_lwip_check_timeouts(void) { vc_stack_check_timeouts(); }

void vc_tun_input_packet(vc_engine_t* engine, const uint8_t* frame, size_t length) {
  uint32_t n = ++g_input_count;
  if (length <= 4) {
    if (n <= 10) vc_logf(3, "[LWIP-IN] pkt#%u too short (%zu bytes)", n, length);
    return;
  }
  const uint8_t* ip = frame + 4;
  size_t len = length - 4;
  int version = ip[0] >> 4;
  vc_config_t* cfg = engine != nullptr ? engine->config.load() : nullptr;
  if (cfg == nullptr || cfg->icmp_auto_reply) {
    uint8_t reply[4 + 1600];
    size_t r = vc::icmp_auto_reply(ip, len, reply + 4, sizeof reply - 4);
    if (r > 0) {
      uint32_t family = version == 6 ? kFamilyV6 : kFamilyV4;
      memcpy(reply, &family, 4);
      int fd = tun_fd();
      if (fd >= 0) {
        ssize_t w = ::write(fd, reply, r + 4);
        (void)w;
      }
      return;
    }
  }
  if (n <= 20) {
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
  if (len > kMaxPacket || (version != 4 && version != 6)) {
    if (n <= 20) vc_logf(4, "[LWIP-IN] pkt#%u ref-pbuf alloc FAILED (len=%zu)", n, len);
    return;
  }
  int rc = vc_stack_input(ip, len);
  if (n <= 20)
    vc_logf(0, version == 4 ? "[LWIP-IN] pkt#%u step=AFTER_IP_INPUT rc=%d asserts=%u"
                            : "[LWIP-IN] pkt#%u step=AFTER_IP6_INPUT rc=%d asserts=%u",
            n, rc, g_assert_count);
}

int vc_stack_emit(const uint8_t* packet, size_t length, int version) {
  int fd = tun_fd();
  if (fd < 0) return 0;
  uint32_t family = version == 6 ? kFamilyV6 : kFamilyV4;
  bool trace = false;
  if (version == 4) trace = ++g_output_count <= 50;
  if (trace || length + 4 > kOutSlot) {
    // The first frames are written at once so that their log lines tell the
    // write's outcome; jumbo frames do not fit a queue slot.
    vc_tun_flush_output();
    struct iovec iov[2] = {{&family, 4}, {const_cast<uint8_t*>(packet), length}};
    if (trace) vc_logf(0, "[NETIF-OUT] #%u writing %zu bytes to tun_fd=%d", g_output_count, length + 4, fd);
    ssize_t w = write_frame(fd, iov, 2, length + 4);
    if (trace) vc_logf(0, "[NETIF-OUT] #%u write returned %zd (errno=%d)", g_output_count, w, w < 0 ? errno : 0);
    return 0;
  }
  OutQueue& q = g_out;
  if (q.count > 0 && q.fd != fd) vc_tun_flush_output();
  q.fd = fd;
  uint8_t* slot = q.frames[q.count];
  memcpy(slot, &family, 4);
  memcpy(slot + 4, packet, length);
  q.iov[q.count] = {slot, length + 4};
  memset(&q.msgs[q.count], 0, sizeof q.msgs[q.count]);
  q.msgs[q.count].msg_hdr.msg_iov = &q.iov[q.count];
  q.msgs[q.count].msg_hdr.msg_iovlen = 1;
  if (++q.count == kOutBatch) flush_out_queue();
  return 0;
}

void vc_tun_flush_output(void) {
  if (g_out.count > 0) flush_out_queue();
}

ssize_t vc_tun_write_raw(const uint8_t* frame, size_t length) {
  int fd = tun_fd();
  if (fd < 0) return -1;
  struct iovec iov{const_cast<uint8_t*>(frame), length};
  return write_frame(fd, &iov, 1, length);
}

void vc_tun_write_packet(const uint8_t* packet, size_t length) {
  vc_engine_t* e = vc::current_engine();
  if (e == nullptr || packet == nullptr || length == 0 || e->tun_fd.load() < 0) return;
  uint32_t family = (packet[0] >> 4) == 6 ? kFamilyV6 : kFamilyV4;
  struct iovec iov[2] = {{&family, 4}, {const_cast<uint8_t*>(packet), length}};
  ssize_t w = write_frame(e->tun_fd.load(), iov, 2, length + 4);
  if (w > 0) e->bytes_down.fetch_add(static_cast<uint64_t>(w));
}

int vc_tun_send_udp(const vc_ip_endpoint_t* from, const vc_ip_endpoint_t* to, const uint8_t* payload, size_t length) {
  static thread_local std::unique_ptr<uint8_t[]> buffer(new uint8_t[4 + 65535 + 40]);
  uint8_t* b = buffer.get();
  size_t n = vc::build_udp_packet(*from, *to, payload, length, b + 4, 65535);
  if (n == 0) return -1;
  uint32_t family = from->family == 6 ? kFamilyV6 : kFamilyV4;
  memcpy(b, &family, 4);
  return vc_tun_write_raw(b, n + 4) > 0 ? 0 : -1;
}

void vc_tun_write_counters(uint64_t* ok, uint64_t* drop) {
  if (ok != nullptr) *ok = g_out_ok;
  if (drop != nullptr) *drop = g_out_drop;
}

int vc_passthrough_has_addr(uint32_t) { return 0; }

void vc_lwip_assert(const char* message, const char* file, int line) {
  uint32_t n = ++g_assert_count;
  if (n <= 20) vc_logf(4, "[LWIP-ASSERT #%u] %s  (at %s:%d)", n, message ? message : "(null)", file ? file : "?", line);
}

}  // extern "C"
