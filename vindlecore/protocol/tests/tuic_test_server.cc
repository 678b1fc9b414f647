#include "protocol/tests/tuic_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "common/target_codec.h"
#include "protocol/tests/relaying_quic_handler.h"
#include "protocol/tuic_codec.h"

namespace vc::testing {

namespace {

// TUIC numbers its address types apart from SOCKS: 0 name, 1 IPv4, 2 IPv6.
constexpr AddressForm kTuicAddress{0x01, 0x00, 0x02, false};

// "host:port" of a TUIC or SOCKS address at p (TUIC types when tuic); 0 when incomplete or unknown.
size_t read_address(const uint8_t* p, size_t n, bool tuic, std::string* text) {
  WireAddress a;
  ssize_t used = decode_address(tuic ? kTuicAddress : kSocksAddress, p, n, a);
  if (used <= 0) return 0;
  std::string host;
  if (a.kind == AddressKind::domain) {
    host.assign(reinterpret_cast<const char*>(a.bytes), a.length);
  } else {
    char ip[INET6_ADDRSTRLEN] = "";
    inet_ntop(a.kind == AddressKind::ipv4 ? AF_INET : AF_INET6, a.bytes, ip, sizeof ip);
    host = a.kind == AddressKind::ipv6 ? std::string("[") + ip + "]" : ip;
  }
  *text = host + ":" + std::to_string(a.port);
  return static_cast<size_t>(used);
}

struct Udp {
  int fd = -1;
  vc_target_t source{};
  bool by_stream = false;
  int64_t juicity_stream = -1;
  tuic::Reassembly reassembly;
};

class Handler final : public RelayingQuicHandler<uint16_t, Udp> {
 public:
  Handler(std::shared_ptr<TuicServerStats> stats, std::string uuid, std::string password, bool juicity)
      : stats_(std::move(stats)), uuid_(std::move(uuid)), password_(std::move(password)), juicity_(juicity) {}

  void on_stream(QuicServerConn& c, int64_t id, const uint8_t* data, size_t n, bool fin) override {
    std::vector<uint8_t>& in = in_[id];
    in.insert(in.end(), data, data + n);
    if (fin) fins_[id] = true;
    if ((id & 0x3) == 2) {
      uni(c, id);
      return;
    }
    if (authed_) bidi(c, id);
  }

  void on_datagram(QuicServerConn& c, const uint8_t* data, size_t n) override {
    if (!authed_) {  // held until the authentication arrives on its stream
      if (early_.size() < 64) early_.emplace_back(data, data + n);
      return;
    }
    tuic::Packet p;
    if (tuic::parse_packet(data, n, &p) != tuic::Parse::kDone) return;
    stats_->packets_by_datagram.fetch_add(1);
    packet(c, p, false);
  }

  void send_udp_answer(QuicServerConn& c, uint16_t key, Udp& u, const uint8_t* bytes, size_t n) override {
    if (u.juicity_stream >= 0) {
      std::vector<uint8_t> frame;
      tuic::put_socks_address(frame, u.source);
      frame.push_back(static_cast<uint8_t>(n >> 8));
      frame.push_back(static_cast<uint8_t>(n));
      frame.insert(frame.end(), bytes, bytes + n);
      c.send(u.juicity_stream, frame.data(), frame.size(), false);
      return;
    }
    for (auto& f : tuic::packet_fragments(key, ++packet_counter_, u.source, bytes, n)) {
      if (u.by_stream) {
        int64_t sid = -1;
        if (c.open_uni(&sid) == 0) c.send(sid, f.data(), f.size(), true);
      } else {
        c.send_datagram(f.data(), f.size());
      }
    }
  }

 private:

  void uni(QuicServerConn& c, int64_t id) {
    std::vector<uint8_t>& in = in_[id];
    while (!in.empty()) {
      if (in.size() >= 2 && in[1] == tuic::kAuthenticate) {
        if (in.size() < 50) return;
        uint8_t expect[32];
        bool ok = in[0] == (juicity_ ? tuic::kJuicityVersion : tuic::kVersion) &&
                  std::memcmp(in.data() + 2, uuid_.data(), 16) == 0 &&
                  c.export_keying_material(expect, 32, uuid_, password_) &&
                  std::memcmp(in.data() + 18, expect, 32) == 0;
        in.erase(in.begin(), in.begin() + 50);
        if (!ok) {
          stats_->auth_refused.fetch_add(1);
          c.close_connection(0x100);
          return;
        }
        stats_->auth_ok.fetch_add(1);
        authed_ = true;
        std::vector<int64_t> waiting;
        for (auto& [sid, bytes] : in_)
          if ((sid & 0x3) == 0) waiting.push_back(sid);
        for (int64_t sid : waiting) bidi(c, sid);
        std::vector<std::vector<uint8_t>> early;
        early.swap(early_);
        for (auto& d : early) on_datagram(c, d.data(), d.size());
        continue;
      }
      if (!authed_) return;
      if (in.size() >= 4 && in[1] == tuic::kDissociate) {
        stats_->dissociated.fetch_add(1);
        in.erase(in.begin(), in.begin() + 4);
        continue;
      }
      if (in.size() >= 2 && in[1] == tuic::kHeartbeat) {
        in.erase(in.begin(), in.begin() + 2);
        continue;
      }
      tuic::Packet p;
      tuic::Parse r = tuic::parse_packet(in.data(), in.size(), &p);
      if (r == tuic::Parse::kIncomplete) return;
      if (r == tuic::Parse::kBad) {
        in.clear();
        return;
      }
      stats_->packets_by_stream.fetch_add(1);
      std::vector<uint8_t> copy(in.begin(), in.begin() + static_cast<long>(p.size));
      tuic::parse_packet(copy.data(), copy.size(), &p);
      in.erase(in.begin(), in.begin() + static_cast<long>(p.size));
      packet(c, p, true);
    }
  }

  void packet(QuicServerConn&, const tuic::Packet& p, bool by_stream) {
    Udp& u = udp_[p.assoc_id];
    u.by_stream = by_stream;
    if (p.fragment_id == 0 && u.fd < 0) {
      std::string address;
      if (!address_of_first(p, &address)) return;
      open_udp(u, address);
    }
    std::vector<uint8_t> whole;
    if (!u.reassembly.add(p, &whole)) return;
    stats_->udp_payloads.fetch_add(1);
    if (u.fd >= 0) ::send(u.fd, whole.data(), whole.size(), MSG_DONTWAIT);
  }

  // The first fragment's address: parse_packet leaves it between byte 10 and the payload.
  static bool address_of_first(const tuic::Packet& p, std::string* text) {
    size_t addr_len = p.size - p.length - 10;
    const uint8_t* a = p.payload - addr_len;
    return read_address(a, addr_len, true, text) == addr_len;
  }

  void open_udp(Udp& u, const std::string& address) {
    u.fd = connect_address(address, SOCK_DGRAM);
    size_t colon = address.rfind(':');
    std::string host = address.substr(0, colon);
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    vc::make_target(host.c_str(), static_cast<uint16_t>(atoi(address.c_str() + colon + 1)), true, u.source);
  }

  void bidi(QuicServerConn& c, int64_t id) {
    std::vector<uint8_t>& in = in_[id];
    bool fin = fins_[id];
    if (relays_.has(id)) {
      relays_.to_upstream(id, in.data(), in.size(), fin);
      in.clear();
      return;
    }
    auto juicity_udp = juicity_streams_.find(id);
    if (juicity_udp != juicity_streams_.end()) {
      juicity_frames(id, juicity_udp->second);
      return;
    }
    std::string address;
    size_t used;
    if (juicity_) {
      if (in.empty()) return;
      uint8_t network = in[0];
      size_t k = read_address(in.data() + 1, in.size() - 1, false, &address);
      if (k == 0) return;
      used = 1 + k;
      if (network == 3) {
        in.erase(in.begin(), in.begin() + static_cast<long>(used));
        uint16_t key = static_cast<uint16_t>(0x8000 + juicity_streams_.size());
        juicity_streams_[id] = key;
        Udp& u = udp_[key];
        open_udp(u, address);
        u.juicity_stream = id;
        juicity_frames(id, key);
        return;
      }
    } else {
      if (in.size() < 2) return;
      if (in[0] != tuic::kVersion || in[1] != tuic::kConnect) {
        c.reset(id, 1);
        return;
      }
      size_t k = read_address(in.data() + 2, in.size() - 2, true, &address);
      if (k == 0) return;
      used = 2 + k;
    }
    stats_->tcp_requests.fetch_add(1);
    if (!relays_.open(id, address)) {
      c.reset(id, 1);
      return;
    }
    relays_.to_upstream(id, in.data() + used, in.size() - used, fin);
    in.clear();
  }

  void juicity_frames(int64_t id, uint16_t key) {
    std::vector<uint8_t>& in = in_[id];
    size_t at = 0;
    while (at < in.size()) {
      size_t size = 0, n = 0;
      const uint8_t* payload = nullptr;
      if (tuic::parse_juicity_frame(in.data() + at, in.size() - at, &size, &payload, &n) != tuic::Parse::kDone) break;
      stats_->udp_payloads.fetch_add(1);
      if (udp_[key].fd >= 0) ::send(udp_[key].fd, payload, n, MSG_DONTWAIT);
      at += size;
    }
    in.erase(in.begin(), in.begin() + static_cast<long>(at));
  }

  std::shared_ptr<TuicServerStats> stats_;
  std::string uuid_;
  std::string password_;
  bool juicity_;
  bool authed_ = false;
  std::map<int64_t, bool> fins_;
  std::map<int64_t, uint16_t> juicity_streams_;
  std::vector<std::vector<uint8_t>> early_;
  uint16_t packet_counter_ = 0;
};

}  // namespace

TuicTestServer::TuicTestServer(const std::string& dir, const std::string& uuid, const std::string& password,
                               bool juicity) {
  QuicServerOptions options = options_in(dir);  // ALPN h3, the default
  serve(options, [uuid, password, juicity](std::shared_ptr<TuicServerStats> stats) {
    return std::make_unique<Handler>(stats, uuid, password, juicity);
  });
}

}  // namespace vc::testing
