#include "protocol/tuic.h"

#include <strings.h>
#include <ngtcp2/ngtcp2.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/held_bytes.h"
#include "common/log.h"
#include "common/random.h"
#include "protocol/quic_session.h"
#include "protocol/tuic_codec.h"
#include "protocol/protocol_registry.h"
#include "support/text.h"
#include "transport/quic/quic_transport.h"

namespace vc::tuic {

namespace {

constexpr size_t kMaxFlows = 8;
constexpr size_t kMaxQueuedDatagrams = 256;
constexpr size_t kMaxUniBuffer = 65536;


const char* tag_of(bool juicity) { return juicity ? "JUICITY" : "TUIC"; }

class Flow;

class Session final : public quicproxy::QuicSession {
 public:
  Session(quicproxy::Pool* pool, vc_stream_t* transport, std::string key, const uint8_t uuid[16], std::string password,
          bool juicity, bool udp_over_stream)
      : QuicSession(pool, transport, std::move(key), tag_of(juicity)), password_(std::move(password)), juicity_(juicity),
        udp_over_stream_(udp_over_stream), stream_limit_(16 + random_u32() % 16) {
    std::memcpy(uuid_, uuid, 16);
  }

  bool usable() const override {
    return QuicSession::usable() && flow_count() < kMaxFlows && opened_ <= stream_limit_;
  }
  bool ready() const { return authed_; }
  bool juicity() const { return juicity_; }
  bool udp_over_stream() const { return udp_over_stream_; }
  void count_flow() { ++opened_; }
  void add_udp(Flow* f) { udp_.push_back(f); }
  // The next association id of this connection; 0 is never handed out.
  uint16_t next_assoc_id() {
    if (next_assoc_ == 0) next_assoc_ = 1;
    return next_assoc_++;
  }
  void remove_udp(Flow* f) { std::erase(udp_, f); }
  // A command on a new unidirectional stream, ended at once (end: false keeps it open).
  bool send_uni(const std::vector<uint8_t>& bytes, bool end = true) {
    int64_t id = -1;
    if (conn().open_uni(&id) != 0) return false;
    conn().send(id, bytes.data(), bytes.size(), end);
    kick();
    return true;
  }
  const uint8_t* uuid() const { return uuid_; }

  void on_datagram(const uint8_t* data, size_t length) override;

 protected:
  void step() override;
  bool on_other_stream_data(int64_t id, const uint8_t* data, size_t length, bool fin) override;
  void on_other_stream_close(int64_t id, uint64_t) override { uni_.erase(id); }

 private:
  void handle_packet(const Packet& p);

  uint8_t uuid_[16];
  std::string password_;
  bool juicity_;
  bool udp_over_stream_;
  bool authed_ = false;
  size_t opened_ = 1;
  size_t stream_limit_;
  std::vector<Flow*> udp_;
  uint16_t next_assoc_ = 1;
  std::map<int64_t, std::vector<uint8_t>> uni_;  // server streams carrying Packet commands
};

class Flow final : public quicproxy::ProxyFlow<Flow, Session> {
 public:
  Flow(Session* session, const vc_target_t& target);
  ~Flow();

  ssize_t read(uint8_t* buffer, size_t capacity);
  ssize_t write(const uint8_t* bytes, size_t length);

  // From the session.
  void on_ready();
  void on_data(const uint8_t* data, size_t length, bool fin);
  void on_packet(const Packet& p);
  uint16_t assoc_id() const { return assoc_id_; }

 private:
  const char* tag() const { return session_->tag(); }
  bool open_stream();

  bool juicity_;
  bool opened_ = false;  // the stream opened (or, for TUIC UDP, the flow may send)
  uint16_t assoc_id_ = 0;
  uint16_t next_packet_id_ = 0;
  Reassembly reassembly_;
  DatagramQueue datagrams_in_{kMaxQueuedDatagrams};
  DatagramQueue datagrams_out_{kMaxQueuedDatagrams};
};

// ---- Session ----

void Session::step() {
  if (authed_ || failed() || handshake_step() <= 0) return;
  uint8_t token[32];
  std::string label(reinterpret_cast<const char*>(uuid_), 16);
  const std::string& context = password_;  // whole, as the server derives it
  if (!conn().tls().export_keying_material(token, sizeof token, label,
                                           reinterpret_cast<const uint8_t*>(context.data()), context.size())) {
    vc_logf(4, "[%s] TLS exporter token derivation failed", tag());
    fail("token derivation failed");
    return;
  }
  // TUIC ends the authentication stream; Juicity leaves it open.
  if (!send_uni(authenticate(juicity_ ? kJuicityVersion : kVersion, uuid_, token), !juicity_)) {
    vc_logf(4, "[%s] auth write failed", tag());
    fail("authentication could not be sent");
    return;
  }
  vc_log(1, juicity_ ? "[JUICITY] auth sent" : "[TUIC] v5 auth sent");
  authed_ = true;
  flows_ready();
}

bool Session::on_other_stream_data(int64_t id, const uint8_t* data, size_t length, bool) {
  conn().consume(id, length);
  if ((id & 0x3) != 3) return true;  // only the server's unidirectional streams carry packets
  std::vector<uint8_t>& buf = uni_[id];
  if (buf.size() + length > kMaxUniBuffer) buf.clear();
  buf.insert(buf.end(), data, data + length);
  size_t at = 0;
  while (at < buf.size()) {
    Packet p;
    Parse r = parse_packet(buf.data() + at, buf.size() - at, &p);
    if (r == Parse::kIncomplete) break;
    if (r == Parse::kBad) {
      at = buf.size();
      break;
    }
    handle_packet(p);
    at += p.size;
  }
  buf.erase(buf.begin(), buf.begin() + static_cast<long>(at));
  return true;
}

void Session::on_datagram(const uint8_t* data, size_t length) {
  Packet p;
  if (parse_packet(data, length, &p) == Parse::kDone && p.size == length) handle_packet(p);
}

void Session::handle_packet(const Packet& p) {
  for (Flow* f : udp_) {
    if (f->assoc_id() != p.assoc_id) continue;
    f->on_packet(p);
    return;
  }
}

// ---- Flow ----

Flow::Flow(Session* session, const vc_target_t& target) : ProxyFlow(session, target), juicity_(session->juicity()) {
  if (udp_ && !juicity_) {
    assoc_id_ = session_->next_assoc_id();
    session_->add_udp(this);
  }
  bind_optional();
  // The user id is a credential: no part of it is logged.
  vc_logf(2, "[%s] connecting dest=%s:%d", tag(), target_text(target_), target_.port);
}

Flow::~Flow() {
  if (udp_ && !juicity_) {
    session_->remove_udp(this);
    if (session_->ready() && !session_->failed()) session_->send_uni(dissociate(assoc_id_));
  }
}

bool Flow::open_stream() {
  if (opened_ || failed_) return opened_;
  if (udp_ && !juicity_) {
    opened_ = true;  // datagrams: no stream
    return true;
  }
  std::vector<uint8_t> header;
  bool ok = juicity_ ? juicity_request(udp_ ? 3 : 1, target_, &header) : connect_request(target_, &header);
  if (!ok) {
    vc_logf(4, "[%s] destination %s cannot be carried", tag(), target_text(target_));
    failed_ = true;
    return false;
  }
  int rv = stream_.open(header);
  if (rv < 0) {
    vc_log(4, udp_ ? "[JUICITY] udp stream open failed" : "[TUIC] data stream open failed");
    failed_ = true;
  }
  opened_ = rv > 0;
  return opened_;
}

void Flow::on_ready() {
  if (!open_stream()) return;
  for (auto& d : datagrams_out_.take_all()) write(d.data(), d.size());
}

void Flow::on_data(const uint8_t* data, size_t length, bool fin) {
  stream_.on_data(data, length, fin);
  if (!(udp_ && juicity_)) return;
  // Juicity UDP: whole frames become datagrams as they arrive.
  quicproxy::RxBuffer& rx = stream_.rx();
  while (rx.size() > 0) {
    size_t size = 0, n = 0;
    const uint8_t* payload = nullptr;
    Parse r = parse_juicity_frame(rx.data(), rx.size(), &size, &payload, &n);
    if (r == Parse::kIncomplete) break;
    if (r == Parse::kBad) size = rx.size();
    else datagrams_in_.push(payload, n);
    stream_.consume(size);
  }
}

void Flow::on_packet(const Packet& p) {
  std::vector<uint8_t> whole;
  if (reassembly_.add(p, &whole)) {
    datagrams_in_.push(std::move(whole));
    session_->wake(&flow_);
  }
}

ssize_t Flow::read(uint8_t* buffer, size_t capacity) {
  if (session_->failed() || failed_) return VC_IO_FAILED;
  if (udp_) {
    if (datagrams_in_.empty()) return stream_.finished() && juicity_ ? VC_IO_FAILED : 0;
    return datagrams_in_.pop_into(buffer, capacity);
  }
  if (!session_->ready()) return 0;
  if (!opened_ && !open_stream()) return failed_ ? VC_IO_FAILED : 0;
  return stream_.read(buffer, capacity);
}

ssize_t Flow::write(const uint8_t* bytes, size_t length) {
  if (session_->failed() || failed_) return VC_IO_FAILED;
  if (udp_) {
    if (session_->ready() && !opened_ && !open_stream() && failed_) return VC_IO_FAILED;
    if (!session_->ready() || !opened_) {
      datagrams_out_.push(bytes, length);
      return static_cast<ssize_t>(length);
    }
    if (juicity_) {
      if (length > 65535) return VC_IO_REFUSED;
      std::vector<uint8_t> frame;
      put_socks_address(frame, target_);
      frame.push_back(static_cast<uint8_t>(length >> 8));
      frame.push_back(static_cast<uint8_t>(length));
      frame.insert(frame.end(), bytes, bytes + length);
      ssize_t n = stream_.write(frame.data(), frame.size());
      return n > 0 ? static_cast<ssize_t>(length) : n;
    }
    auto fragments = packet_fragments(assoc_id_, next_packet_id_++, target_, bytes, length);
    if (fragments.empty()) return VC_IO_REFUSED;
    for (auto& f : fragments) {
      bool sent = !session_->udp_over_stream() && session_->conn().send_datagram(f.data(), f.size());
      if (!sent && !session_->send_uni(f)) return VC_IO_FAILED;
    }
    session_->kick();
    return static_cast<ssize_t>(length);
  }
  if (session_->ready()) open_stream();
  return stream_.write(bytes, length);
}

std::string session_key(const vc_tuic_options_t& o, const uint8_t uuid[16]) {
  std::string rest = std::string(reinterpret_cast<const char*>(uuid), 16) + "\n" +
                     (o.password != nullptr ? o.password : "") + (o.udp_over_stream ? "\nq" : "");
  return quicproxy::session_key(o.juicity ? "juicity" : "tuic", o.server, o.port, rest);
}

}  // namespace

}  // namespace vc::tuic

using namespace vc::tuic;

vc_stream_t* vc::tuic::open(quicproxy::Pool& pool, const vc_tuic_options_t* o, const vc_target_t* target) {
  uint8_t uuid[16];
  if (o == nullptr || o->server == nullptr || target == nullptr || !parse_uuid(o->uuid, uuid)) return nullptr;
  return vc::quicproxy::join_shared<Flow, Session>(pool, session_key(*o, uuid), *target);
}

extern "C" vc_stream_t* vc_tuic_open(const vc_tuic_options_t* o, const vc_target_t* target) {
  return vc::tuic::open(vc::quicproxy::thread_pool(), o, target);
}

extern "C" vc_stream_t* vc_tuic_new(vc_stream_t* quic_transport, const vc_tuic_options_t* o,
                                    const vc_target_t* target) {
  return vc::tuic::open_new(vc::quicproxy::thread_pool(), quic_transport, o, target);
}

vc_stream_t* vc::tuic::open_new(quicproxy::Pool& pool, vc_stream_t* quic_transport, const vc_tuic_options_t* o,
                                const vc_target_t* target) {
  vc::StreamPtr owned(quic_transport);
  uint8_t uuid[16];
  if (!vc::quic::QuicTransport::is(quic_transport) || o == nullptr || o->server == nullptr || target == nullptr)
    return nullptr;
  if (!parse_uuid(o->uuid, uuid)) {
    vc_logf(4, "[%s] the UUID is not 32 hexadecimal digits", o->juicity ? "JUICITY" : "TUIC");
    return nullptr;
  }
  auto* session = new Session(&pool, owned.release(), session_key(*o, uuid), uuid,
                              o->password != nullptr ? o->password : "", o->juicity != 0, o->udp_over_stream != 0);
  return vc::quicproxy::first_flow<Flow>(session, *target);
}

// Its entry in the protocol registry.
namespace vc {
namespace {

// A flow on a shared session that has room, or a new session.
vc_stream_t* connect_tuic(const vc_outbound_t* o, const vc_target_t* target, OutboundDialer& dial, int* fd_out) {
  if (target == nullptr) return nullptr;
  bool juicity = o->kind == VC_OUT_JUICITY;
  vc_tuic_options_t options{o->server.c_str(), o->port,
                            o->uuid.c_str(),   o->password.c_str(),
                            juicity ? 1 : 0,   vindle::ascii::equalsIgnoringCase(o->udp_relay_mode, "quic") ? 1 : 0};
  quicproxy::Pool* engine_pool = dial.parts().quic;
  quicproxy::Pool& pool = engine_pool != nullptr ? *engine_pool : quicproxy::thread_pool();
  if (vc_stream_t* s = tuic::open(pool, &options, target)) {
    vc_logf(2, "[CHAIN] %s session reuse (skipping new QUIC)", juicity ? "Juicity" : "TUIC");
    return s;
  }
  quic::TransportOptions transport;
  transport.tls.alpn = {"h3"};
  if (!o->alpn.empty()) {
    transport.tls.alpn.clear();
    for (const char* p = o->alpn.c_str(); *p != '\0';) {
      const char* comma = strchr(p, ',');
      size_t n = comma != nullptr ? static_cast<size_t>(comma - p) : strlen(p);
      if (n > 0) transport.tls.alpn.emplace_back(p, n);
      p += n + (comma != nullptr ? 1 : 0);
    }
    if (transport.tls.alpn.empty()) transport.tls.alpn = {"h3"};
  }
  quic::QuicTransport* t = dial.quic_passing(o, transport, [](bool) { return quic::standard_profile(); }, fd_out);
  if (t == nullptr) return nullptr;
  return tuic::open_new(pool, t->record(), &options, target);
}

}  // namespace

// TUIC v5 and Juicity share the session code. The session's socket belongs
// to the QUIC reader, not to the flow.
extern const ProtocolEntry kTuicEntry = {
    .kind = VC_OUT_TUIC, .names = {"tuic"}, .tag = "TUIC", .connect = &connect_tuic, .over_quic = true};
extern const ProtocolEntry kJuicityEntry = {
    .kind = VC_OUT_JUICITY, .names = {"juicity"}, .tag = "JUICITY", .connect = &connect_tuic, .over_quic = true};

}  // namespace vc
