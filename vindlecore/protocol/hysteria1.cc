#include "protocol/hysteria1.h"

#include <strings.h>
#include <ngtcp2/ngtcp2.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "common/held_bytes.h"
#include "common/log.h"
#include "common/random.h"
#include "protocol/hysteria1_codec.h"
#include "protocol/hysteria2_codec.h"
#include "protocol/quic_session.h"
#include "protocol/protocol_registry.h"
#include "transport/quic/quic_transport.h"

namespace vc::hy1 {

namespace {

constexpr size_t kMaxFlows = 8;
constexpr uint64_t kHelloTimeoutMs = 20000;     // 200 waits of 100 ms
constexpr uint64_t kResponseTimeoutMs = 8000;
constexpr size_t kMaxPending = 16384;           // UDP payloads before the UDP session answers
constexpr size_t kMaxQueuedDatagrams = 256;
constexpr size_t kMaxFragment = 2048;
constexpr size_t kMaxHello = 2048;

class Flow;

class Session final : public quicproxy::QuicSession {
 public:
  Session(quicproxy::Pool* pool, vc_stream_t* transport, std::string key, std::string auth)
      : QuicSession(pool, transport, std::move(key), "Hy1"), auth_(std::move(auth)), stream_limit_(16 + random_u32() % 16) {}

  bool usable() const override {
    return QuicSession::usable() && flow_count() < kMaxFlows && opened_ <= stream_limit_;
  }
  bool ready() const { return authed_; }
  void count_flow() { ++opened_; }
  void add_udp(Flow* f) { udp_.push_back(f); }
  void remove_udp(Flow* f) { std::erase(udp_, f); }
  void on_datagram(const uint8_t* data, size_t length) override;

 protected:
  void step() override;
  bool on_other_stream_data(int64_t id, const uint8_t* data, size_t length, bool fin) override;

 private:
  std::string auth_;
  bool authed_ = false;
  int64_t control_ = -1;
  std::vector<uint8_t> hello_;
  uint64_t hello_sent_ms_ = 0;
  size_t opened_ = 1;
  size_t stream_limit_;
  std::vector<Flow*> udp_;
};

class Flow final : public quicproxy::ProxyFlow<Flow, Session> {
 public:
  Flow(Session* session, const vc_target_t& target);

  ssize_t read(uint8_t* buffer, size_t capacity);
  ssize_t write(const uint8_t* bytes, size_t length);

  void on_ready() { open_stream(); }
  void on_message(const UdpMessage& m);
  bool udp_connected() const { return udp_ && connected_; }
  uint32_t udp_session() const { return udp_session_; }

 private:
  bool open_stream();
  // 1 answered, 0 not yet, -1 refused or timed out.
  int take_response();
  ssize_t send_udp(const uint8_t* bytes, size_t length);

  std::string host_;
  uint32_t udp_session_ = 0;
  std::deque<std::vector<uint8_t>> pending_;  // UDP before the session id is known
  size_t pending_bytes_ = 0;
  DatagramQueue datagrams_in_{kMaxQueuedDatagrams};
  hy2::Reassembler reassembler_;
};

// ---- Session ----

void Session::step() {
  if (authed_ || failed() || handshake_step() <= 0) return;
  if (control_ < 0) {
    if (conn().open_bidi(&control_) != 0) {
      vc_log(4, "[Hy1] control stream open failed");
      fail("control stream open failed");
      return;
    }
    std::vector<uint8_t> hello = client_hello(auth_);
    conn().send(control_, hello.data(), hello.size(), true);
    hello_sent_ms_ = sys_now();
    return;
  }
  Answer a;
  if (parse_server_hello(hello_.data(), hello_.size(), &a) == Parse::kIncomplete) {
    if (sys_now() - hello_sent_ms_ > kHelloTimeoutMs) {
      vc_log(4, "[Hy1] server hello read failed");
      fail("no server hello");
    }
    return;
  }
  if (!a.ok) {
    vc_logf(4, "[Hy1] auth rejected: %.*s", static_cast<int>(std::min<size_t>(a.message.size(), 255)),
            a.message.c_str());
    fail("authentication refused");
    return;
  }
  vc_logf(2, "[Hy1] ClientHello OK (pass_len=%zu)", auth_.size());
  authed_ = true;
  flows_ready();
}

bool Session::on_other_stream_data(int64_t id, const uint8_t* data, size_t length, bool fin) {
  if (id != control_) return QuicSession::on_other_stream_data(id, data, length, fin);
  size_t keep = std::min(length, kMaxHello - std::min(kMaxHello, hello_.size()));
  hello_.insert(hello_.end(), data, data + keep);
  conn().consume(id, length);
  return true;
}

void Session::on_datagram(const uint8_t* data, size_t length) {
  UdpMessage m;
  if (!parse_udp_message(data, length, &m)) return;
  for (Flow* f : udp_) {
    if (!f->udp_connected() || f->udp_session() != m.session_id) continue;
    f->on_message(m);
    return;
  }
}

// ---- Flow ----

Flow::Flow(Session* session, const vc_target_t& target) : ProxyFlow(session, target) {
  host_ = target_text(target_);
  if (udp_) session_->add_udp(this);
  bind_optional();
  vc_logf(2, "[Hy1] connecting dest=%s:%u", host_.c_str(), target_.port);
}

bool Flow::open_stream() {
  if (stream_.opened() || failed_) return stream_.opened();
  if (host_.size() > 256) {
    failed_ = true;
    return false;
  }
  int rv = stream_.open(request(udp_, udp_ ? "" : host_, udp_ ? 0 : target_.port));
  if (rv < 0) {
    vc_log(4, "[Hy1] data stream open failed");
    failed_ = true;
  }
  if (rv <= 0) return false;
  request_ms_ = sys_now();
  return true;
}

int Flow::take_response() {
  if (connected_) return 1;
  if (!stream_.opened()) return 0;
  Answer a;
  if (parse_response(stream_.rx().data(), stream_.rx().size(), &a) == Parse::kIncomplete) {
    if (stream_.finished() || sys_now() - request_ms_ > kResponseTimeoutMs) {
      vc_logf(4, udp_ ? "[Hy1] UDP connect: no response" : "[Hy1] TCP connect: no response (stream=%lld)",
              static_cast<long long>(stream_.id()));
      return -1;
    }
    return 0;
  }
  stream_.consume(a.length);
  if (!a.ok) {
    vc_logf(4, "[Hy1] request rejected: %.*s", static_cast<int>(std::min<size_t>(a.message.size(), 255)),
            a.message.c_str());
    return -1;
  }
  connected_ = true;
  udp_session_ = a.session_id;
  vc_logf(2, "[Hy1] %s connected to %s:%u session=%u", udp_ ? "UDP" : "TCP", host_.c_str(), target_.port,
          a.session_id);
  if (udp_) {
    std::deque<std::vector<uint8_t>> queued;
    queued.swap(pending_);
    pending_bytes_ = 0;
    for (auto& d : queued) send_udp(d.data(), d.size());
  }
  return 1;
}

void Flow::on_message(const UdpMessage& m) {
  if (m.length > kMaxFragment) return;
  std::vector<uint8_t> whole;
  if (m.fragment_count > 1 && reassembler_.held_bytes() == 0 && m.fragment_id == 0)
    vc_log(1, "[Hy1] defrag buffers sized to announced fragment count");
  if (!reassembler_.add(m.message_id, m.fragment_id, m.fragment_count, m.data, m.length, sys_now(), &whole)) return;
  if (datagrams_in_.push(std::move(whole))) session_->wake(&flow_);
}

ssize_t Flow::send_udp(const uint8_t* bytes, size_t length) {
  if (length == 0) return 0;
  auto message_id = static_cast<uint16_t>(1 + random_u32() % 65535);
  return send_datagrams(udp_fragments(udp_session_, host_, target_.port, message_id, bytes, length), length);
}

ssize_t Flow::read(uint8_t* buffer, size_t capacity) {
  if (session_->failed() || failed_) return VC_IO_FAILED;
  if (!session_->ready()) return 0;
  if (!stream_.opened() && !open_stream()) return failed_ ? VC_IO_FAILED : 0;
  int r = take_response();
  if (r < 0) return VC_IO_FAILED;
  if (r == 0) return 0;
  if (udp_) {
    if (datagrams_in_.empty()) return stream_.finished() ? VC_IO_FAILED : 0;
    return datagrams_in_.pop_into(buffer, capacity);
  }
  return stream_.read(buffer, capacity);
}

ssize_t Flow::write(const uint8_t* bytes, size_t length) {
  if (session_->failed() || failed_) return VC_IO_FAILED;
  if (session_->ready() && !stream_.opened() && !open_stream() && failed_) return VC_IO_FAILED;
  if (udp_) {
    if (stream_.opened() && take_response() < 0) return VC_IO_FAILED;
    if (connected_) return send_udp(bytes, length);
    if (length <= 65535 && pending_bytes_ + length + 2 <= kMaxPending) {
      pending_.emplace_back(bytes, bytes + length);
      pending_bytes_ += length + 2;
    }
    return static_cast<ssize_t>(length);
  }
  return stream_.write(bytes, length);
}

}  // namespace

}  // namespace vc::hy1

using namespace vc::hy1;

vc_stream_t* vc::hy1::open(quicproxy::Pool& pool, const char* server, uint16_t port, const char* auth,
                           const vc_target_t* target) {
  return vc::quicproxy::join_by_secret<Flow, Session>(pool, "hy1", server, port, auth, target);
}

vc_stream_t* vc::hy1::open_new(quicproxy::Pool& pool, vc_stream_t* quic_transport, const char* server, uint16_t port,
                               const char* auth, const vc_target_t* target) {
  return vc::quicproxy::first_flow_by_secret<Flow, Session>(pool, quic_transport, "hy1", server, port, auth, target);
}

extern "C" vc_stream_t* vc_hysteria1_open(const char* server, uint16_t port, const char* auth,
                                          const vc_target_t* target) {
  return vc::hy1::open(vc::quicproxy::thread_pool(), server, port, auth, target);
}

extern "C" vc_stream_t* vc_hysteria1_new(vc_stream_t* quic_transport, const char* server, uint16_t port,
                                         const char* auth, const vc_target_t* target) {
  return vc::hy1::open_new(vc::quicproxy::thread_pool(), quic_transport, server, port, auth, target);
}

// Its entry in the protocol registry.
namespace vc {
namespace {

// A flow on a shared session with room, or a new session over a QUIC
// transport with ALPN "hysteria", XPlus when the outbound names an
// obfuscation key.
vc_stream_t* connect_hysteria1(const vc_outbound_t* o, const vc_target_t* target, OutboundDialer& dial, int* fd_out) {
  if (target == nullptr) return nullptr;
  const char* auth = outbound_secret(o);
  quicproxy::Pool* engine_pool = dial.parts().quic;
  quicproxy::Pool& pool = engine_pool != nullptr ? *engine_pool : quicproxy::thread_pool();
  if (vc_stream_t* s = hy1::open(pool, o->server.c_str(), o->port, auth, target)) {
    vc_log(2, "[CHAIN] Hy1 session reuse (skipping new QUIC)");
    return s;
  }
  quic::TransportOptions options;
  options.tls.alpn = {"hysteria"};
  if (!o->obfs.empty()) {
    options.obfs = quic::ObfsKind::kXPlus;
    options.obfs_key = o->obfs;
  }
  quic::QuicTransport* t = dial.quic_passing(o, options, [](bool) { return quic::hysteria_profile(1200); }, fd_out);
  if (t == nullptr) return nullptr;
  return hy1::open_new(pool, t->record(), o->server.c_str(), o->port, auth, target);
}

}  // namespace

// The session's socket belongs to the QUIC reader, not to the flow.
extern const ProtocolEntry kHysteria1Entry = {
    .kind = VC_OUT_HYSTERIA1, .names = {"hysteria1", "hysteria"}, .tag = "HY1", .connect = &connect_hysteria1, .over_quic = true};

}  // namespace vc
