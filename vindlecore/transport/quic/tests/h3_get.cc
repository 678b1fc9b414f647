#include "transport/quic/tests/h3_get.h"

#include <arpa/inet.h>
#include <gnutls/crypto.h>
#include <netinet/in.h>
#include <nghttp3/nghttp3.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "stream/socket_layers.h"
#include "support/hex.h"
#include "transport/quic/tests/quic_harness.h"

namespace vc::testing {

namespace {

uint64_t now_us() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000ull + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

struct Getter final : quic::ConnectionHandler {
  quic::QuicTransport* t = nullptr;
  nghttp3_conn* h3 = nullptr;
  int64_t request = -1;
  bool done = false;
  H3GetResult* result = nullptr;
  gnutls_hash_hd_t hash = nullptr;

  ~Getter() override {
    if (h3 != nullptr) nghttp3_conn_del(h3);
    if (hash != nullptr) gnutls_hash_deinit(hash, nullptr);
  }

  static int on_header(nghttp3_conn*, int64_t, int32_t, nghttp3_rcbuf* name, nghttp3_rcbuf* value, uint8_t,
                       void* user, void*) {
    auto* g = static_cast<Getter*>(user);
    nghttp3_vec n = nghttp3_rcbuf_get_buf(name), v = nghttp3_rcbuf_get_buf(value);
    if (n.len == 7 && std::memcmp(n.base, ":status", 7) == 0)
      g->result->status = atoi(std::string(reinterpret_cast<char*>(v.base), v.len).c_str());
    return 0;
  }
  static int on_data(nghttp3_conn*, int64_t id, const uint8_t* data, size_t n, void* user, void*) {
    auto* g = static_cast<Getter*>(user);
    g->result->body_bytes += n;
    gnutls_hash(g->hash, data, n);
    g->t->conn().consume(id, n);
    return 0;
  }
  static int on_deferred(nghttp3_conn*, int64_t id, size_t n, void* user, void*) {
    static_cast<Getter*>(user)->t->conn().consume(id, n);
    return 0;
  }
  static int on_end(nghttp3_conn*, int64_t id, void* user, void*) {
    auto* g = static_cast<Getter*>(user);
    if (id == g->request) g->done = true;
    return 0;
  }

  bool on_stream_data(int64_t id, const uint8_t* data, size_t n, bool fin) override {
    if (h3 == nullptr) return true;
    nghttp3_ssize used = nghttp3_conn_read_stream(h3, id, data, n, fin ? 1 : 0);
    if (used < 0) return false;
    t->conn().consume(id, static_cast<size_t>(used));
    return true;
  }
  void on_stream_close(int64_t id, uint64_t code) override {
    if (h3 != nullptr) nghttp3_conn_close_stream(h3, id, code);
    if (id == request) done = true;
  }
  void on_datagram(const uint8_t*, size_t) override {}

  bool start(const std::string& authority, const std::string& path) {
    nghttp3_callbacks cb{};
    cb.recv_header = &Getter::on_header;
    cb.recv_data = &Getter::on_data;
    cb.deferred_consume = &Getter::on_deferred;
    cb.end_stream = &Getter::on_end;
    nghttp3_settings settings;
    nghttp3_settings_default(&settings);
    if (nghttp3_conn_client_new(&h3, &cb, &settings, nghttp3_mem_default(), this) != 0) return false;
    int64_t ctrl, qenc, qdec;
    auto& c = t->conn();
    if (c.open_uni(&ctrl) != 0 || c.open_uni(&qenc) != 0 || c.open_uni(&qdec) != 0) return false;
    nghttp3_conn_bind_control_stream(h3, ctrl);
    nghttp3_conn_bind_qpack_streams(h3, qenc, qdec);
    if (c.open_bidi(&request) != 0) return false;
    auto nv = [](const char* name, const std::string& value) {
      return nghttp3_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name)),
                        reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), strlen(name), value.size(),
                        NGHTTP3_NV_FLAG_NONE};
    };
    const std::string get = "GET", https = "https";
    nghttp3_nv headers[] = {nv(":method", get), nv(":scheme", https), nv(":authority", authority), nv(":path", path)};
    return nghttp3_conn_submit_request(h3, request, headers, 4, nullptr, nullptr) == 0;
  }

  void write() {
    if (h3 == nullptr) return;
    for (int i = 0; i < 64; ++i) {
      nghttp3_vec vec[8];
      int64_t sid = -1;
      int fin = 0;
      nghttp3_ssize n = nghttp3_conn_writev_stream(h3, &sid, &fin, vec, 8);
      if (n < 0 || sid < 0) return;
      size_t total = 0;
      for (nghttp3_ssize k = 0; k < n; ++k) {
        t->conn().send(sid, vec[k].base, vec[k].len, false);
        total += vec[k].len;
      }
      if (fin) t->conn().send(sid, nullptr, 0, true);
      nghttp3_conn_add_write_offset(h3, sid, total);
      nghttp3_conn_add_ack_offset(h3, sid, total);
      if (total == 0 && !fin) return;
    }
  }
};

}  // namespace

H3GetResult h3_get(const std::string& host, int port, const std::string& path, const quic::TlsOptions& tls,
                   int timeout_ms) {
  H3GetResult result;
  sockaddr_storage sa{};
  socklen_t len = 0;
  if (!address_literal(host, port, sa, len)) {
    result.error = "not an address literal";
    return result;
  }
  int fd = ::socket(sa.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int buffer = 8 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
    if (fd >= 0) ::close(fd);
    result.error = "connect";
    return result;
  }
  vc_stream_t* udp = vc_udp_sock_stream_new(fd);
  quic::TransportOptions options;
  options.tls = tls;
  options.profile = quic::standard_profile();
  quic::QuicTransport* t = quic::QuicTransport::create(StreamPtr(udp), fd, options);
  if (t == nullptr) {
    result.error = "transport";
    return result;
  }
  StreamPtr owner(t->record());
  Getter g;
  g.t = t;
  g.result = &result;
  gnutls_hash_init(&g.hash, GNUTLS_DIG_SHA256);
  t->set_handler(&g);
  std::string authority = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  uint64_t start = now_us();
  uint64_t deadline = start + static_cast<uint64_t>(timeout_ms) * 1000;
  bool started = false;
  while (!g.done && now_us() < deadline) {
    uint64_t before = now_us();
    t->drive();
    uint64_t spent = now_us() - before;
    if (spent > result.longest_drive_us) result.longest_drive_us = spent;
    int state = t->handshake_state();
    if (state < 0 || t->broken()) {
      result.error = t->conn().error_text().empty() ? "connection failed" : t->conn().error_text();
      break;
    }
    if (state == 1 && !started) {
      started = true;
      result.keep_alive_ms = t->conn().keep_alive_ms();
      std::vector<uint8_t> big(1201, 0);
      result.datagram_1201_refused = !t->conn().send_datagram(big.data(), big.size());
      if (!g.start(authority, path)) {
        result.error = "HTTP/3 set-up";
        break;
      }
    }
    g.write();
    t->send_pending();
    int wait = t->next_timeout_ms();
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, wait < 0 || wait > 100 ? 100 : wait);
  }
  result.seconds = static_cast<double>(now_us() - start) / 1e6;
  if (g.done && result.error.empty()) {
    uint8_t digest[32];
    gnutls_hash_output(g.hash, digest);
    result.body_sha256_hex = vindle::hexEncode(digest, sizeof digest);
  } else if (result.error.empty()) {
    result.error = "timed out";
  }
  t->set_handler(nullptr);
  return result;
}

}  // namespace vc::testing
