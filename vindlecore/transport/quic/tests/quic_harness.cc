#include "transport/quic/tests/quic_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <netdb.h>
#include <netinet/in.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "transport/quic/quic_tls.h"
#include "transport/quic/stream_send.h"

namespace vc::testing {

namespace {

using vc::quic::fill_random;

constexpr const char* kPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:+AES-128-CCM:"
    "-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:+GROUP-SECP521R1:%DISABLE_TLS13_COMPAT_MODE";
constexpr size_t kPacket = 1452;

uint64_t now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

bool make_test_certificate(const std::string& dir) {
  std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + dir +
                    "/server.key -out " + dir + "/server.pem -days 2 -subj /CN=quic.test -addext " +
                    "subjectAltName=IP:127.0.0.1,IP:::1,DNS:quic.test >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

bool address_literal(const std::string& host, int port, sockaddr_storage& sa, socklen_t& len) {
  sa = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&sa);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&sa);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof *v4;
    return true;
  }
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof *v6;
    return true;
  }
  return false;
}

int connect_address(const std::string& address, int type) {
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return -1;
  std::string host = address.substr(0, colon);
  int port = atoi(address.c_str() + colon + 1);
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  sockaddr_storage sa{};
  socklen_t len = 0;
  if (!address_literal(host, port, sa, len)) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&sa);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&sa);
    // A name, looked up as the system resolves it.
    addrinfo hints{};
    hints.ai_socktype = type;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return -1;
    memcpy(&sa, found->ai_addr, found->ai_addrlen);
    len = found->ai_addrlen;
    ::freeaddrinfo(found);
    if (sa.ss_family == AF_INET) v4->sin_port = htons(static_cast<uint16_t>(port));
    else v6->sin6_port = htons(static_cast<uint16_t>(port));
  }
  int fd = ::socket(sa.ss_family, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

TcpRelays::~TcpRelays() {
  for (auto& [id, r] : relays_)
    if (r.fd >= 0) ::close(r.fd);
}

bool TcpRelays::open(int64_t id, const std::string& address) {
  int fd = connect_address(address, SOCK_STREAM);
  if (fd < 0) return false;
  relays_[id].fd = fd;
  return true;
}

void TcpRelays::to_upstream(int64_t id, const uint8_t* data, size_t n, bool fin) {
  auto it = relays_.find(id);
  if (it == relays_.end()) return;
  it->second.out.insert(it->second.out.end(), data, data + n);
  if (fin) it->second.client_fin = true;
}

void TcpRelays::close(int64_t id) {
  auto it = relays_.find(id);
  if (it == relays_.end()) return;
  ::close(it->second.fd);
  relays_.erase(it);
}

void TcpRelays::tick(QuicServerConn& c) {
  uint8_t buffer[65536];
  for (auto& [id, r] : relays_) {
    while (!r.out.empty()) {
      ssize_t n = ::send(r.fd, r.out.data(), r.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n <= 0) break;
      r.out.erase(r.out.begin(), r.out.begin() + n);
    }
    if (r.client_fin && r.out.empty() && !r.shut) {
      ::shutdown(r.fd, SHUT_WR);
      r.shut = true;
    }
    for (int i = 0; i < 16 && !r.upstream_eof && c.unacked(id) < (2u << 20); ++i) {
      ssize_t n = ::recv(r.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        c.send(id, buffer, static_cast<size_t>(n), false);
        continue;
      }
      if (n == 0) {
        r.upstream_eof = true;
        c.send(id, nullptr, 0, true);
      }
      break;
    }
  }
}

struct QuicServer::Impl {
  using Out = quic::StreamSendBuffer;

  struct Conn final : QuicServerConn {
    Impl* server = nullptr;
    ngtcp2_conn* conn = nullptr;
    gnutls_session_t session = nullptr;
    ngtcp2_crypto_conn_ref ref{};
    sockaddr_storage remote{};
    socklen_t remote_len = 0;
    ngtcp2_path path{};
    std::unique_ptr<QuicServerHandler> handler;
    quic::StreamSendMap out;
    int64_t next_stream = -1;  // round-robin position of flush
    std::deque<std::vector<uint8_t>> dgrams;
    bool dead = false;
    bool close_pending = false;
    uint64_t close_code = 0;

    ~Conn() override {
      handler.reset();
      if (conn) ngtcp2_conn_del(conn);
      if (session) gnutls_deinit(session);
    }
    void send(int64_t id, const uint8_t* data, size_t n, bool fin) override {
      Out& o = out[id];
      if (o.fin) return;
      if (n > 0) {
        o.chunks.emplace_back(data, data + n);
        o.end += n;
      }
      if (fin) o.fin = true;
    }
    void send_datagram(const uint8_t* data, size_t n) override {
      if (dgrams.size() < 1024) dgrams.emplace_back(data, data + n);
    }
    void reset(int64_t id, uint64_t code) override {
      out.erase(id);
      ngtcp2_conn_shutdown_stream(conn, id, code);
    }
    void close_connection(uint64_t code) override {
      close_pending = true;
      close_code = code;
    }
    size_t unacked(int64_t id) const override {
      auto it = out.find(id);
      return it == out.end() ? 0 : static_cast<size_t>(it->second.end - it->second.base);
    }
    int open_uni(int64_t* id) override { return ngtcp2_conn_open_uni_stream(conn, id, nullptr); }
    bool export_keying_material(uint8_t* dest, size_t dest_len, const std::string& label,
                                const std::string& context) override {
      return gnutls_prf_rfc5705(session, label.size(), label.data(), context.size(), context.data(), dest_len,
                                reinterpret_cast<char*>(dest)) == 0;
    }
  };

  QuicServer* owner = nullptr;
  QuicServerOptions options;
  std::function<std::unique_ptr<QuicServerHandler>()> make_handler;
  int fd = -1;
  sockaddr_storage local{};
  socklen_t local_len = 0;
  gnutls_certificate_credentials_t cred = nullptr;
  std::vector<gnutls_datum_t> alpn;
  quic::PacketObfs obfs;
  std::map<std::string, std::shared_ptr<Conn>> by_cid;

  ~Impl() {
    by_cid.clear();
    if (cred) gnutls_certificate_free_credentials(cred);
    if (fd >= 0) ::close(fd);
  }

  static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* r) { return static_cast<Conn*>(r->user_data)->conn; }
  static void rand(uint8_t* d, size_t n, const ngtcp2_rand_ctx*) { fill_random(d, n); }
  static int new_cid(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t len, void* user) {
    auto* c = static_cast<Conn*>(user);
    fill_random(cid->data, len);
    cid->datalen = len;
    fill_random(token, NGTCP2_STATELESS_RESET_TOKENLEN);
    for (auto& [key, conn] : c->server->by_cid) {
      if (conn.get() == c) {
        c->server->by_cid.emplace(std::string(reinterpret_cast<char*>(cid->data), len), conn);
        break;
      }
    }
    return 0;
  }
  static int recv_stream(ngtcp2_conn* conn, uint32_t flags, int64_t id, uint64_t, const uint8_t* data, size_t n,
                         void* user, void*) {
    auto* c = static_cast<Conn*>(user);
    c->handler->on_stream(*c, id, data, n, (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0);
    ngtcp2_conn_extend_max_stream_offset(conn, id, n);
    ngtcp2_conn_extend_max_offset(conn, n);
    return 0;
  }
  static int acked(ngtcp2_conn*, int64_t id, uint64_t offset, uint64_t n, void* user, void*) {
    auto* c = static_cast<Conn*>(user);
    auto it = c->out.find(id);
    if (it == c->out.end()) return 0;
    Out& o = it->second;
    while (!o.chunks.empty() && o.base + o.chunks.front().size() <= offset + n) {
      o.base += o.chunks.front().size();
      o.chunks.pop_front();
    }
    return 0;
  }
  static int stream_close(ngtcp2_conn* conn, uint32_t flags, int64_t id, uint64_t code, void* user, void*) {
    auto* c = static_cast<Conn*>(user);
    c->out.erase(id);
    if (!(flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET)) code = 0;
    c->handler->on_stream_close(*c, id, code);
    if ((id & 0x3) == 0) ngtcp2_conn_extend_max_streams_bidi(conn, 1);
    else ngtcp2_conn_extend_max_streams_uni(conn, 1);
    return 0;
  }
  static int recv_datagram(ngtcp2_conn*, uint32_t, const uint8_t* data, size_t n, void* user) {
    auto* c = static_cast<Conn*>(user);
    c->handler->on_datagram(*c, data, n);
    return 0;
  }
  static int handshake_done(ngtcp2_conn*, void* user) {
    auto* c = static_cast<Conn*>(user);
    c->server->owner->handshakes_.fetch_add(1);
    c->handler->on_handshake(*c);
    return 0;
  }

  void send_raw(Conn& c, const uint8_t* data, size_t n) {
    uint8_t wrapped[quic::PacketObfs::kMaxDatagram];
    if (obfs.active()) {
      n = obfs.wrap(data, n, wrapped);
      data = wrapped;
    }
    ::sendto(fd, data, n, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&c.remote), c.remote_len);
  }

  void flush(Conn& c) {
    if (c.dead) return;
    uint8_t buffer[kPacket];
    uint64_t now = now_ns();
    if (c.close_pending) {
      ngtcp2_connection_close_error ccerr;
      ngtcp2_connection_close_error_set_application_error(&ccerr, c.close_code, nullptr, 0);
      ngtcp2_pkt_info pi{};
      ngtcp2_ssize w = ngtcp2_conn_write_connection_close(c.conn, nullptr, &pi, buffer, sizeof buffer, &ccerr, now);
      if (w > 0) send_raw(c, buffer, static_cast<size_t>(w));
      c.dead = true;
      return;
    }
    while (!c.dgrams.empty()) {
      const auto& d = c.dgrams.front();
      ngtcp2_vec vec{const_cast<uint8_t*>(d.data()), d.size()};
      int accepted = 0;
      ngtcp2_pkt_info pi{};
      ngtcp2_ssize n = ngtcp2_conn_writev_datagram(c.conn, nullptr, &pi, buffer, sizeof buffer, &accepted,
                                                   NGTCP2_WRITE_DATAGRAM_FLAG_NONE, 0, &vec, 1, now);
      if (n <= 0) {
        c.dgrams.pop_front();
        if (n < 0 && n != NGTCP2_ERR_INVALID_ARGUMENT) break;
        continue;
      }
      send_raw(c, buffer, static_cast<size_t>(n));
      if (accepted) c.dgrams.pop_front();
    }
    for (auto& [id, o] : c.out) o.blocked = false;
    for (int rounds = 0; rounds < 512; ++rounds) {
      ngtcp2_ssize n = quic::write_stream_packet(c.conn, c.out, c.next_stream, buffer, sizeof buffer, now);
      if (n < 0) {
        c.dead = true;
        return;
      }
      if (n == 0) break;
      send_raw(c, buffer, static_cast<size_t>(n));
    }
  }

  std::shared_ptr<Conn> accept(const uint8_t* data, size_t n, const sockaddr_storage& from, socklen_t from_len) {
    ngtcp2_pkt_hd hd;
    if (ngtcp2_accept(&hd, data, n) != 0) return nullptr;
    auto c = std::make_shared<Conn>();
    c->server = this;
    c->remote = from;
    c->remote_len = from_len;
    c->path.local = {reinterpret_cast<ngtcp2_sockaddr*>(&local), local_len};
    c->path.remote = {reinterpret_cast<ngtcp2_sockaddr*>(&c->remote), from_len};
    if (gnutls_init(&c->session, GNUTLS_SERVER | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_END_OF_EARLY_DATA) != 0 ||
        ngtcp2_crypto_gnutls_configure_server_session(c->session) != 0 ||
        gnutls_priority_set_direct(c->session, kPriority, nullptr) != 0 ||
        gnutls_credentials_set(c->session, GNUTLS_CRD_CERTIFICATE, cred) != 0) {
      return nullptr;
    }
    gnutls_alpn_set_protocols(c->session, alpn.data(), static_cast<unsigned>(alpn.size()), GNUTLS_ALPN_MANDATORY);
    c->ref.get_conn = &Impl::get_conn;
    c->ref.user_data = c.get();
    gnutls_session_set_ptr(c->session, &c->ref);
    c->handler = make_handler();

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
    cb.rand = &Impl::rand;
    cb.get_new_connection_id = &Impl::new_cid;
    cb.recv_stream_data = &Impl::recv_stream;
    cb.acked_stream_data_offset = &Impl::acked;
    cb.stream_close = &Impl::stream_close;
    cb.recv_datagram = &Impl::recv_datagram;
    cb.handshake_completed = &Impl::handshake_done;

    ngtcp2_cid scid;
    scid.datalen = 16;
    fill_random(scid.data, scid.datalen);
    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    settings.initial_ts = now_ns();
    settings.max_window = 64u << 20;
    settings.max_stream_window = 16u << 20;
    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    params.original_dcid = hd.dcid;
    params.initial_max_streams_bidi = options.max_streams_bidi;
    params.initial_max_streams_uni = 100;
    params.initial_max_stream_data_bidi_remote = options.stream_window;
    params.initial_max_stream_data_bidi_local = options.stream_window;
    params.initial_max_stream_data_uni = options.stream_window;
    params.initial_max_data = 64u << 20;
    params.max_idle_timeout = options.idle_timeout_ms * NGTCP2_MILLISECONDS;
    params.max_datagram_frame_size = options.max_datagram_frame;
    params.stateless_reset_token_present = 1;
    fill_random(params.stateless_reset_token, sizeof params.stateless_reset_token);
    if (ngtcp2_conn_server_new(&c->conn, &hd.scid, &scid, &c->path, hd.version, &cb, &settings, &params, nullptr,
                               c.get()) != 0) {
      return nullptr;
    }
    ngtcp2_conn_set_tls_native_handle(c->conn, c->session);
    by_cid.emplace(std::string(reinterpret_cast<char*>(scid.data), scid.datalen), c);
    by_cid.emplace(std::string(reinterpret_cast<char*>(hd.dcid.data), hd.dcid.datalen), c);
    return c;
  }

  void on_datagram(uint8_t* data, size_t n, const sockaddr_storage& from, socklen_t from_len) {
    if (obfs.active()) {
      n = obfs.unwrap(data, n);
      if (n == 0) return;
      data += obfs.overhead();
    }
    ngtcp2_version_cid vc;
    if (ngtcp2_pkt_decode_version_cid(&vc, data, n, 16) != 0) return;
    std::string dcid(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen);
    std::shared_ptr<Conn> c;
    if (auto it = by_cid.find(dcid); it != by_cid.end()) c = it->second;
    if (!c) c = accept(data, n, from, from_len);
    if (!c || c->dead) return;
    ngtcp2_pkt_info pi{};
    int rv = ngtcp2_conn_read_pkt(c->conn, &c->path, &pi, data, n, now_ns());
    if (rv != 0) {
      ngtcp2_connection_close_error ccerr;
      ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, rv, nullptr, 0);
      uint8_t buffer[kPacket];
      ngtcp2_pkt_info out{};
      ngtcp2_ssize w = ngtcp2_conn_write_connection_close(c->conn, nullptr, &out, buffer, sizeof buffer, &ccerr,
                                                          now_ns());
      if (w > 0) send_raw(*c, buffer, static_cast<size_t>(w));
      c->dead = true;
      return;
    }
    flush(*c);
  }

  std::vector<std::shared_ptr<Conn>> live() {
    std::vector<std::shared_ptr<Conn>> out;
    for (auto& [k, c] : by_cid) {
      bool seen = false;
      for (auto& o : out) seen = seen || o == c;
      if (!seen && !c->dead) out.push_back(c);
    }
    return out;
  }

  void pass() {
    uint64_t now = now_ns();
    for (auto& c : live()) {
      c->handler->on_tick(*c);
      if (ngtcp2_conn_get_expiry(c->conn) <= now && ngtcp2_conn_handle_expiry(c->conn, now) != 0) {
        c->dead = true;
        continue;
      }
      flush(*c);
    }
    for (auto it = by_cid.begin(); it != by_cid.end();) it = it->second->dead ? by_cid.erase(it) : std::next(it);
  }

  int timeout_ms() {
    uint64_t now = now_ns();
    uint64_t soonest = UINT64_MAX;
    for (auto& [k, c] : by_cid)
      if (!c->dead) soonest = std::min(soonest, ngtcp2_conn_get_expiry(c->conn));
    if (soonest <= now) return 0;
    if (soonest == UINT64_MAX) return 5;
    return static_cast<int>(std::min<uint64_t>((soonest - now) / 1000000 + 1, 5));
  }
};

QuicServer::QuicServer(QuicServerOptions options, std::function<std::unique_ptr<QuicServerHandler>()> make_handler)
    : impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
  impl_->options = std::move(options);
  impl_->make_handler = std::move(make_handler);
  impl_->obfs = quic::PacketObfs(impl_->options.obfs, impl_->options.obfs_key);
  for (const auto& a : impl_->options.alpn)
    impl_->alpn.push_back({reinterpret_cast<unsigned char*>(const_cast<char*>(a.data())), static_cast<unsigned>(a.size())});
  if (gnutls_certificate_allocate_credentials(&impl_->cred) != 0 ||
      gnutls_certificate_set_x509_key_file(impl_->cred, impl_->options.cert_file.c_str(),
                                           impl_->options.key_file.c_str(), GNUTLS_X509_FMT_PEM) != 0) {
    why_ = "cannot load the server certificate";
    return;
  }
  bool v6 = impl_->options.ipv6;
  impl_->fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int buffer = 8 << 20;
  ::setsockopt(impl_->fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  ::setsockopt(impl_->fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&impl_->local);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    impl_->local_len = sizeof(sockaddr_in6);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&impl_->local);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    impl_->local_len = sizeof(sockaddr_in);
  }
  socklen_t len = impl_->local_len;
  if (::bind(impl_->fd, reinterpret_cast<sockaddr*>(&impl_->local), impl_->local_len) != 0 ||
      ::getsockname(impl_->fd, reinterpret_cast<sockaddr*>(&impl_->local), &len) != 0) {
    why_ = "cannot bind";
    return;
  }
  port_ = v6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&impl_->local)->sin6_port)
             : ntohs(reinterpret_cast<sockaddr_in*>(&impl_->local)->sin_port);
  thread_ = std::thread([this] {
    std::vector<uint8_t> packet(65536);
    while (!stop_) {
      pollfd p{impl_->fd, POLLIN, 0};
      int ready = ::poll(&p, 1, impl_->timeout_ms());
      for (int i = 0; ready > 0 && i < 512; ++i) {
        sockaddr_storage from{};
        socklen_t from_len = sizeof from;
        ssize_t n = ::recvfrom(impl_->fd, packet.data(), packet.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n <= 0) break;
        impl_->on_datagram(packet.data(), static_cast<size_t>(n), from, from_len);
      }
      impl_->pass();
    }
  });
}

QuicServer::~QuicServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

}  // namespace vc::testing
