#include "protocol/hysteria2.h"

#include <strings.h>
#include <ngtcp2/ngtcp2.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/held_bytes.h"
#include "common/log.h"
#include "common/random.h"
#include "protocol/hysteria2_auth.h"
#include "protocol/hysteria2_codec.h"
#include "protocol/quic_session.h"
#include "transport/quic/quic_transport.h"
#include "protocol/protocol_registry.h"
#include "support/text.h"

namespace vc::hy2 {

namespace {

constexpr int kAuthOk = 233;
constexpr uint64_t kAuthTimeoutMs = 20000;       // 200 waits of 100 ms
constexpr uint64_t kH3ExitTimeoutMs = 20000;     // the forced end of HTTP/3 mode
constexpr uint64_t kTcpResponseTimeoutMs = 10000;
constexpr size_t kMaxQueuedDatagrams = 256;
constexpr uint64_t kReceiveRate = 12500000;      // announced in "hysteria-cc-rx"

class Stream;

class Session final : public quicproxy::QuicSession {
 public:
  Session(quicproxy::Pool* pool, vc_stream_t* transport, std::string key, std::string password)
      : QuicSession(pool, transport, std::move(key), "Hy2"), password_(std::move(password)) {}

  // At most 256 flows on one session.
  bool usable() const override { return QuicSession::usable() && phase_ != Phase::kFailed && flow_count() < 256; }
  bool authed() const { return phase_ == Phase::kAuthed; }
  bool broken() const { return failed() || phase_ == Phase::kFailed; }
  uint32_t next_udp_id() { return ++udp_counter_; }
  void add_udp(Stream* s) { udp_.push_back(s); }
  void remove_udp(Stream* s) { std::erase(udp_, s); }

  void on_datagram(const uint8_t* data, size_t length) override;

 protected:
  void step() override;
  bool on_other_stream_data(int64_t id, const uint8_t* data, size_t length, bool fin) override;
  void on_other_stream_close(int64_t id, uint64_t app_error) override;

 private:
  enum class Phase { kHandshake, kAuthWait, kAuthed, kFailed };

  bool start_auth();
  void refuse(const char* why) {
    phase_ = Phase::kFailed;
    fail(why);
  }


  std::string password_;
  Phase phase_ = Phase::kHandshake;
  std::unique_ptr<AuthExchange> auth_;
  bool h3_mode_ = false;
  int64_t auth_stream_ = -1;
  uint64_t auth_sent_ms_ = 0;
  uint64_t authed_ms_ = 0;
  uint32_t udp_counter_ = 0;
  std::vector<Stream*> udp_;
};

class Stream final : public quicproxy::ProxyFlow<Stream, Session> {
 public:
  Stream(Session* session, const vc_target_t& target);

  ssize_t read(uint8_t* buffer, size_t capacity);
  ssize_t write(const uint8_t* bytes, size_t length);

  // From the session.
  void on_ready();
  void on_udp(std::vector<uint8_t>&& datagram) { datagrams_in_.push(std::move(datagram)); }
  uint32_t udp_id() const { return udp_id_; }
  Reassembler& reassembler() { return reassembler_; }

 private:
  bool open_stream();

  std::string address_;
  // UDP
  uint32_t udp_id_ = 0;
  // A flow that is not reading drops what comes beyond these, as UDP may.
  DatagramQueue datagrams_in_{kMaxQueuedDatagrams};
  DatagramQueue datagrams_out_{kMaxQueuedDatagrams};  // before authentication
  Reassembler reassembler_;
};

// ---- Session ----

void Session::step() {
  uint64_t now = sys_now();
  switch (phase_) {
    case Phase::kHandshake: {
      int state = transport().handshake_state();
      if (state < 0) refuse("QUIC handshake failed");
      else if (state > 0 && !start_auth()) refuse("HTTP/3 set-up failed");
      break;
    }
    case Phase::kAuthWait:
      if (transport().broken()) {
        refuse("connection lost during authentication");
      } else if (auth_->answered()) {
        if (auth_->status() != kAuthOk) {
          vc_logf(4, "[Hy2] auth failed status=%d", auth_->status());
          refuse("authentication refused");
          break;
        }
        phase_ = Phase::kAuthed;
        authed_ms_ = now;
        vc_log(2, "[Hy2] auth OK (status=233)");
        vc_logf(2, "[Hy2] AUTHED gate opened (flags|=1) — proxy writes now permitted; h3_mode=%d", h3_mode_ ? 1 : 0);
        flows_ready();
      } else if (now - auth_sent_ms_ > kAuthTimeoutMs) {
        vc_log(4, "[Hy2] auth: no response from server");
        refuse("no authentication response");
      }
      break;
    case Phase::kAuthed:
      if (h3_mode_ && now - authed_ms_ > kH3ExitTimeoutMs) {
        vc_log(2, "[Hy2] auth OK but auth stream still open — forcing H3 mode off");
        h3_mode_ = false;
      }
      break;
    case Phase::kFailed:
      break;
  }
}

bool Session::start_auth() {
  int64_t ctrl = -1, qenc = -1, qdec = -1;
  if (conn().open_uni(&ctrl) != 0 || conn().open_uni(&qenc) != 0 || conn().open_uni(&qdec) != 0) {
    vc_log(4, "[Hy2] HTTP/3 stream set-up failed");
    return false;
  }
  int rv = conn().open_bidi(&auth_stream_);
  if (rv != 0) {
    vc_logf(4, "[Hy2] open bidi: %s", ngtcp2_strerror(rv));
    return false;
  }
  vc_logf(2, "[Hy2] auth stream=%lld", static_cast<long long>(auth_stream_));
  auth_ = std::make_unique<AuthExchange>(
      [this](int64_t id, const uint8_t* data, size_t length, bool fin) { conn().send(id, data, length, fin); },
      [this](int64_t id, size_t length) { conn().consume(id, length); });
  std::string why;
  if (!auth_->start(ctrl, qenc, qdec, auth_stream_, password_, kReceiveRate, &why)) {
    vc_logf(4, "[Hy2] %s", why.c_str());
    return false;
  }
  h3_mode_ = true;
  phase_ = Phase::kAuthWait;
  auth_sent_ms_ = sys_now();
  vc_log(2, "[Hy2] auth sent, waiting for response...");
  return true;
}

bool Session::on_other_stream_data(int64_t id, const uint8_t* data, size_t length, bool fin) {
  if (auth_ == nullptr || (id != auth_stream_ && (id & 0x2) == 0))
    return QuicSession::on_other_stream_data(id, data, length, fin);
  if (auth_->read(id, data, length, fin)) return auth_->write() || authed();
  if (!authed()) return false;
  conn().consume(id, length);  // the authentication is done: HTTP/3 matters no more
  return true;
}

void Session::on_other_stream_close(int64_t id, uint64_t app_error) {
  if (id != auth_stream_) return;
  if (h3_mode_) {
    h3_mode_ = false;
    vc_logf(2, "[Hy2] auth stream sid=%lld closed (code=%llu) — h3_mode=0, raw framing engaged",
            static_cast<long long>(id), static_cast<unsigned long long>(app_error));
  }
  if (auth_ != nullptr) auth_->stream_closed(id, app_error);
}

void Session::on_datagram(const uint8_t* data, size_t length) {
  UdpMessage m;
  if (!parse_udp_message(data, length, &m)) return;
  for (Stream* s : udp_) {
    if (s->udp_id() != m.session_id) continue;
    std::vector<uint8_t> whole;
    if (!s->reassembler().add(m.packet_id, m.fragment_id, m.fragment_count, m.data, m.length, sys_now(), &whole))
      return;
    s->on_udp(std::move(whole));
    wake(s->flow());
    return;
  }
}

// ---- Stream ----

Stream::Stream(Session* session, const vc_target_t& target) : ProxyFlow(session, target) {
  address_ = address_text(target_text(target_), target_.port);
  if (udp_) {
    udp_id_ = session_->next_udp_id();
    session_->add_udp(this);
  }
  bind_optional();
  vc_logf(2, "[Hy2] connecting dest=%s:%u", target_text(target_), target_.port);
}

bool Stream::open_stream() {
  if (stream_.opened() || udp_ || failed_) return stream_.opened();
  size_t padding = 64 + random_u32() % 448;
  int rv = stream_.open(tcp_request(address_, padding));
  if (rv < 0) {
    vc_logf(4, "[Hy2] open bidi: %s", ngtcp2_strerror(rv));
    failed_ = true;
  }
  if (rv <= 0) return false;  // 0: waits for the server to allow more streams
  request_ms_ = sys_now();
  vc_logf(2, "[Hy2] TCP connect → %s (stream=%lld)", address_.c_str(), static_cast<long long>(stream_.id()));
  return true;
}

void Stream::on_ready() {
  if (!udp_) {
    open_stream();
    return;
  }
  for (auto& d : datagrams_out_.take_all()) write(d.data(), d.size());
}

ssize_t Stream::read(uint8_t* buffer, size_t capacity) {
  if (session_->broken() || failed_) return VC_IO_FAILED;
  if (udp_) {
    return datagrams_in_.pop_into(buffer, capacity);
  }
  if (!session_->authed()) return 0;
  if (!stream_.opened() && !open_stream()) return failed_ ? VC_IO_FAILED : 0;
  long long sid = static_cast<long long>(stream_.id());
  if (!connected_) {
    if (stream_.reset()) return VC_IO_FAILED;
    TcpResponse response;
    Parse p = parse_tcp_response(stream_.rx().data(), stream_.rx().size(), &response);
    if (p == Parse::kBad) {
      vc_logf(4, "[Hy2] TCP response unreadable (stream=%lld)", sid);
      return VC_IO_FAILED;
    }
    if (p == Parse::kIncomplete) {
      if (stream_.finished()) return VC_IO_FAILED;
      if (sys_now() - request_ms_ > kTcpResponseTimeoutMs) {
        vc_logf(4, "[Hy2] TCP connect: no response (stream=%lld)", sid);
        return VC_IO_FAILED;
      }
      return 0;
    }
    stream_.consume(response.length);
    if (response.status != 0) {
      vc_logf(4, "[Hy2] TCP rejected: status=%u msg=%.255s", response.status, response.message.c_str());
      return VC_IO_REFUSED;
    }
    connected_ = true;
    vc_logf(2, "[Hy2] TCP connected (stream=%lld)", sid);
  }
  return stream_.read(buffer, capacity);
}

ssize_t Stream::write(const uint8_t* bytes, size_t length) {
  if (session_->broken() || failed_) return VC_IO_FAILED;
  if (udp_) {
    if (!session_->authed()) {
      datagrams_out_.push(bytes, length);
      return static_cast<ssize_t>(length);
    }
    if (address_.size() > 255) return VC_IO_REFUSED;
    uint16_t packet_id = static_cast<uint16_t>(1 + random_u32() % 65535);
    return send_datagrams(udp_fragments(udp_id_, packet_id, address_, bytes, length), length);
  }
  if (session_->authed()) open_stream();
  return stream_.write(bytes, length);
}

}  // namespace

}  // namespace vc::hy2

using namespace vc::hy2;

vc_stream_t* vc::hy2::open(quicproxy::Pool& pool, const char* server, uint16_t port, const char* password,
                           const vc_target_t* target) {
  return vc::quicproxy::join_by_secret<Stream, Session>(pool, "hy2", server, port, password, target);
}

vc_stream_t* vc::hy2::open_new(quicproxy::Pool& pool, vc_stream_t* quic_transport, const char* server, uint16_t port,
                               const char* password, const vc_target_t* target) {
  return vc::quicproxy::first_flow_by_secret<Stream, Session>(pool, quic_transport, "hy2", server, port, password,
                                                              target);
}

extern "C" vc_stream_t* vc_hysteria2_open(const char* server, uint16_t port, const char* password,
                                          const vc_target_t* target) {
  return vc::hy2::open(vc::quicproxy::thread_pool(), server, port, password, target);
}

extern "C" vc_stream_t* vc_hysteria2_new(vc_stream_t* quic_transport, const char* server, uint16_t port,
                                         const char* password, const vc_target_t* target) {
  return vc::hy2::open_new(vc::quicproxy::thread_pool(), quic_transport, server, port, password, target);
}


// Its entry in the protocol registry.
namespace vc {
namespace {

// A flow on the shared session for this server and password, or a new
// session.
vc_stream_t* connect_hysteria2(const vc_outbound_t* o, const vc_target_t* target, OutboundDialer& dial, int* fd_out) {
  if (target == nullptr) return nullptr;
  const char* password = outbound_secret(o);
  quicproxy::Pool* engine_pool = dial.parts().quic;
  quicproxy::Pool& pool = engine_pool != nullptr ? *engine_pool : quicproxy::thread_pool();
  if (vc_stream_t* s = hy2::open(pool, o->server.c_str(), o->port, password, target)) {
    vc_log(2, "[CHAIN] Hysteria2 session reuse (new stream)");
    return s;
  }
  quic::TransportOptions options;
  options.tls.alpn = {"h3"};
  // The key comes as "obfsParam", or as "obfsHost" from hosts that keep it there.
  const char* salamander_key = !o->ssr_obfs_param.empty() ? o->ssr_obfs_param.c_str() : o->obfs_host.c_str();
  if (vindle::ascii::equalsIgnoringCase(o->obfs, "salamander") && salamander_key[0] != '\0') {
    options.obfs = quic::ObfsKind::kSalamander;
    options.obfs_key = salamander_key;
  }
  quic::QuicTransport* t = dial.quic_passing(
      o, options, [](bool ipv6) { return quic::hysteria_profile(ipv6 ? 1232 : 1252); }, fd_out);
  if (t == nullptr) return nullptr;
  return hy2::open_new(pool, t->record(), o->server.c_str(), o->port, password, target);
}

}  // namespace

// The session's socket belongs to the QUIC reader, not to the flow.
extern const ProtocolEntry kHysteria2Entry = {
    .kind = VC_OUT_HYSTERIA2, .names = {"hysteria2"}, .tag = "HY2", .connect = &connect_hysteria2, .over_quic = true};

}  // namespace vc
