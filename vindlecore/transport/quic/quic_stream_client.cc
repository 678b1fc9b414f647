#include "transport/quic/quic_stream_client.h"

#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <sys/random.h>
#include <time.h>

#include <cstring>

namespace vc::quic {

namespace {

constexpr size_t kMaxPacket = 1452;

}  // namespace

const char* quic_error_text(QuicError error) {
  switch (error) {
    case QuicError::kNone: return "no error";
    case QuicError::kSetup: return "QUIC set-up failed";
    case QuicError::kHandshakeFailed: return "QUIC handshake failed";
    case QuicError::kCertificateFailed: return "certificate error: the server's certificate is not trusted for this name";
    case QuicError::kClosedByPeer: return "the server closed the QUIC connection";
    case QuicError::kStreamReset: return "the server reset the stream";
    case QuicError::kIdleTimeout: return "QUIC idle timeout";
    case QuicError::kProtocol: return "QUIC protocol error";
  }
  return "unknown QUIC error";
}

uint64_t now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

struct QuicStreamClient::Impl {
  QuicStreamClient* owner = nullptr;
  ngtcp2_conn* conn = nullptr;
  ClientTls tls;
  sockaddr_storage local{}, remote{};
  socklen_t local_len = 0, remote_len = 0;
  ngtcp2_path path{};
  std::vector<uint8_t> out_data;
  size_t out_offset = 0;
  bool fin_wanted = false;
  bool fin_sent = false;
  int64_t stream_id = -1;
  ngtcp2_connection_close_error last_error{};

  ~Impl() {
    if (conn) ngtcp2_conn_del(conn);
  }

  static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* r) { return static_cast<Impl*>(r->user_data)->conn; }

  static int recv_stream_data_cb(ngtcp2_conn* c, uint32_t flags, int64_t id, uint64_t, const uint8_t* data,
                                 size_t length, void* user, void*) {
    auto* self = static_cast<Impl*>(user);
    if (id == self->stream_id) {
      self->owner->received_.insert(self->owner->received_.end(), data, data + length);
      if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) self->owner->stream_fin_ = true;
    }
    ngtcp2_conn_extend_max_stream_offset(c, id, length);
    ngtcp2_conn_extend_max_offset(c, length);
    return 0;
  }
  static int stream_close_cb(ngtcp2_conn*, uint32_t flags, int64_t id, uint64_t app_error, void* user, void*) {
    auto* self = static_cast<Impl*>(user);
    if (id == self->stream_id && !self->owner->stream_fin_ &&
        ((flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) && app_error != 0)) {
      self->owner->error_ = QuicError::kStreamReset;
    }
    return 0;
  }
  static int stream_reset_cb(ngtcp2_conn*, int64_t id, uint64_t, uint64_t, void* user, void*) {
    auto* self = static_cast<Impl*>(user);
    if (id == self->stream_id && !self->owner->stream_fin_) self->owner->error_ = QuicError::kStreamReset;
    return 0;
  }

  void fail(int rv) {
    if (owner->error_ != QuicError::kNone) return;
    bool handshake = ngtcp2_conn_get_handshake_completed(conn) != 0;
    if (rv == NGTCP2_ERR_CRYPTO || rv == NGTCP2_ERR_CALLBACK_FAILURE) {
      owner->error_ = !tls.verify_error().empty() ? QuicError::kCertificateFailed : QuicError::kHandshakeFailed;
    } else if (rv == NGTCP2_ERR_DRAINING || rv == NGTCP2_ERR_CLOSING) {
      owner->error_ = handshake ? QuicError::kClosedByPeer : QuicError::kHandshakeFailed;
    } else if (rv == NGTCP2_ERR_IDLE_CLOSE) {
      owner->error_ = QuicError::kIdleTimeout;
    } else {
      owner->error_ = handshake ? QuicError::kProtocol : QuicError::kHandshakeFailed;
    }
    ngtcp2_connection_close_error_set_transport_error_liberr(&last_error, rv, nullptr, 0);
  }
};

QuicStreamClient::QuicStreamClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->owner = this; }
QuicStreamClient::~QuicStreamClient() = default;

std::unique_ptr<QuicStreamClient> QuicStreamClient::create(const ClientConfig& config, const sockaddr* local,
                                                           socklen_t local_len, const sockaddr* remote,
                                                           socklen_t remote_len, std::string* why) {
  auto fail = [why](const std::string& text) -> std::unique_ptr<QuicStreamClient> {
    if (why) *why = text;
    return nullptr;
  };
  if (config.alpn.empty() || config.alpn.size() > 255) return fail("an ALPN of 1 to 255 bytes is required");
  if (local_len > sizeof(sockaddr_storage) || remote_len > sizeof(sockaddr_storage)) return fail("address too long");
  auto impl = std::make_unique<Impl>();
  std::memcpy(&impl->local, local, local_len);
  std::memcpy(&impl->remote, remote, remote_len);
  impl->local_len = local_len;
  impl->remote_len = remote_len;
  impl->path.local = {reinterpret_cast<ngtcp2_sockaddr*>(&impl->local), local_len};
  impl->path.remote = {reinterpret_cast<ngtcp2_sockaddr*>(&impl->remote), remote_len};

  // TLS: trust, verification of the name or address (an address literal is
  // never sent as SNI), ALPN.
  TlsOptions tls;
  tls.server_name = config.server_name;
  tls.alpn = {config.alpn};
  tls.ca_file = config.ca_file;
  if (!impl->tls.init(tls, why)) return nullptr;
  impl->tls.bind(&Impl::get_conn, impl.get());

  // QUIC connection.
  ngtcp2_callbacks callbacks{};
  set_client_crypto_callbacks(callbacks);
  callbacks.recv_stream_data = &Impl::recv_stream_data_cb;
  callbacks.stream_close = &Impl::stream_close_cb;
  callbacks.stream_reset = &Impl::stream_reset_cb;

  ngtcp2_cid dcid = random_cid(NGTCP2_MIN_INITIAL_DCIDLEN + 2), scid = random_cid(16);
  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now_ns();
  settings.max_tx_udp_payload_size = kMaxPacket;
  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = 256 * 1024;
  params.initial_max_data = 1024 * 1024;
  params.initial_max_streams_bidi = 0;
  params.initial_max_streams_uni = 0;
  params.max_idle_timeout = 30ull * NGTCP2_SECONDS;
  if (ngtcp2_conn_client_new(&impl->conn, &dcid, &scid, &impl->path, NGTCP2_PROTO_VER_V1, &callbacks, &settings,
                             &params, nullptr, impl.get()) != 0) {
    return fail("ngtcp2 connection");
  }
  ngtcp2_conn_set_tls_native_handle(impl->conn, impl->tls.session());
  return std::unique_ptr<QuicStreamClient>(new QuicStreamClient(std::move(impl)));
}

void QuicStreamClient::send_stream(std::vector<uint8_t> data, bool fin) {
  impl_->out_data = std::move(data);
  impl_->out_offset = 0;
  impl_->fin_wanted = fin;
}

bool QuicStreamClient::handshake_completed() const { return ngtcp2_conn_get_handshake_completed(impl_->conn) != 0; }

bool QuicStreamClient::on_datagram(const uint8_t* data, size_t length, uint64_t now) {
  if (error_ != QuicError::kNone) return false;
  ngtcp2_pkt_info pi{};
  int rv = ngtcp2_conn_read_pkt(impl_->conn, &impl_->path, &pi, data, length, now);
  if (rv != 0) {
    impl_->fail(rv);
    return false;
  }
  return error_ == QuicError::kNone;
}

bool QuicStreamClient::flush(uint64_t now, const std::function<void(const uint8_t*, size_t)>& out) {
  if (error_ != QuicError::kNone) return false;
  Impl& s = *impl_;
  if (s.stream_id < 0 && handshake_completed() && (!s.out_data.empty() || s.fin_wanted)) {
    int rv = ngtcp2_conn_open_bidi_stream(s.conn, &s.stream_id, nullptr);
    if (rv != 0 && rv != NGTCP2_ERR_STREAM_ID_BLOCKED) {
      s.fail(rv);
      return false;
    }
    if (rv != 0) s.stream_id = -1;
  }
  uint8_t buffer[kMaxPacket];
  for (int rounds = 0; rounds < 64; ++rounds) {
    ngtcp2_vec vec{};
    size_t vcnt = 0;
    int64_t sid = -1;
    uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_NONE;
    bool pending = s.out_offset < s.out_data.size() || (s.fin_wanted && !s.fin_sent);
    if (s.stream_id >= 0 && pending) {
      sid = s.stream_id;
      vec.base = s.out_data.data() + s.out_offset;
      vec.len = s.out_data.size() - s.out_offset;
      vcnt = vec.len ? 1 : 0;
      if (s.fin_wanted) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }
    ngtcp2_ssize consumed = -1;
    ngtcp2_pkt_info pi{};
    ngtcp2_ssize n = ngtcp2_conn_writev_stream(s.conn, nullptr, &pi, buffer, sizeof buffer, &consumed, flags, sid,
                                               vcnt ? &vec : nullptr, vcnt, now);
    if (n < 0) {
      if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR) {
        // Nothing more of the stream fits now; send the rest of the connection's frames.
        n = ngtcp2_conn_writev_stream(s.conn, nullptr, &pi, buffer, sizeof buffer, nullptr,
                                      NGTCP2_WRITE_STREAM_FLAG_NONE, -1, nullptr, 0, now);
        if (n < 0) {
          s.fail(static_cast<int>(n));
          return false;
        }
      } else {
        s.fail(static_cast<int>(n));
        return false;
      }
    } else if (consumed >= 0 && sid >= 0) {
      s.out_offset += static_cast<size_t>(consumed);
      if (s.fin_wanted && s.out_offset == s.out_data.size()) s.fin_sent = true;
    }
    if (n == 0) break;
    out(buffer, static_cast<size_t>(n));
  }
  return true;
}

uint64_t QuicStreamClient::expiry() const { return ngtcp2_conn_get_expiry(impl_->conn); }

bool QuicStreamClient::on_timer(uint64_t now, const std::function<void(const uint8_t*, size_t)>& out) {
  if (error_ != QuicError::kNone) return false;
  int rv = ngtcp2_conn_handle_expiry(impl_->conn, now);
  if (rv != 0) {
    impl_->fail(rv);
    return false;
  }
  return flush(now, out);
}

}  // namespace vc::quic
