#include "transport/quic/quic_connection.h"

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <sys/random.h>
#include <time.h>

#include <algorithm>
#include <cstring>

#include "transport/fixed_rate_cc.h"

namespace vc::quic {

namespace {

uint64_t monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

constexpr int kMaxPacketsPerFlush = 256;
constexpr size_t kMaxQueuedDatagrams = 256;

}  // namespace

ConnectionProfile standard_profile() { return ConnectionProfile{}; }

ConnectionProfile hysteria_profile(size_t max_udp_payload) {
  ConnectionProfile p;
  p.max_udp_payload = max_udp_payload;
  p.max_window = 20ull << 20;
  p.max_stream_window = 8ull << 20;
  p.initial_stream_data = 8ull << 20;
  p.initial_max_data = 20ull << 20;
  p.max_streams_bidi = 1024;
  p.max_streams_uni = 100;
  p.idle_timeout_ms = 60000;
  p.active_connection_id_limit = 4;
  p.keep_alive_ms = 30000;
  p.congestion = Congestion::kFixedRate;
  p.fixed_rate_bandwidth = 12500000;
  p.fixed_rate_gain = 20;
  return p;
}

uint64_t keep_alive_for_idle_timeout(uint64_t current_ms, uint64_t peer_idle_ms) {
  if (peer_idle_ms == 0) return current_ms;
  uint64_t k = std::min(peer_idle_ms / 2, peer_idle_ms > 1000 ? peer_idle_ms - 1000 : 0);
  if (k <= 1000) k = 1000;
  return k < current_ms ? k : current_ms;
}

struct QuicConnection::Callbacks {
  static QuicConnection* self(void* user) { return static_cast<QuicConnection*>(user); }
  static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) { return self(ref->user_data)->conn_; }
  static int handshake_completed(ngtcp2_conn*, void* user) {
    QuicConnection* c = self(user);
    uint64_t k = keep_alive_for_idle_timeout(c->keep_alive_ms_, c->peer_idle_timeout_ms());
    if (k != c->keep_alive_ms_) {
      c->keep_alive_ms_ = k;
      ngtcp2_conn_set_keep_alive_timeout(c->conn_, k * NGTCP2_MILLISECONDS);
    }
    if (c->handler_ != nullptr) c->handler_->on_handshake_done();
    return 0;
  }
  static int recv_stream_data(ngtcp2_conn*, uint32_t flags, int64_t id, uint64_t, const uint8_t* data, size_t length,
                              void* user, void*) {
    QuicConnection* c = self(user);
    bool fin = (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0;
    if (c->handler_ == nullptr) return 0;
    return c->handler_->on_stream_data(id, data, length, fin) ? 0 : NGTCP2_ERR_CALLBACK_FAILURE;
  }
  static int acked(ngtcp2_conn*, int64_t id, uint64_t offset, uint64_t length, void* user, void*) {
    QuicConnection* c = self(user);
    auto it = c->send_.find(id);
    if (it == c->send_.end()) return 0;
    SendBuffer& b = it->second;
    uint64_t upto = offset + length;
    while (!b.chunks.empty() && b.base + b.chunks.front().size() <= upto) {
      b.base += b.chunks.front().size();
      b.chunks.pop_front();
    }
    return 0;
  }
  static int stream_close(ngtcp2_conn*, uint32_t flags, int64_t id, uint64_t app_error, void* user, void*) {
    QuicConnection* c = self(user);
    c->send_.erase(id);
    if (!(flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET)) app_error = 0;
    if (c->handler_ != nullptr) c->handler_->on_stream_close(id, app_error);
    return 0;
  }
  static int recv_datagram(ngtcp2_conn*, uint32_t, const uint8_t* data, size_t length, void* user) {
    QuicConnection* c = self(user);
    if (c->handler_ != nullptr) c->handler_->on_datagram(data, length);
    return 0;
  }
  static int streams_bidi(ngtcp2_conn*, uint64_t, void* user) {
    QuicConnection* c = self(user);
    if (c->handler_ != nullptr) c->handler_->on_streams_available();
    return 0;
  }
};

// The fixed-rate controller attached through the library's external
// congestion-control hooks: it counts acknowledgements and losses by the
// second they were sent in, and writes window, pacing and send quantum into
// the connection's statistics after every acknowledgement and loss event.
struct QuicConnection::FixedRate {
  FixedRateController cc;
  ngtcp2_cc_external hooks{};

  FixedRate(uint64_t bandwidth, int32_t gain, size_t max_udp_payload) : cc(bandwidth, gain, max_udp_payload) {
    hooks.user_data = this;
    hooks.on_pkt_acked = [](void* u, ngtcp2_conn_stat*, ngtcp2_tstamp sent, ngtcp2_tstamp) {
      self(u).cc.on_ack(sent);
    };
    hooks.on_pkt_lost = [](void* u, ngtcp2_conn_stat*, ngtcp2_tstamp sent, ngtcp2_tstamp) {
      self(u).cc.on_loss(sent);
    };
    hooks.congestion_event = &recompute;
    hooks.on_ack_recv = &recompute;
    hooks.reset = [](void* u, ngtcp2_conn_stat* cstat, ngtcp2_tstamp) {
      self(u).cc.reset();
      self(u).apply(cstat);
    };
  }
  static FixedRate& self(void* u) { return *static_cast<FixedRate*>(u); }
  static void recompute(void* u, ngtcp2_conn_stat* cstat, ngtcp2_tstamp now) {
    bool sampled = cstat->first_rtt_sample_ts != UINT64_MAX;
    self(u).cc.update(now, sampled ? cstat->smoothed_rtt : 0);
    self(u).apply(cstat);
  }
  // Where the library's pacing of `bytes` just written starts: a token
  // bucket, so that a flush that comes late (loops wake at millisecond
  // steps) makes up for at most one send quantum of the lost time.
  uint64_t pace_from(uint64_t now, uint64_t bytes) {
    double ns_per_byte = 1e9 / static_cast<double>(cc.rate());
    auto credit = static_cast<uint64_t>(static_cast<double>(cc.send_quantum()) * ns_per_byte);
    uint64_t start = std::max(paced_until, now > credit ? now - credit : 0);
    paced_until = start + static_cast<uint64_t>(static_cast<double>(bytes) * ns_per_byte);
    return start;
  }
  uint64_t paced_until = 0;

  void apply(ngtcp2_conn_stat* cstat) const {
    cstat->cwnd = cc.congestion_window();
    cstat->ssthresh = UINT64_MAX;  // no slow start
    cstat->congestion_recovery_start_ts = UINT64_MAX;
    cstat->pacing_rate = static_cast<double>(cc.rate()) / 1e9;  // bytes per ns
    cstat->send_quantum = static_cast<size_t>(cc.send_quantum());
  }
};

std::unique_ptr<QuicConnection> QuicConnection::create(const TlsOptions& tls, const ConnectionProfile& profile,
                                                       const sockaddr* local, socklen_t local_len,
                                                       const sockaddr* remote, socklen_t remote_len,
                                                       ConnectionHandler* handler, std::string* why) {
  if (local_len > sizeof(sockaddr_storage) || remote_len > sizeof(sockaddr_storage) || remote_len == 0) {
    if (why != nullptr) *why = "bad socket addresses";
    return nullptr;
  }
  std::unique_ptr<QuicConnection> c(new QuicConnection());
  c->handler_ = handler;
  c->profile_ = profile;
  std::memcpy(&c->local_, local, local_len);
  std::memcpy(&c->remote_, remote, remote_len);
  c->local_len_ = local_len;
  c->remote_len_ = remote_len;
  c->tls_ = std::make_unique<ClientTls>();
  if (!c->tls_->init(tls, why)) return nullptr;
  c->tls_->bind(&Callbacks::get_conn, c.get());

  ngtcp2_callbacks cb{};
  set_client_crypto_callbacks(cb);
  cb.handshake_completed = &Callbacks::handshake_completed;
  cb.recv_stream_data = &Callbacks::recv_stream_data;
  cb.acked_stream_data_offset = &Callbacks::acked;
  cb.stream_close = &Callbacks::stream_close;
  cb.recv_datagram = &Callbacks::recv_datagram;
  cb.extend_max_local_streams_bidi = &Callbacks::streams_bidi;

  ngtcp2_cid dcid = random_cid(8), scid = random_cid(8);
  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = monotonic_ns();
  settings.cc_algo = NGTCP2_CC_ALGO_BBR;
  if (profile.congestion == Congestion::kFixedRate) {
    c->fixed_rate_ = std::make_unique<FixedRate>(profile.fixed_rate_bandwidth, profile.fixed_rate_gain,
                                                 profile.max_udp_payload);
    settings.cc_algo = NGTCP2_CC_ALGO_EXTERNAL;
    settings.cc_external = &c->fixed_rate_->hooks;
  }
  settings.max_tx_udp_payload_size = profile.max_udp_payload;
  settings.no_tx_udp_payload_size_shaping = 1;
  settings.max_window = profile.max_window;
  settings.max_stream_window = profile.max_stream_window;
  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = profile.initial_stream_data;
  params.initial_max_stream_data_bidi_remote = profile.initial_stream_data;
  params.initial_max_stream_data_uni = profile.initial_stream_data;
  params.initial_max_data = profile.initial_max_data;
  params.initial_max_streams_bidi = profile.max_streams_bidi;
  params.initial_max_streams_uni = profile.max_streams_uni;
  params.max_idle_timeout = profile.idle_timeout_ms * NGTCP2_MILLISECONDS;
  params.active_connection_id_limit = profile.active_connection_id_limit;
  params.max_datagram_frame_size = profile.max_datagram_frame;
  params.max_udp_payload_size = profile.max_udp_payload;
  ngtcp2_path path{{reinterpret_cast<ngtcp2_sockaddr*>(&c->local_), c->local_len_},
                   {reinterpret_cast<ngtcp2_sockaddr*>(&c->remote_), c->remote_len_},
                   nullptr};
  if (ngtcp2_conn_client_new(&c->conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &settings, &params, nullptr,
                             c.get()) != 0) {
    if (why != nullptr) *why = "ngtcp2 connection";
    return nullptr;
  }
  ngtcp2_conn_set_tls_native_handle(c->conn_, c->tls_->session());
  c->keep_alive_ms_ = profile.keep_alive_ms;
  ngtcp2_conn_set_keep_alive_timeout(c->conn_, profile.keep_alive_ms * NGTCP2_MILLISECONDS);
  return c;
}

QuicConnection::~QuicConnection() {
  if (conn_ != nullptr) ngtcp2_conn_del(conn_);
}

void QuicConnection::fail(int rv) {
  if (failed_) return;
  failed_ = true;
  if (!tls_->verify_error().empty()) {
    error_text_ = "certificate: " + tls_->verify_error();
    return;
  }
  error_text_ = ngtcp2_strerror(rv);
  uint8_t alert = ngtcp2_conn_get_tls_alert(conn_);
  if (alert != 0) {
    const char* name = gnutls_alert_get_strname(static_cast<gnutls_alert_description_t>(alert));
    error_text_ += std::string(", TLS alert ") + (name != nullptr ? name : std::to_string(alert).c_str());
  }
}

bool QuicConnection::handshake_completed() const { return ngtcp2_conn_get_handshake_completed(conn_) != 0; }

bool QuicConnection::closing_or_draining() const {
  return ngtcp2_conn_is_in_closing_period(conn_) != 0 || ngtcp2_conn_is_in_draining_period(conn_) != 0;
}

uint64_t QuicConnection::peer_idle_timeout_ms() const {
  const ngtcp2_transport_params* p = ngtcp2_conn_get_remote_transport_params(conn_);
  return p != nullptr ? p->max_idle_timeout / NGTCP2_MILLISECONDS : 0;
}

int QuicConnection::open_bidi(int64_t* stream_id) {
  int rv = ngtcp2_conn_open_bidi_stream(conn_, stream_id, nullptr);
  if (rv == 0) send_[*stream_id];
  return rv;
}

int QuicConnection::open_uni(int64_t* stream_id) {
  int rv = ngtcp2_conn_open_uni_stream(conn_, stream_id, nullptr);
  if (rv == 0) send_[*stream_id];
  return rv;
}

void QuicConnection::send(int64_t stream_id, const uint8_t* data, size_t length, bool fin) {
  auto it = send_.find(stream_id);
  if (it == send_.end()) return;  // closed meanwhile
  SendBuffer& b = it->second;
  if (b.fin) return;
  if (length > 0) {
    b.chunks.emplace_back(data, data + length);
    b.end += length;
  }
  if (fin) b.fin = true;
}

size_t QuicConnection::unacked(int64_t stream_id) const {
  auto it = send_.find(stream_id);
  return it == send_.end() ? 0 : static_cast<size_t>(it->second.end - it->second.base);
}

void QuicConnection::reset_stream(int64_t stream_id, uint64_t app_error) {
  send_.erase(stream_id);
  ngtcp2_conn_shutdown_stream(conn_, stream_id, app_error);
}

void QuicConnection::consume(int64_t stream_id, size_t length) {
  if (length == 0) return;
  ngtcp2_conn_extend_max_stream_offset(conn_, stream_id, length);
  ngtcp2_conn_extend_max_offset(conn_, length);
}

size_t QuicConnection::max_datagram() const {
  const ngtcp2_transport_params* p = ngtcp2_conn_get_remote_transport_params(conn_);
  uint64_t peer = p != nullptr ? p->max_datagram_frame_size : 0;
  // A DATAGRAM frame carries a type byte and a length of up to 2 bytes here.
  uint64_t limit = std::min<uint64_t>(peer, profile_.max_datagram_frame);
  return limit > 3 ? static_cast<size_t>(limit - 3) : 0;
}

bool QuicConnection::send_datagram(const uint8_t* data, size_t length) {
  if (length > profile_.max_datagram_frame || failed_) return false;
  if (datagrams_.size() >= kMaxQueuedDatagrams) return true;  // dropped, as under congestion
  datagrams_.emplace_back(data, data + length);
  return true;
}

bool QuicConnection::on_packet(const uint8_t* data, size_t length, uint64_t now) {
  if (failed_) return false;
  ngtcp2_path path{{reinterpret_cast<ngtcp2_sockaddr*>(&local_), local_len_},
                   {reinterpret_cast<ngtcp2_sockaddr*>(&remote_), remote_len_},
                   nullptr};
  ngtcp2_pkt_info pi{};
  int rv = ngtcp2_conn_read_pkt(conn_, &path, &pi, data, length, now);
  if (rv != 0) {
    fail(rv);
    return false;
  }
  return true;
}

int QuicConnection::write_streams(uint64_t now, const std::function<void(const uint8_t*, size_t)>& out) {
  std::vector<uint8_t> buffer(profile_.max_udp_payload);
  for (auto& [id, b] : send_) b.blocked = false;
  int packets = 0;
  uint64_t bytes = 0;
  // The fixed-rate controller paces: one send quantum per flush, and the
  // library holds the next flush back until the rate allows it. Queued
  // datagrams keep up to half of that quantum, so that a busy stream never
  // starves them.
  int max_packets = kMaxPacketsPerFlush;
  int stream_packets = kMaxPacketsPerFlush;
  if (fixed_rate_ != nullptr) {
    max_packets = static_cast<int>(std::clamp<size_t>(ngtcp2_conn_get_send_quantum(conn_) / profile_.max_udp_payload,
                                                      1, kMaxPacketsPerFlush));
    int for_datagrams = static_cast<int>(std::min<size_t>(datagrams_.size(), static_cast<size_t>(max_packets / 2)));
    stream_packets = max_packets - for_datagrams;
  }
  while (packets < stream_packets) {
    ngtcp2_ssize n = write_stream_packet(conn_, send_, next_stream_, buffer.data(), buffer.size(), now);
    if (n < 0) {
      fail(static_cast<int>(n));
      return -1;
    }
    if (n == 0) break;
    out(buffer.data(), static_cast<size_t>(n));
    bytes += static_cast<uint64_t>(n);
    ++packets;
  }
  // Datagrams after the streams (which carry, for one, the authentication
  // that lets the server take them): each goes into its own packet or is dropped.
  while (!datagrams_.empty() && packets < max_packets) {
    const auto& d = datagrams_.front();
    ngtcp2_vec vec{const_cast<uint8_t*>(d.data()), d.size()};
    int accepted = 0;
    ngtcp2_pkt_info pi{};
    ngtcp2_ssize n = ngtcp2_conn_writev_datagram(conn_, nullptr, &pi, buffer.data(), buffer.size(), &accepted,
                                                 NGTCP2_WRITE_DATAGRAM_FLAG_NONE, 0, &vec, 1, now);
    if (n < 0) {
      if (n == NGTCP2_ERR_INVALID_ARGUMENT) {  // larger than the peer takes
        datagrams_.pop_front();
        continue;
      }
      fail(static_cast<int>(n));
      return -1;
    }
    if (n == 0) {
      // Congestion: QUIC does not resend datagrams. Held back by pacing
      // only, they wait (bounded) for the next flush.
      if (fixed_rate_ == nullptr) datagrams_.clear();
      break;
    }
    out(buffer.data(), static_cast<size_t>(n));
    bytes += static_cast<uint64_t>(n);
    ++packets;
    if (accepted) datagrams_.pop_front();
  }
  if (fixed_rate_ != nullptr && bytes > 0) ngtcp2_conn_update_pkt_tx_time(conn_, fixed_rate_->pace_from(now, bytes));
  return packets;
}

bool QuicConnection::flush(uint64_t now, const std::function<void(const uint8_t*, size_t)>& out) {
  if (failed_) return false;
  return write_streams(now, out) >= 0;
}

uint64_t QuicConnection::expiry() const { return failed_ ? UINT64_MAX : ngtcp2_conn_get_expiry(conn_); }

bool QuicConnection::on_timer(uint64_t now, const std::function<void(const uint8_t*, size_t)>& out) {
  if (failed_) return false;
  int rv = ngtcp2_conn_handle_expiry(conn_, now);
  if (rv != 0) {
    fail(rv);
    return false;
  }
  return flush(now, out);
}

void QuicConnection::close(uint64_t now, const std::function<void(const uint8_t*, size_t)>& out) {
  if (closed_ || failed_ || !handshake_completed() || closing_or_draining()) return;
  closed_ = true;
  uint8_t buffer[1280];
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  ngtcp2_pkt_info pi{};
  ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn_, nullptr, &pi, buffer, sizeof buffer, &ccerr, now);
  if (n > 0) out(buffer, static_cast<size_t>(n));
}

}  // namespace vc::quic
