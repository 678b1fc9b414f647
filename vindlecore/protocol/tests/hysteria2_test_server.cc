#include "protocol/tests/hysteria2_test_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <nghttp3/nghttp3.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "protocol/hysteria2_codec.h"
#include "protocol/tests/relaying_quic_handler.h"
#include "transport/quic/tests/h3_server.h"

namespace vc::testing {

namespace {

struct Udp {
  int fd = -1;
  std::string address;
  hy2::Reassembler reassembler;
};

class Handler final : public RelayingQuicHandler<uint32_t, Udp> {
 public:
  Handler(std::shared_ptr<Hy2ServerStats> stats, std::string password)
      : stats_(std::move(stats)), password_(std::move(password)) {}
  ~Handler() override {
    if (h3_ != nullptr) nghttp3_conn_del(h3_);
  }

  void on_stream(QuicServerConn& c, int64_t id, const uint8_t* data, size_t n, bool fin) override {
    conn_ = &c;
    bool h3_stream = !authed_ || id == auth_sid_ || (id & 0x2) != 0;
    if (h3_stream) {
      if (!h3_setup(c)) return;
      nghttp3_conn_read_stream(h3_, id, data, n, fin ? 1 : 0);
      h3_write(c);
      return;
    }
    if (relays_.has(id)) {
      relays_.to_upstream(id, data, n, fin);
      return;
    }
    std::vector<uint8_t>& in = in_[id];
    in.insert(in.end(), data, data + n);
    size_t used = 0;
    std::string address;
    if (!parse_request(in, &used, &address)) return;
    stats_->tcp_requests.fetch_add(1);
    {
      std::lock_guard lock(stats_->mutex);
      stats_->addresses.push_back(address);
    }
    bool ok = relays_.open(id, address);
    std::vector<uint8_t> response = {static_cast<uint8_t>(ok ? 0 : 1)};
    std::string message = ok ? "" : "connect failed";
    hy2::put_varint(response, message.size());
    response.insert(response.end(), message.begin(), message.end());
    hy2::put_varint(response, 3);
    response.insert(response.end(), {'p', 'a', 'd'});
    c.send(id, response.data(), response.size(), !ok);
    if (ok) relays_.to_upstream(id, in.data() + used, in.size() - used, fin);
    in_.erase(id);
  }

  void on_datagram(QuicServerConn&, const uint8_t* data, size_t n) override {
    stats_->udp_fragments_in.fetch_add(1);
    size_t largest = stats_->largest_datagram.load();
    if (n > largest) stats_->largest_datagram.store(n);
    hy2::UdpMessage m;
    if (!authed_ || !hy2::parse_udp_message(data, n, &m)) return;
    Udp& u = udp_[m.session_id];
    std::vector<uint8_t> whole;
    if (!u.reassembler.add(m.packet_id, m.fragment_id, m.fragment_count, m.data, m.length, now_ms(), &whole)) return;
    stats_->udp_packets_in.fetch_add(1);
    if (u.fd < 0) {
      u.fd = connect_address(m.address, SOCK_DGRAM);
      u.address = m.address;
    }
    if (u.fd >= 0) ::send(u.fd, whole.data(), whole.size(), MSG_DONTWAIT);
  }

  void send_udp_answer(QuicServerConn& c, uint32_t sid, Udp& u, const uint8_t* bytes, size_t n) override {
    uint16_t packet_id = static_cast<uint16_t>(++packet_counter_);
    for (auto& f : hy2::udp_fragments(sid, packet_id, u.address, bytes, n)) c.send_datagram(f.data(), f.size());
  }

 private:

  static uint64_t now_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
  }

  static bool parse_request(const std::vector<uint8_t>& in, size_t* used, std::string* address) {
    const uint8_t* p = in.data();
    size_t n = in.size(), at = 0;
    uint64_t v = 0;
    size_t k = hy2::read_varint(p, n, &v);
    if (k == 0 || v != 0x401) return false;
    at += k;
    k = hy2::read_varint(p + at, n - at, &v);
    if (k == 0 || n - at - k < v) return false;
    at += k;
    address->assign(reinterpret_cast<const char*>(p + at), static_cast<size_t>(v));
    at += static_cast<size_t>(v);
    k = hy2::read_varint(p + at, n - at, &v);
    if (k == 0 || n - at - k < v) return false;
    *used = at + k + static_cast<size_t>(v);
    return true;
  }

  static int on_end_stream(nghttp3_conn* h3, int64_t id, void* user, void*) {
    auto* self = static_cast<Handler*>(user);
    auto& h = self->headers_[id];
    bool ok = h[":method"] == "POST" && h[":path"] == "/auth" && h["hysteria-auth"] == self->password_;
    {
      std::lock_guard lock(self->stats_->mutex);
      self->stats_->auth_paddings.push_back(h["hysteria-padding"]);
    }
    auto nv = [](const char* name, const char* value) {
      return nghttp3_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name)),
                        reinterpret_cast<uint8_t*>(const_cast<char*>(value)), strlen(name), strlen(value),
                        NGHTTP3_NV_FLAG_NONE};
    };
    if (ok) {
      nghttp3_nv response[] = {nv(":status", "233"), nv("hysteria-udp", "true"), nv("hysteria-cc-rx", "0"),
                               nv("hysteria-padding", "xyz")};
      nghttp3_conn_submit_response(h3, id, response, 4, nullptr);
      self->authed_ = true;
      self->auth_sid_ = id;
      self->stats_->auth_ok.fetch_add(1);
    } else {
      nghttp3_nv response[] = {nv(":status", "404")};
      nghttp3_conn_submit_response(h3, id, response, 1, nullptr);
      self->stats_->auth_refused.fetch_add(1);
    }
    return 0;
  }

  bool h3_setup(QuicServerConn& c) {
    if (h3_ != nullptr) return true;
    nghttp3_callbacks cb{};
    cb.recv_header = &h3_keep_header<Handler, &Handler::headers_>;
    cb.end_stream = &Handler::on_end_stream;
    h3_ = h3_server_open(c, cb, this);
    return h3_ != nullptr;
  }

  void h3_write(QuicServerConn& c) { h3_server_flush(h3_, c, 64, 8); }

  std::shared_ptr<Hy2ServerStats> stats_;
  std::string password_;
  QuicServerConn* conn_ = nullptr;
  nghttp3_conn* h3_ = nullptr;
  bool authed_ = false;
  int64_t auth_sid_ = -1;
  H3Heads headers_;
  uint32_t packet_counter_ = 0;
};

}  // namespace

Hy2TestServer::Hy2TestServer(const std::string& dir, const std::string& password, const std::string& salamander_key,
                             bool ipv6) {
  QuicServerOptions options = options_in(dir);  // ALPN h3, the default
  options.ipv6 = ipv6;
  if (!salamander_key.empty()) {
    options.obfs = quic::ObfsKind::kSalamander;
    options.obfs_key = salamander_key;
  }
  serve(options, [password](std::shared_ptr<Hy2ServerStats> stats) {
    return std::make_unique<Handler>(stats, password);
  });
}

}  // namespace vc::testing
