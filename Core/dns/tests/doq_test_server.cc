#include "doq_test_server.h"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "transport/quic/quic_stream_client.h"

namespace vindle::dns::testing {

namespace {

constexpr const char* kPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:+AES-128-CCM:"
    "-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:+GROUP-SECP521R1:%DISABLE_TLS13_COMPAT_MODE";

void fill(uint8_t* d, size_t n) {
  while (n > 0) {
    ssize_t got = ::getrandom(d, n, 0);
    if (got <= 0) continue;
    d += got;
    n -= static_cast<size_t>(got);
  }
}

// Asks the plain resolver; the answer, or nothing after 2 seconds.
std::vector<uint8_t> askUpstream(int port, const std::vector<uint8_t>& query) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  std::vector<uint8_t> answer(4096);
  ssize_t n = ::recv(fd, answer.data(), answer.size(), 0);
  ::close(fd);
  answer.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return answer;
}

}  // namespace

struct DoQTestServer::State {
  struct Stream {
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    size_t sent = 0;
    bool answered = false;
    bool fin = false;
  };
  struct Conn {
    State* server = nullptr;
    ngtcp2_conn* conn = nullptr;
    gnutls_session_t session = nullptr;
    ngtcp2_crypto_conn_ref ref{};
    sockaddr_storage remote{};
    socklen_t remoteLen = 0;
    ngtcp2_path path{};
    std::map<int64_t, Stream> streams;
    bool dead = false;
    ~Conn() {
      if (conn) ngtcp2_conn_del(conn);
      if (session) gnutls_deinit(session);
    }
  };

  int fd = -1;
  sockaddr_in local{};
  gnutls_certificate_credentials_t cred = nullptr;
  int upstreamPort = 0;
  Mode mode = Mode::forward;
  std::map<std::string, std::shared_ptr<Conn>> byCid;
  std::mutex mutex;
  std::vector<uint16_t> ids;

  ~State() {
    byCid.clear();
    if (cred) gnutls_certificate_free_credentials(cred);
    if (fd >= 0) ::close(fd);
  }

  static ngtcp2_conn* getConn(ngtcp2_crypto_conn_ref* r) { return static_cast<Conn*>(r->user_data)->conn; }
  static void rand(uint8_t* d, size_t n, const ngtcp2_rand_ctx*) { fill(d, n); }
  static int newCid(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t len, void* user) {
    auto* c = static_cast<Conn*>(user);
    fill(cid->data, len);
    cid->datalen = len;
    fill(token, NGTCP2_STATELESS_RESET_TOKENLEN);
    for (auto& [key, conn] : c->server->byCid) {
      if (conn.get() == c) {
        c->server->byCid.emplace(std::string(reinterpret_cast<char*>(cid->data), len), conn);
        break;
      }
    }
    return 0;
  }
  static int recvStream(ngtcp2_conn* conn, uint32_t flags, int64_t id, uint64_t, const uint8_t* data, size_t n,
                        void* user, void*) {
    auto* c = static_cast<Conn*>(user);
    auto& s = c->streams[id];
    s.in.insert(s.in.end(), data, data + n);
    ngtcp2_conn_extend_max_stream_offset(conn, id, n);
    ngtcp2_conn_extend_max_offset(conn, n);
    if (s.answered || s.in.size() < 2) return 0;
    size_t length = static_cast<size_t>(s.in[0] << 8 | s.in[1]);
    if (s.in.size() - 2 < length && !(flags & NGTCP2_STREAM_DATA_FLAG_FIN)) return 0;
    s.answered = true;
    std::vector<uint8_t> query(s.in.begin() + 2, s.in.begin() + 2 + static_cast<long>(std::min(length, s.in.size() - 2)));
    if (query.size() >= 2) {
      std::lock_guard lock(c->server->mutex);
      c->server->ids.push_back(static_cast<uint16_t>(query[0] << 8 | query[1]));
    }
    switch (c->server->mode) {
      case Mode::silent: return 0;
      case Mode::zeroLength: s.out = {0, 0}; break;
      case Mode::endEarly:
        // Announces 64 bytes and sends 10: needs no upstream, so a slow
        // dnsmasq can never turn this into an (empty) answer of length 0.
        s.out = {0, 64};
        s.out.insert(s.out.end(), query.begin(), query.begin() + static_cast<long>(std::min<size_t>(10, query.size())));
        break;
      case Mode::forward: {
        auto answer = askUpstream(c->server->upstreamPort, query);
        if (answer.size() >= 2) answer[0] = 0x12, answer[1] = 0x34;  // whatever the server puts there
        s.out = {static_cast<uint8_t>(answer.size() >> 8), static_cast<uint8_t>(answer.size())};
        s.out.insert(s.out.end(), answer.begin(), answer.end());
        break;
      }
    }
    s.fin = true;
    return 0;
  }

  void send(Conn& c, const uint8_t* data, size_t n) {
    ::sendto(fd, data, n, 0, reinterpret_cast<sockaddr*>(&c.remote), c.remoteLen);
  }

  void flush(Conn& c) {
    uint8_t buffer[1452];
    uint64_t now = vc::quic::now_ns();
    for (int rounds = 0; rounds < 64; ++rounds) {
      int64_t sid = -1;
      ngtcp2_vec vec{};
      size_t vcnt = 0;
      uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_NONE;
      Stream* stream = nullptr;
      for (auto& [id, s] : c.streams) {
        if (!s.fin) continue;  // an answer (or its FIN) still to send
        sid = id;
        stream = &s;
        vec.base = s.out.data() + s.sent;
        vec.len = s.out.size() - s.sent;
        vcnt = vec.len ? 1 : 0;
        flags = NGTCP2_WRITE_STREAM_FLAG_FIN;
        break;
      }
      ngtcp2_ssize consumed = -1;
      ngtcp2_pkt_info pi{};
      ngtcp2_ssize n = ngtcp2_conn_writev_stream(c.conn, nullptr, &pi, buffer, sizeof buffer, &consumed, flags, sid,
                                                 vcnt ? &vec : nullptr, vcnt, now);
      if (n < 0) {
        if (stream && (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND ||
                       n == NGTCP2_ERR_STREAM_DATA_BLOCKED)) {
          stream->fin = false;  // done with (or blocked on) this stream
          continue;
        }
        c.dead = true;
        return;
      }
      if (stream && consumed >= 0) {
        stream->sent += static_cast<size_t>(consumed);
        if (stream->sent == stream->out.size()) stream->fin = false;  // FIN went with the last bytes
      }
      if (n == 0) break;
      send(c, buffer, static_cast<size_t>(n));
    }
  }

  std::shared_ptr<Conn> accept(const uint8_t* data, size_t n, const sockaddr_storage& from, socklen_t fromLen) {
    ngtcp2_pkt_hd hd;
    if (ngtcp2_accept(&hd, data, n) != 0) return nullptr;
    auto c = std::make_shared<Conn>();
    c->server = this;
    c->remote = from;
    c->remoteLen = fromLen;
    c->path.local = {reinterpret_cast<ngtcp2_sockaddr*>(&local), sizeof local};
    c->path.remote = {reinterpret_cast<ngtcp2_sockaddr*>(&c->remote), fromLen};
    if (gnutls_init(&c->session, GNUTLS_SERVER | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_END_OF_EARLY_DATA) != 0 ||
        ngtcp2_crypto_gnutls_configure_server_session(c->session) != 0 ||
        gnutls_priority_set_direct(c->session, kPriority, nullptr) != 0 ||
        gnutls_credentials_set(c->session, GNUTLS_CRD_CERTIFICATE, cred) != 0) {
      return nullptr;
    }
    gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>("doq")), 3};
    gnutls_alpn_set_protocols(c->session, &alpn, 1, GNUTLS_ALPN_MANDATORY);
    c->ref.get_conn = &State::getConn;
    c->ref.user_data = c.get();
    gnutls_session_set_ptr(c->session, &c->ref);

    ngtcp2_callbacks cb{};
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.rand = &State::rand;
    cb.get_new_connection_id = &State::newCid;
    cb.recv_stream_data = &State::recvStream;

    ngtcp2_cid scid;
    scid.datalen = 16;
    fill(scid.data, scid.datalen);
    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    settings.initial_ts = vc::quic::now_ns();
    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    params.original_dcid = hd.dcid;
    params.initial_max_streams_bidi = 16;
    params.initial_max_stream_data_bidi_remote = 256 * 1024;
    params.initial_max_stream_data_bidi_local = 256 * 1024;
    params.initial_max_data = 1024 * 1024;
    params.max_idle_timeout = 30ull * NGTCP2_SECONDS;
    params.stateless_reset_token_present = 1;
    fill(params.stateless_reset_token, sizeof params.stateless_reset_token);
    if (ngtcp2_conn_server_new(&c->conn, &hd.scid, &scid, &c->path, hd.version, &cb, &settings, &params, nullptr,
                               c.get()) != 0) {
      return nullptr;
    }
    ngtcp2_conn_set_tls_native_handle(c->conn, c->session);
    byCid.emplace(std::string(reinterpret_cast<char*>(scid.data), scid.datalen), c);
    byCid.emplace(std::string(reinterpret_cast<char*>(hd.dcid.data), hd.dcid.datalen), c);
    return c;
  }

  void onDatagram(const uint8_t* data, size_t n, const sockaddr_storage& from, socklen_t fromLen) {
    ngtcp2_version_cid vc;
    if (ngtcp2_pkt_decode_version_cid(&vc, data, n, 16) != 0) return;
    std::string dcid(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen);
    std::shared_ptr<Conn> c;
    if (auto it = byCid.find(dcid); it != byCid.end()) c = it->second;
    if (!c) c = accept(data, n, from, fromLen);
    if (!c || c->dead) return;
    ngtcp2_pkt_info pi{};
    int rv = ngtcp2_conn_read_pkt(c->conn, &c->path, &pi, data, n, vc::quic::now_ns());
    if (rv != 0) {
      // Tell the client why (an ALPN refusal ends the handshake), then forget it.
      ngtcp2_connection_close_error ccerr;
      ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, rv, nullptr, 0);
      uint8_t buffer[1452];
      ngtcp2_pkt_info out{};
      ngtcp2_ssize w = ngtcp2_conn_write_connection_close(c->conn, nullptr, &out, buffer, sizeof buffer, &ccerr,
                                                          vc::quic::now_ns());
      if (w > 0) send(*c, buffer, static_cast<size_t>(w));
      c->dead = true;
      return;
    }
    flush(*c);
  }

  int nextTimeoutMs() {
    uint64_t now = vc::quic::now_ns();
    uint64_t soonest = UINT64_MAX;
    for (auto& [k, c] : byCid) {
      if (!c->dead) soonest = std::min(soonest, ngtcp2_conn_get_expiry(c->conn));
    }
    if (soonest == UINT64_MAX) return 100;
    if (soonest <= now) return 0;
    return static_cast<int>(std::min<uint64_t>((soonest - now) / 1000000 + 1, 100));
  }

  void onTimers() {
    uint64_t now = vc::quic::now_ns();
    for (auto& [k, c] : byCid) {
      if (c->dead || ngtcp2_conn_get_expiry(c->conn) > now) continue;
      if (ngtcp2_conn_handle_expiry(c->conn, now) != 0) {
        c->dead = true;
        continue;
      }
      flush(*c);
    }
    for (auto it = byCid.begin(); it != byCid.end();) it = it->second->dead ? byCid.erase(it) : std::next(it);
  }
};

DoQTestServer::DoQTestServer(const std::string& certFile, const std::string& keyFile, int upstreamPort, Mode mode)
    : state_(std::make_unique<State>()) {
  state_->upstreamPort = upstreamPort;
  state_->mode = mode;
  if (gnutls_certificate_allocate_credentials(&state_->cred) != 0 ||
      gnutls_certificate_set_x509_key_file(state_->cred, certFile.c_str(), keyFile.c_str(), GNUTLS_X509_FMT_PEM) !=
          0) {
    why_ = "cannot load the server certificate";
    return;
  }
  state_->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int buffer = 4 << 20;  // many clients' Initial packets at once
  ::setsockopt(state_->fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  state_->local.sin_family = AF_INET;
  state_->local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof state_->local;
  if (::bind(state_->fd, reinterpret_cast<sockaddr*>(&state_->local), sizeof state_->local) != 0 ||
      ::getsockname(state_->fd, reinterpret_cast<sockaddr*>(&state_->local), &len) != 0) {
    why_ = "cannot bind";
    return;
  }
  port_ = ntohs(state_->local.sin_port);
  thread_ = std::thread([this] { loop(); });
}

DoQTestServer::~DoQTestServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::vector<std::uint16_t> DoQTestServer::idsSeen() {
  std::lock_guard lock(state_->mutex);
  return state_->ids;
}

void DoQTestServer::loop() {
  std::vector<uint8_t> buffer(65536);
  while (!stop_) {
    pollfd p{state_->fd, POLLIN, 0};
    int ready = ::poll(&p, 1, state_->nextTimeoutMs());
    for (int i = 0; ready > 0 && i < 256; ++i) {  // drain what is queued
      sockaddr_storage from{};
      socklen_t fromLen = sizeof from;
      ssize_t n = ::recvfrom(state_->fd, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                             &fromLen);
      if (n <= 0) break;
      state_->onDatagram(buffer.data(), static_cast<size_t>(n), from, fromLen);
    }
    state_->onTimers();
  }
}

}  // namespace vindle::dns::testing
