#include "protocol/tests/hysteria1_test_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "common/byte_order.h"
#include "protocol/hysteria1_codec.h"
#include "protocol/hysteria2_codec.h"
#include "protocol/tests/relaying_quic_handler.h"

namespace vc::testing {

namespace {

std::vector<uint8_t> answer(bool ok, uint32_t session, const std::string& message) {
  std::vector<uint8_t> out = {static_cast<uint8_t>(ok ? 1 : 0)};
  append_be32(out, session);
  append_be16(out, static_cast<uint16_t>(message.size()));
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

struct Udp {
  int64_t stream = -1;
  int fd = -1;
  std::string host;
  uint16_t port = 0;
  hy2::Reassembler reassembler;
};

class Handler final : public RelayingQuicHandler<uint32_t, Udp> {
 public:
  Handler(std::shared_ptr<Hy1ServerStats> stats, std::string auth) : stats_(std::move(stats)), auth_(std::move(auth)) {}

  void on_stream(QuicServerConn& c, int64_t id, const uint8_t* data, size_t n, bool fin) override {
    if (relays_.has(id)) {
      relays_.to_upstream(id, data, n, fin);
      return;
    }
    std::vector<uint8_t>& in = in_[id];
    in.insert(in.end(), data, data + n);
    if (id == 0) {  // the control stream: the client hello
      if (in.size() < 19) return;
      size_t len = static_cast<size_t>(in[17] << 8 | in[18]);
      if (in.size() < 19 + len) return;
      std::string auth(in.begin() + 19, in.begin() + 19 + static_cast<long>(len));
      bool ok = in[0] == hy1::kVersion && auth == auth_;
      std::vector<uint8_t> hello = {static_cast<uint8_t>(ok ? 1 : 0)};
      for (int i = 0; i < 16; ++i) hello.push_back(0);
      std::string message = ok ? "welcome" : "wrong auth";
      append_be16(hello, static_cast<uint16_t>(message.size()));
      hello.insert(hello.end(), message.begin(), message.end());
      c.send(id, hello.data(), hello.size(), true);
      (ok ? stats_->hello_ok : stats_->hello_refused).fetch_add(1);
      authed_ = ok;
      in.clear();
      return;
    }
    if (!authed_ || in.size() < 3) return;
    size_t host_len = static_cast<size_t>(in[1] << 8 | in[2]);
    if (in.size() < 5 + host_len) return;
    bool udp = in[0] != 0;
    std::string host(in.begin() + 3, in.begin() + 3 + static_cast<long>(host_len));
    uint16_t port = static_cast<uint16_t>(in[3 + host_len] << 8 | in[4 + host_len]);
    std::vector<uint8_t> rest(in.begin() + 5 + static_cast<long>(host_len), in.end());
    in_.erase(id);
    if (udp) {
      uint32_t session = ++next_session_;
      udp_[session].stream = id;
      auto a = answer(true, session, "");
      c.send(id, a.data(), a.size(), false);
      return;
    }
    stats_->tcp_requests.fetch_add(1);
    bool ok = relays_.open(id, hy2::address_text(host, port));
    auto a = answer(ok, 0, ok ? "" : "connect failed");
    c.send(id, a.data(), a.size(), !ok);
    if (ok) relays_.to_upstream(id, rest.data(), rest.size(), fin);
  }

  void on_datagram(QuicServerConn&, const uint8_t* data, size_t n) override {
    stats_->udp_fragments_in.fetch_add(1);
    hy1::UdpMessage m;
    if (!hy1::parse_udp_message(data, n, &m)) return;
    auto it = udp_.find(m.session_id);
    if (it == udp_.end()) return;
    Udp& u = it->second;
    std::vector<uint8_t> whole;
    if (!u.reassembler.add(m.message_id, m.fragment_id, m.fragment_count, m.data, m.length, 0, &whole)) return;
    stats_->udp_packets_in.fetch_add(1);
    if (u.fd < 0) {
      u.fd = connect_address(m.host + ":" + std::to_string(m.port), SOCK_DGRAM);
      u.host = m.host;
      u.port = m.port;
    }
    if (u.fd >= 0) ::send(u.fd, whole.data(), whole.size(), MSG_DONTWAIT);
  }

  void send_udp_answer(QuicServerConn& c, uint32_t session, Udp& u, const uint8_t* bytes, size_t n) override {
    for (auto& f : hy1::udp_fragments(session, u.host, u.port, ++message_counter_, bytes, n))
      c.send_datagram(f.data(), f.size());
  }

 private:
  std::shared_ptr<Hy1ServerStats> stats_;
  std::string auth_;
  bool authed_ = false;
  uint32_t next_session_ = 100;
  uint16_t message_counter_ = 0;
};

}  // namespace

Hy1TestServer::Hy1TestServer(const std::string& dir, const std::string& auth, const std::string& xplus_key) {
  QuicServerOptions options = options_in(dir);
  options.alpn = {"hysteria"};
  if (!xplus_key.empty()) {
    options.obfs = quic::ObfsKind::kXPlus;
    options.obfs_key = xplus_key;
  }
  serve(options, [auth](std::shared_ptr<Hy1ServerStats> stats) { return std::make_unique<Handler>(stats, auth); });
}

}  // namespace vc::testing
