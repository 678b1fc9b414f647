#include "vpn/wg_device.h"

#include <arpa/inet.h>
#include <string.h>
#include <strings.h>

#include "common/log.h"
#include "loop/loop.h"
#include "stream/socket_layers.h"
#include "vpn/read_watch.h"
#include "vpn/wg_conn.h"
#include "vpn/wg_dns.h"
#include "vpn/wireguard/wg_crypto.h"
#include "vpn/wireguard/wg_keys.h"

namespace vc::vpn {
namespace {

constexpr int kDatagramsPerPump = 64;

// The client address text: "10.0.0.2/24, fd00::2/64" and the like.
bool parse_v4(const char* text, uint32_t* addr, uint32_t* mask) {
  char head[64];
  size_t n = strcspn(text, "/,");
  if (n == 0 || n >= sizeof head) return false;
  memcpy(head, text, n);
  head[n] = '\0';
  while (n > 0 && head[n - 1] == ' ') head[--n] = '\0';
  in_addr a{};
  if (inet_pton(AF_INET, head, &a) != 1) return false;
  *addr = a.s_addr;
  uint32_t prefix = 32;
  if (text[strcspn(text, "/,")] == '/') {
    char* end = nullptr;
    long p = strtol(text + strcspn(text, "/,") + 1, &end, 10);
    if (end != nullptr && p >= 0 && p <= 32) prefix = static_cast<uint32_t>(p);
  }
  *mask = prefix == 0 ? 0 : htonl(~uint32_t{0} << (32 - prefix));
  return true;
}

bool parse_v6(const char* text, uint8_t out[16]) {
  const char* p = text;
  while (*p != '\0') {
    while (*p == ',' || *p == ' ') ++p;
    size_t n = strcspn(p, ",");
    char entry[64];
    if (n > 0 && n < sizeof entry) {
      memcpy(entry, p, n);
      entry[n] = '\0';
      entry[strcspn(entry, "/")] = '\0';
      size_t len = strlen(entry);
      while (len > 0 && entry[len - 1] == ' ') entry[--len] = '\0';
      if (inet_pton(AF_INET6, entry, out) == 1) return true;
    }
    p += n;
  }
  return false;
}

}  // namespace

WgDevice::WgDevice(StreamPtr link, const vc_outbound_t& outbound, ClockMs clock)
    : link_(std::move(link)),
      outbound_(std::make_unique<vc_outbound_t>(outbound)),
      clock_(clock),
      sq_(std::make_unique<uint8_t[]>(kSendSlots * kSlotBytes)),
      out_(std::make_unique<uint8_t[]>(kEngineBuffer)),
      in_(std::make_unique<uint8_t[]>(kEngineBuffer)) {}

std::unique_ptr<WgDevice> WgDevice::create(StreamPtr link, const vc_outbound_t& outbound, ClockMs clock) {
  std::unique_ptr<WgDevice> d(new WgDevice(std::move(link), outbound, clock));
  if (!d->init()) return nullptr;
  return d;
}

bool WgDevice::init() {
  const vc_outbound_t& o = *outbound_;
  mtu_ = o.wg_mtu != 0 ? o.wg_mtu : 1420;
  mss_ = static_cast<uint16_t>(mtu_ - 40);
  NetifConfig cfg;
  cfg.mtu = mtu_;
  if (!parse_v4(o.wg_address.c_str(), &cfg.ipv4, &cfg.netmask)) {
    vc_log(4, "[WG-NS] error: missing/invalid client IP (WireGuard interface address)");
    cfg.ipv4 = 0;
    cfg.netmask = htonl(0xffffff00u);
  }
  ipv4_ = cfg.ipv4;
  allowed_ = AllowedIps::parse(o.wg_allowed_ips);
  if (allowed_.unreadable() > 0)
    vc_logf(3, "[WG-NS] %zu AllowedIPs entries do not read; %zu kept", allowed_.unreadable(), allowed_.entries());
  if (!allowed_.any_address() && allowed_.entries() == 0)
    vc_log(4, "[WG-NS] error: no AllowedIPs entry reads; the tunnel carries nothing");
  cfg.has_ipv6 = parse_v6(o.wg_address.c_str(), cfg.ipv6);
  uint16_t keepalive = o.wg_keepalive != 0 ? o.wg_keepalive : 25;
  tunnel_ =
      new_tunnel(o.uuid.c_str(), o.password.c_str(), !o.wg_psk.empty() ? o.wg_psk.c_str() : nullptr, keepalive, 0);
  if (tunnel_ == nullptr) {
    vc_log(4, "[WG-NS] error: new_tunnel failed (bad x25519 keys?)");
    return false;
  }
  if (o.wg_aes128gcm == 1) {
    wireguard_set_cipher(tunnel_, 1);
    vc_log(2, "[WG-NS] transport cipher aes128-gcm");
  }
  netif_ = iface_add(cfg, &WgDevice::on_packet, this);
  if (netif_ == nullptr) {
    vc_log(4, "[WG-NS] error: netif_add failed");
    return false;
  }
  has_ipv6_ = cfg.has_ipv6;
  if (has_ipv6_) {
    char text[64];
    inet_ntop(AF_INET6, cfg.ipv6, text, sizeof text);
    vc_logf(2, "[WG-NS] inner IPv6 address: %s", text);
  }
  uint8_t priv[32], peer[32];
  if (wg::parse_key_text(o.uuid.c_str(), priv) && wg::parse_key_text(o.password.c_str(), peer))
    codec_.configure(o, priv, peer);
  wg::wipe(priv, 32);
  if (codec_.amnezia()) wireguard_set_header_picker(tunnel_, &AwgCodec::pick, &codec_);
  dns_ = std::make_unique<WgDns>(*this);
  char v4[INET_ADDRSTRLEN];
  in_addr a{ipv4_};
  inet_ntop(AF_INET, &a, v4, sizeof v4);
  vc_logf(2, "[WG-NS] device up: endpoint=%s:%u client_ip=%s keepalive=%u mtu=%u mss=%u psk=%s", o.server.c_str(),
          o.port, v4, keepalive, mtu_, mss_, !o.wg_psk.empty() ? "yes" : "no");
  return true;
}

WgDevice::~WgDevice() {
  // Connections fail and forget the device first; then their owners hear of
  // it (each may close its own stream meanwhile).
  std::vector<WgConn*> conns = std::move(conns_);
  for (WgConn* c : conns) c->device_gone();
  for (WgConn* c : conns) c->wake_if_ready();
  dns_.reset();
  watch_.reset();
  if (netif_ != nullptr) iface_remove(netif_);
  if (tunnel_ != nullptr) tunnel_free(tunnel_);
}

bool WgDevice::matches(const vc_outbound_t& b) const {
  const vc_outbound_t& a = *outbound_;
  return a.server == b.server && a.port == b.port && a.uuid == b.uuid && a.password == b.password &&
         a.wg_address == b.wg_address && a.wg_dns == b.wg_dns && a.wg_allowed_ips == b.wg_allowed_ips &&
         a.wg_psk == b.wg_psk &&
         a.wg_keepalive == b.wg_keepalive && a.wg_mtu == b.wg_mtu && a.has_header_obfs == b.has_header_obfs &&
         a.header_obfs == b.header_obfs && a.wg_aes128gcm == b.wg_aes128gcm && a.awg_enabled == b.awg_enabled &&
         a.awg_jc == b.awg_jc && a.awg_jmin == b.awg_jmin && a.awg_jmax == b.awg_jmax && a.awg_s1 == b.awg_s1 &&
         a.awg_s2 == b.awg_s2 && a.awg_s3 == b.awg_s3 && a.awg_s4 == b.awg_s4 &&
         memcmp(a.awg_h_min, b.awg_h_min, sizeof a.awg_h_min) == 0 &&
         memcmp(a.awg_h_max, b.awg_h_max, sizeof a.awg_h_max) == 0;
}

void WgDevice::watch(vc_loop_t* loop) {
  fd_ = vc_sock_stream_fd(link_.get());
  if (loop == nullptr || fd_ < 0 || loop_ != nullptr) return;
  loop_ = loop;
  watch_ = ReadWatch::start(loop_, fd_, this);
}

void WgDevice::pump_and_wake() {
  pump();
  wake_conns();
}

// ---------------------------------------------------------------------------
// Sending

void WgDevice::send_message(const uint8_t* msg, size_t length) {
  if (length == 0) return;
  if (msg[0] == 1) initiation_sent_ = true;
  codec_.encode(
      msg, length, [](void* ctx, const uint8_t* d, size_t n) { static_cast<WgDevice*>(ctx)->send_datagram(d, n); },
      this);
}

void WgDevice::enqueue(const uint8_t* bytes, size_t length) {
  if (length == 0 || length > kSlotBytes) return;
  if (sq_count_ == kSendSlots) {
    sq_head_ = (sq_head_ + 1) % kSendSlots;
    --sq_count_;
    ++sq_drop_;
  }
  memcpy(sq_.get() + sq_tail_ * kSlotBytes, bytes, length);
  sq_len_[sq_tail_] = static_cast<uint16_t>(length);
  sq_tail_ = (sq_tail_ + 1) % kSendSlots;
  ++sq_count_;
}

bool WgDevice::flush_queue() {
  while (sq_count_ > 0) {
    ssize_t n = link_->write(link_.get(), sq_.get() + sq_head_ * kSlotBytes, sq_len_[sq_head_]);
    if (n <= 0) return false;
    sq_head_ = (sq_head_ + 1) % kSendSlots;
    --sq_count_;
  }
  return true;
}

void WgDevice::send_datagram(const uint8_t* bytes, size_t length) {
  if (!link_ || link_->write == nullptr) return;
  if (sq_count_ > 0 && !flush_queue()) {
    enqueue(bytes, length);
    return;
  }
  ssize_t n = link_->write(link_.get(), bytes, length);
  if (n == static_cast<ssize_t>(length)) return;
  ++udp_bp_;
  enqueue(bytes, length);
}

// The stack's packets toward the peer.
void WgDevice::on_packet(void* ctx, const uint8_t* packet, size_t length) {
  auto* d = static_cast<WgDevice*>(ctx);
  d->write_inner(packet, length);
}

bool WgDevice::write_inner(const uint8_t* packet, size_t length) {
  if (tunnel_ == nullptr || length > kSlotBytes) return false;
  if (!allowed_.allows_packet(packet, length, true)) {
    note_outside_allowed(true);
    return false;
  }
  tunnel_result r = wireguard_write(tunnel_, packet, static_cast<uint32_t>(length), out_.get(), kEngineBuffer);
  if (r.op == TUNNEL_SEND && r.size >= 1 && r.size <= kEngineBuffer) {
    send_message(out_.get(), r.size);
    return true;
  }
  if (r.op == TUNNEL_DONE) ++wg_done_;
  else ++wg_err_;
  return false;
}

void WgDevice::note_outside_allowed(bool outgoing) {
  uint64_t& count = outgoing ? outside_out_ : outside_in_;
  if (count++ == 0)
    vc_logf(3, "[WG-NS] %s a packet %s an address outside the peer's AllowedIPs", outgoing ? "not sending" : "dropped",
            outgoing ? "to" : "from");
}

// ---------------------------------------------------------------------------
// Receiving

void WgDevice::handle_result(const tunnel_result& first, uint8_t* out) {
  tunnel_result r = first;
  for (;;) {
    if (r.op == TUNNEL_SEND && r.size >= 1 && r.size <= kEngineBuffer) {
      send_message(out, r.size);
    } else if ((r.op == TUNNEL_INNER_V4 || r.op == TUNNEL_INNER_V6) && r.size >= 1 && r.size <= 65535 &&
               !allowed_.allows_packet(out, r.size, false)) {
      // The peer may send only from the addresses it is allowed.
      note_outside_allowed(false);
    } else if ((r.op == TUNNEL_INNER_V4 || r.op == TUNNEL_INNER_V6) && r.size >= 1 && r.size <= 65535) {
      bool taken = r.op == TUNNEL_INNER_V4 && l3_sink_ != nullptr && l3_sink_(l3_ctx_, *this, out, r.size);
      if (!taken) iface_input(netif_, out, r.size);
    } else {
      return;
    }
    r = wireguard_read(tunnel_, nullptr, 0, out, kEngineBuffer);
  }
}

void WgDevice::pump() {
  if (in_pump_ || tunnel_ == nullptr || !link_) return;
  in_pump_ = true;
  flush_queue();
  if (!kicked_) {
    kicked_ = true;
    if (!initiation_sent_) {
      tunnel_result r = wireguard_force_handshake(tunnel_, out_.get(), kEngineBuffer);
      if (r.op == TUNNEL_SEND) {
        send_message(out_.get(), r.size);
        vc_log(2, "[WG-NS] handshake initiated");
      }
    }
  }
  for (int i = 0; i < kDatagramsPerPump; ++i) {
    ssize_t n = link_->read(link_.get(), in_.get(), kEngineBuffer);
    if (n <= 0) break;
    long len = codec_.decode(in_.get(), static_cast<size_t>(n));
    if (len <= 0) continue;
    tunnel_result r = wireguard_read(tunnel_, in_.get(), static_cast<uint32_t>(len), out_.get(), kEngineBuffer);
    handle_result(r, out_.get());
  }
  service();
  in_pump_ = false;
}

void WgDevice::wake_conns() {
  // A connection may close itself inside its wake; walk a copy.
  std::vector<WgConn*> conns = conns_;
  for (WgConn* c : conns) {
    bool still = false;
    for (WgConn* x : conns_) still = still || x == c;
    if (still) c->wake_if_ready();
  }
}

void WgDevice::service() {
  uint64_t now = clock_();
  flush_queue();
  if (now != 0 && (last_tick_ == 0 || now - last_tick_ >= kTickMs)) {
    last_tick_ = now;
    tunnel_result r = wireguard_tick(tunnel_, out_.get(), kEngineBuffer);
    if (r.op == TUNNEL_SEND && r.size >= 1 && r.size <= kEngineBuffer) send_message(out_.get(), r.size);
    else if (r.op == TUNNEL_ERROR) ++wg_err_;
  }
  run_timeouts();
  if (dns_) dns_->poll_pending();
  tunnel_stats st = wireguard_stats(tunnel_);
  if (!established_ && st.seconds_since_handshake >= 0) {
    established_ = true;
    vc_log(2, "[WG-NS] tunnel established");
  }
  if (now == 0 || (last_stats_ != 0 && now - last_stats_ < kStatsMs)) return;
  last_stats_ = now;
  write_stats(now);
}

void WgDevice::write_stats(uint64_t) {
  uint32_t lo = 0, hi = 0, rtx = 0;
  bool measured = false;
  for (WgConn* c : conns_) {
    uint32_t cw = 0, r = 0;
    if (!c->stats(&cw, &r)) continue;
    lo = measured ? std::min(lo, cw) : cw;
    hi = measured ? std::max(hi, cw) : cw;
    rtx += r;
    measured = true;
  }
  if (udp_bp_ == 0 && wg_done_ == 0 && wg_err_ == 0 && sq_count_ == 0 && sq_drop_ == 0 && !measured &&
      l3_sink_ == nullptr)
    return;
  if (!thread_log_enabled(2)) return;
  tunnel_stats st = wireguard_stats(tunnel_);
  vc_logf(2,
          "[WG-NS] stats conns=%d hs_age=%lld tx=%llu rx=%llu udp_bp=%llu sq=%zu sq_drop=%llu wg_done=%llu "
          "wg_err=%llu cwnd_mss=%u/%u rtx=%u l3_tx=%llu l3_rx=%llu l3_inner=%llu",
          conns(), static_cast<long long>(st.seconds_since_handshake), static_cast<unsigned long long>(st.tx_bytes),
          static_cast<unsigned long long>(st.rx_bytes), static_cast<unsigned long long>(udp_bp_), sq_count_,
          static_cast<unsigned long long>(sq_drop_), static_cast<unsigned long long>(wg_done_),
          static_cast<unsigned long long>(wg_err_), lo, hi, rtx, static_cast<unsigned long long>(l3_tx_),
          static_cast<unsigned long long>(l3_rx_), static_cast<unsigned long long>(l3_inner_));
}

}  // namespace vc::vpn
