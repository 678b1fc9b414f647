#include "transport/kcp.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/byte_order.h"

namespace {

constexpr uint32_t kRtoMax = 60000;
constexpr uint32_t kAskSend = 1;  // send a window ask
constexpr uint32_t kAskTell = 2;  // tell our window
constexpr uint32_t kWndRcv = 128;  // most fragments of one message; least receive window
constexpr uint32_t kThreshMin = 2;
constexpr uint32_t kProbeInit = 5000;
constexpr uint32_t kProbeLimit = 120000;

int32_t diff(uint32_t later, uint32_t earlier) { return static_cast<int32_t>(later - earlier); }

void put8(char*& p, uint32_t v) { *p++ = static_cast<char>(v); }
void put16(char*& p, uint32_t v) {
  vc::store_le16(reinterpret_cast<uint8_t*>(p), static_cast<uint16_t>(v));
  p += 2;
}
void put32(char*& p, uint32_t v) {
  vc::store_le32(reinterpret_cast<uint8_t*>(p), v);
  p += 4;
}
uint32_t get16(const char* p) { return vc::load_le16(reinterpret_cast<const uint8_t*>(p)); }
uint32_t get32(const char* p) { return vc::load_le32(reinterpret_cast<const uint8_t*>(p)); }

void encode(char*& p, const vc_kcp_segment& s) {
  put32(p, s.conv);
  put8(p, s.cmd);
  put8(p, s.frg);
  put16(p, s.wnd);
  put32(p, s.ts);
  put32(p, s.sn);
  put32(p, s.una);
  put32(p, static_cast<uint32_t>(s.data.size()));
}

bool logging(const vc_kcp_t* k, int kind) { return k->writelog != nullptr && (k->logmask & kind) != 0; }

__attribute__((format(printf, 2, 3))) void logf(vc_kcp_t* k, const char* fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  k->writelog(text, k, k->user);
}

void output(vc_kcp_t* k, const char* data, size_t size) {
  if (size == 0 || k->output == nullptr) return;
  if (logging(k, VC_KCP_LOG_OUTPUT)) logf(k, "[RO] %ld bytes", static_cast<long>(size));
  k->output(data, static_cast<int>(size), k, k->user);
}

uint32_t wnd_unused(const vc_kcp_t* k) { return k->nrcv_que < k->rcv_wnd ? k->rcv_wnd - k->nrcv_que : 0; }

void update_ack(vc_kcp_t* k, int32_t rtt) {
  // The time comes from the peer's echo of a timestamp: a sample above the
  // largest timeout says nothing more, and the sums below stay in range.
  if (rtt > static_cast<int32_t>(kRtoMax)) rtt = static_cast<int32_t>(kRtoMax);
  if (k->rx_srtt == 0) {
    k->rx_srtt = rtt;
    k->rx_rttval = rtt / 2;
  } else {
    int32_t delta = rtt - k->rx_srtt;
    if (delta < 0) delta = -delta;
    k->rx_rttval = (3 * k->rx_rttval + delta) / 4;
    k->rx_srtt = (7 * k->rx_srtt + rtt) / 8;
    if (k->rx_srtt < 1) k->rx_srtt = 1;
  }
  int32_t step = 4 * k->rx_rttval;
  if (step < static_cast<int32_t>(k->interval)) step = static_cast<int32_t>(k->interval);
  int32_t rto = k->rx_srtt + step;
  if (rto < k->rx_minrto) rto = k->rx_minrto;
  if (rto > static_cast<int32_t>(kRtoMax)) rto = kRtoMax;
  k->rx_rto = rto;
}

void shrink_buf(vc_kcp_t* k) { k->snd_una = k->snd_buf.empty() ? k->snd_nxt : k->snd_buf.front().sn; }

void parse_ack(vc_kcp_t* k, uint32_t sn) {
  if (diff(sn, k->snd_una) < 0 || diff(sn, k->snd_nxt) >= 0) return;
  for (auto it = k->snd_buf.begin(); it != k->snd_buf.end(); ++it) {
    if (sn == it->sn) {
      k->snd_buf.erase(it);
      --k->nsnd_buf;
      break;
    }
    if (diff(sn, it->sn) < 0) break;
  }
}

void parse_una(vc_kcp_t* k, uint32_t una) {
  while (!k->snd_buf.empty() && diff(una, k->snd_buf.front().sn) > 0) {
    k->snd_buf.pop_front();
    --k->nsnd_buf;
  }
}

// Counts a fast acknowledgement for every segment sent before the highest
// acknowledged one.
void parse_fastack(vc_kcp_t* k, uint32_t sn, uint32_t ts) {
  if (diff(sn, k->snd_una) < 0 || diff(sn, k->snd_nxt) >= 0) return;
  for (auto& seg : k->snd_buf) {
    if (diff(sn, seg.sn) < 0) break;
    if (sn != seg.sn && diff(ts, seg.ts) >= 0) ++seg.fastack;
  }
}

void move_ready(vc_kcp_t* k) {
  while (!k->rcv_buf.empty()) {
    vc_kcp_segment& seg = k->rcv_buf.front();
    if (seg.sn != k->rcv_nxt || k->nrcv_que >= k->rcv_wnd) break;
    k->rcv_queue.push_back(std::move(seg));
    k->rcv_buf.pop_front();
    --k->nrcv_buf;
    ++k->nrcv_que;
    ++k->rcv_nxt;
  }
}

void parse_data(vc_kcp_t* k, vc_kcp_segment&& seg) {
  uint32_t sn = seg.sn;
  if (diff(sn, k->rcv_nxt + k->rcv_wnd) >= 0 || diff(sn, k->rcv_nxt) < 0) return;
  auto it = k->rcv_buf.end();
  while (it != k->rcv_buf.begin()) {
    auto prev = std::prev(it);
    if (prev->sn == sn) return;  // a duplicate
    if (diff(sn, prev->sn) > 0) break;
    it = prev;
  }
  k->rcv_buf.insert(it, std::move(seg));
  ++k->nrcv_buf;
  move_ready(k);
}

}  // namespace

extern "C" vc_kcp_t* vc_kcp_create(uint32_t conv, void* user) {
  auto* k = new (std::nothrow) vc_kcp_t;
  if (k == nullptr) return nullptr;
  k->conv = conv;
  k->user = user;
  k->buffer.resize((k->mtu + VC_KCP_OVERHEAD) * 3);
  return k;
}

extern "C" void vc_kcp_release(vc_kcp_t* kcp) { delete kcp; }

extern "C" void vc_kcp_set_output(vc_kcp_t* kcp, vc_kcp_output_fn output) { kcp->output = output; }

extern "C" int vc_kcp_send(vc_kcp_t* k, const char* bytes, int length) {
  if (length < 0) return -1;
  int sent = 0;
  if (k->stream != 0 && !k->snd_queue.empty()) {
    vc_kcp_segment& old = k->snd_queue.back();
    if (old.data.size() < k->mss) {
      int room = static_cast<int>(k->mss - old.data.size());
      int extend = length < room ? length : room;
      old.data.insert(old.data.end(), bytes, bytes + extend);
      old.frg = 0;
      bytes += extend;
      length -= extend;
      sent = extend;
    }
    if (length <= 0) return sent;
  }
  int mss = static_cast<int>(k->mss);
  int count = length <= mss ? 1 : (length + mss - 1) / mss;
  if (count >= static_cast<int>(kWndRcv)) return k->stream != 0 && sent > 0 ? sent : -2;
  for (int i = 0; i < count; ++i) {
    int size = length > mss ? mss : length;
    vc_kcp_segment seg;
    if (size > 0) seg.data.assign(bytes, bytes + size);
    seg.frg = k->stream == 0 ? static_cast<uint32_t>(count - i - 1) : 0;
    k->snd_queue.push_back(std::move(seg));
    ++k->nsnd_que;
    bytes += size;
    length -= size;
    sent += size;
  }
  return sent;
}

extern "C" int vc_kcp_peeksize(const vc_kcp_t* k) {
  if (k->rcv_queue.empty()) return -1;
  const vc_kcp_segment& first = k->rcv_queue.front();
  if (first.frg == 0) return static_cast<int>(first.data.size());
  if (k->nrcv_que < first.frg + 1) return -1;
  int length = 0;
  for (const auto& seg : k->rcv_queue) {
    length += static_cast<int>(seg.data.size());
    if (seg.frg == 0) break;
  }
  return length;
}

extern "C" int vc_kcp_recv(vc_kcp_t* k, char* buffer, int capacity) {
  bool peek = capacity < 0;
  if (peek) capacity = -capacity;
  if (k->rcv_queue.empty()) return -1;
  int size = vc_kcp_peeksize(k);
  if (size < 0) return -2;
  if (size > capacity) return -3;
  bool recover = k->nrcv_que >= k->rcv_wnd;
  int length = 0;
  for (auto it = k->rcv_queue.begin(); it != k->rcv_queue.end();) {
    if (!it->data.empty()) memcpy(buffer + length, it->data.data(), it->data.size());
    length += static_cast<int>(it->data.size());
    uint32_t fragment = it->frg;
    if (peek) {
      ++it;
    } else {
      it = k->rcv_queue.erase(it);
      --k->nrcv_que;
    }
    if (fragment == 0) break;
  }
  move_ready(k);
  if (k->nrcv_que < k->rcv_wnd && recover) k->probe |= kAskTell;
  return length;
}

extern "C" int vc_kcp_input(vc_kcp_t* k, const char* data, long size) {
  if (k->ended) return -1;
  uint32_t prev_una = k->snd_una;
  uint32_t maxack = 0, latest_ts = 0;
  bool acked = false;
  if (logging(k, VC_KCP_LOG_INPUT)) logf(k, "[RI] %d bytes", static_cast<int>(size));
  if (data == nullptr || size < VC_KCP_OVERHEAD) return -1;
  while (size >= VC_KCP_OVERHEAD) {
    if (get32(data) != k->conv) return -1;
    uint32_t cmd = static_cast<uint8_t>(data[4]);
    uint32_t frg = static_cast<uint8_t>(data[5]);
    uint32_t wnd = get16(data + 6);
    uint32_t ts = get32(data + 8);
    uint32_t sn = get32(data + 12);
    uint32_t una = get32(data + 16);
    uint32_t len = get32(data + 20);
    data += VC_KCP_OVERHEAD;
    size -= VC_KCP_OVERHEAD;
    if (static_cast<unsigned long>(size) < len) return -2;
    if (cmd < VC_KCP_CMD_PUSH || cmd > VC_KCP_CMD_WINS) return -3;
    k->rmt_wnd = wnd;
    parse_una(k, una);
    shrink_buf(k);
    if (cmd == VC_KCP_CMD_ACK) {
      if (diff(k->current, ts) >= 0) update_ack(k, diff(k->current, ts));
      parse_ack(k, sn);
      shrink_buf(k);
      if (!acked) {
        acked = true;
        maxack = sn;
        latest_ts = ts;
      } else if (diff(sn, maxack) > 0 && diff(ts, latest_ts) > 0) {
        maxack = sn;
        latest_ts = ts;
      }
      if (logging(k, VC_KCP_LOG_IN_ACK))
        logf(k, "input ack: sn=%lu rtt=%ld rto=%ld", static_cast<unsigned long>(sn),
             static_cast<long>(diff(k->current, ts)), static_cast<long>(k->rx_rto));
    } else if (cmd == VC_KCP_CMD_PUSH) {
      if (logging(k, VC_KCP_LOG_IN_DATA))
        logf(k, "input psh: sn=%lu ts=%lu", static_cast<unsigned long>(sn), static_cast<unsigned long>(ts));
      if (diff(sn, k->rcv_nxt + k->rcv_wnd) < 0) {
        if (k->acklist.size() >= kKcpMaxAcks) {
          // The acknowledgements cannot be kept: the conversation ends here.
          k->state = kKcpDeadState;
          k->ended = true;
          return -1;
        }
        k->acklist.emplace_back(sn, ts);
        if (diff(sn, k->rcv_nxt) >= 0) {
          vc_kcp_segment seg;
          seg.conv = k->conv;
          seg.cmd = cmd;
          seg.frg = frg;
          seg.wnd = wnd;
          seg.ts = ts;
          seg.sn = sn;
          seg.una = una;
          if (len > 0) seg.data.assign(data, data + len);
          parse_data(k, std::move(seg));
        }
      }
    } else if (cmd == VC_KCP_CMD_WASK) {
      k->probe |= kAskTell;
      if (logging(k, VC_KCP_LOG_IN_PROBE)) logf(k, "input probe");
    } else if (logging(k, VC_KCP_LOG_IN_WINS)) {
      logf(k, "input wins: %lu", static_cast<unsigned long>(wnd));
    }
    data += len;
    size -= len;
  }
  if (acked) parse_fastack(k, maxack, latest_ts);
  if (diff(k->snd_una, prev_una) > 0 && k->cwnd < k->rmt_wnd) {
    uint32_t mss = k->mss;
    if (k->cwnd < k->ssthresh) {
      ++k->cwnd;
      k->incr += mss;
    } else {
      if (k->incr < mss) k->incr = mss;
      k->incr += (mss * mss) / k->incr + (mss / 16);
      if ((k->cwnd + 1) * mss <= k->incr) k->cwnd = (k->incr + mss - 1) / (mss > 0 ? mss : 1);
    }
    if (k->cwnd > k->rmt_wnd) {
      k->cwnd = k->rmt_wnd;
      k->incr = k->rmt_wnd * mss;
    }
  }
  return 0;
}

extern "C" void vc_kcp_flush(vc_kcp_t* k) {
  if (k->updated == 0) return;
  uint32_t current = k->current;
  char* const base = k->buffer.data();
  char* p = base;
  auto make_room = [&](size_t need) {
    if (static_cast<size_t>(p - base) + need > k->mtu) {
      output(k, base, static_cast<size_t>(p - base));
      p = base;
    }
  };
  vc_kcp_segment seg;
  seg.conv = k->conv;
  seg.cmd = VC_KCP_CMD_ACK;
  seg.wnd = wnd_unused(k);
  seg.una = k->rcv_nxt;
  for (const auto& [sn, ts] : k->acklist) {
    make_room(VC_KCP_OVERHEAD);
    seg.sn = sn;
    seg.ts = ts;
    encode(p, seg);
  }
  k->acklist.clear();

  if (k->rmt_wnd == 0) {
    if (k->probe_wait == 0) {
      k->probe_wait = kProbeInit;
      k->ts_probe = current + k->probe_wait;
    } else if (diff(current, k->ts_probe) >= 0) {
      if (k->probe_wait < kProbeInit) k->probe_wait = kProbeInit;
      k->probe_wait += k->probe_wait / 2;
      if (k->probe_wait > kProbeLimit) k->probe_wait = kProbeLimit;
      k->ts_probe = current + k->probe_wait;
      k->probe |= kAskSend;
    }
  } else {
    k->ts_probe = 0;
    k->probe_wait = 0;
  }
  seg.sn = seg.ts = 0;
  if (k->probe & kAskSend) {
    seg.cmd = VC_KCP_CMD_WASK;
    make_room(VC_KCP_OVERHEAD);
    encode(p, seg);
  }
  if (k->probe & kAskTell) {
    seg.cmd = VC_KCP_CMD_WINS;
    make_room(VC_KCP_OVERHEAD);
    encode(p, seg);
  }
  k->probe = 0;

  uint32_t window = k->snd_wnd < k->rmt_wnd ? k->snd_wnd : k->rmt_wnd;
  if (k->nocwnd == 0 && k->cwnd < window) window = k->cwnd;
  while (diff(k->snd_nxt, k->snd_una + window) < 0 && !k->snd_queue.empty()) {
    vc_kcp_segment s = std::move(k->snd_queue.front());
    k->snd_queue.pop_front();
    --k->nsnd_que;
    s.conv = k->conv;
    s.cmd = VC_KCP_CMD_PUSH;
    s.wnd = seg.wnd;
    s.ts = current;
    s.sn = k->snd_nxt++;
    s.una = k->rcv_nxt;
    s.resendts = current;
    s.rto = static_cast<uint32_t>(k->rx_rto);
    s.fastack = 0;
    s.xmit = 0;
    k->snd_buf.push_back(std::move(s));
    ++k->nsnd_buf;
  }

  uint32_t resent = k->fastresend > 0 ? static_cast<uint32_t>(k->fastresend) : 0xFFFFFFFFu;
  uint32_t rtomin = k->nodelay == 0 ? static_cast<uint32_t>(k->rx_rto) >> 3 : 0;
  bool lost = false;
  int change = 0;
  for (auto& s : k->snd_buf) {
    bool send = false;
    if (s.xmit == 0) {
      send = true;
      ++s.xmit;
      s.rto = static_cast<uint32_t>(k->rx_rto);
      s.resendts = current + s.rto + rtomin;
    } else if (diff(current, s.resendts) >= 0) {
      send = true;
      ++s.xmit;
      ++k->xmit;
      if (k->nodelay == 0) s.rto += s.rto > static_cast<uint32_t>(k->rx_rto) ? s.rto : static_cast<uint32_t>(k->rx_rto);
      else if (k->nodelay == 1) s.rto += s.rto / 2;
      else s.rto += static_cast<uint32_t>(k->rx_rto) / 2;
      s.resendts = current + s.rto;
      lost = true;
    } else if (s.fastack >= resent &&
               (static_cast<int32_t>(s.xmit) <= k->fastlimit || k->fastlimit <= 0)) {
      send = true;
      ++s.xmit;
      s.fastack = 0;
      s.resendts = current + s.rto;
      ++change;
    }
    if (!send) continue;
    s.ts = current;
    s.wnd = seg.wnd;
    s.una = k->rcv_nxt;
    make_room(VC_KCP_OVERHEAD + s.data.size());
    encode(p, s);
    if (!s.data.empty()) {
      memcpy(p, s.data.data(), s.data.size());
      p += s.data.size();
    }
    if (s.xmit >= k->dead_link) k->state = kKcpDeadState;
  }
  output(k, base, static_cast<size_t>(p - base));

  if (change != 0) {
    uint32_t inflight = k->snd_nxt - k->snd_una;
    k->ssthresh = inflight / 2;
    if (k->ssthresh < kThreshMin) k->ssthresh = kThreshMin;
    k->cwnd = k->ssthresh + resent;
    k->incr = k->cwnd * k->mss;
  }
  if (lost) {
    k->ssthresh = k->cwnd / 2;
    if (k->ssthresh < kThreshMin) k->ssthresh = kThreshMin;
    k->cwnd = 1;
    k->incr = k->mss;
  }
  if (k->cwnd < 1) {
    k->cwnd = 1;
    k->incr = k->mss;
  }
}

extern "C" void vc_kcp_update(vc_kcp_t* k, uint32_t current) {
  k->current = current;
  if (k->updated == 0) {
    k->updated = 1;
    k->ts_flush = current;
  }
  int32_t slap = diff(current, k->ts_flush);
  if (slap >= 10000 || slap < -10000) {
    k->ts_flush = current;
    slap = 0;
  }
  if (slap >= 0) {
    k->ts_flush += k->interval;
    if (diff(current, k->ts_flush) >= 0) k->ts_flush = current + k->interval;
    vc_kcp_flush(k);
  }
}

extern "C" uint32_t vc_kcp_check(const vc_kcp_t* k, uint32_t current) {
  if (k->updated == 0) return current;
  uint32_t ts_flush = k->ts_flush;
  if (diff(current, ts_flush) >= 10000 || diff(current, ts_flush) < -10000) ts_flush = current;
  if (diff(current, ts_flush) >= 0) return current;
  int32_t tm_flush = diff(ts_flush, current);
  int32_t tm_packet = 0x7fffffff;
  for (const auto& s : k->snd_buf) {
    int32_t d = diff(s.resendts, current);
    if (d <= 0) return current;
    if (d < tm_packet) tm_packet = d;
  }
  uint32_t minimal = static_cast<uint32_t>(tm_packet < tm_flush ? tm_packet : tm_flush);
  if (minimal >= k->interval) minimal = k->interval;
  return current + minimal;
}

extern "C" int vc_kcp_set_mtu(vc_kcp_t* k, int mtu) {
  if (mtu < 50) return -1;
  k->buffer.assign((static_cast<size_t>(mtu) + VC_KCP_OVERHEAD) * 3, 0);
  k->mtu = static_cast<uint32_t>(mtu);
  k->mss = k->mtu - VC_KCP_OVERHEAD;
  return 0;
}

namespace {
uint32_t clamp_interval(int interval) {
  return static_cast<uint32_t>(interval > 5000 ? 5000 : interval < 10 ? 10 : interval);
}
}  // namespace

extern "C" int vc_kcp_set_interval(vc_kcp_t* k, int interval) {
  k->interval = clamp_interval(interval);
  return 0;
}

extern "C" int vc_kcp_nodelay(vc_kcp_t* k, int nodelay, int interval, int resend, int nc) {
  if (nodelay >= 0) {
    k->nodelay = static_cast<uint32_t>(nodelay);
    k->rx_minrto = nodelay != 0 ? 30 : 100;
  }
  if (interval >= 0) k->interval = clamp_interval(interval);
  if (resend >= 0) k->fastresend = resend;
  if (nc >= 0) k->nocwnd = nc;
  return 0;
}

extern "C" int vc_kcp_wndsize(vc_kcp_t* k, int sndwnd, int rcvwnd) {
  if (sndwnd > 0) k->snd_wnd = static_cast<uint32_t>(sndwnd);
  if (rcvwnd > 0) k->rcv_wnd = static_cast<uint32_t>(rcvwnd) > kWndRcv ? static_cast<uint32_t>(rcvwnd) : kWndRcv;
  return 0;
}

extern "C" int vc_kcp_waitsnd(const vc_kcp_t* k) { return static_cast<int>(k->nsnd_buf + k->nsnd_que); }

extern "C" uint32_t vc_kcp_get_conv(const void* datagram) { return get32(static_cast<const char*>(datagram)); }
