// What the QUIC-based proxy clients (Hysteria 2, TUIC, Juicity) share: one
// QUIC connection (the session) carrying many flows, each engine's table of
// shared sessions keyed by kind, server, port and credentials, the lifetime rule
// (a session lives while it has flows, and is never freed inside one of its
// own callbacks), stream-to-flow routing, waking flows through their
// wake_fn, and a flow's receive buffer whose flow-control credit returns as
// the flow reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/quic_pool.h"
#include "stream/stream.h"
#include "transport/quic/quic_transport.h"

namespace vc::quicproxy {

class QuicSession;


// One flow on a session. The layer that carries it derives from this too.
class SessionFlow {
 public:
  virtual ~SessionFlow() = default;
  virtual vc_stream_t* flow_record() = 0;
  // Bytes on the flow's stream; fin ends the peer's side.
  virtual void on_data(const uint8_t* data, size_t length, bool fin) = 0;
  // The stream is gone (app_error 0: cleanly).
  virtual void on_closed(uint64_t app_error) = 0;
  virtual void on_session_failed() = 0;
  // The session became ready for flows (authenticated).
  virtual void on_ready() {}
  // Writes waited for acknowledgements (cleared by the session when it wakes the flow).
  bool write_blocked = false;
};

// A layer's SessionFlow, held as a member (a layer record's owner must not
// be polymorphic): forwards the session's calls to the layer.
template <class Layer>
class FlowAdapter final : public SessionFlow {
 public:
  explicit FlowAdapter(Layer* layer) : layer_(layer) {}
  vc_stream_t* flow_record() override { return layer_->record(); }
  void on_data(const uint8_t* data, size_t length, bool fin) override { layer_->on_data(data, length, fin); }
  void on_closed(uint64_t app_error) override { layer_->on_closed(app_error); }
  void on_session_failed() override { layer_->on_session_failed(); }
  void on_ready() override { layer_->on_ready(); }

 private:
  Layer* layer_;
};

// Received stream bytes waiting for the flow, and the credit they hold back.
class RxBuffer {
 public:
  void append(const uint8_t* data, size_t length);
  size_t size() const { return bytes_.size() - pos_; }
  const uint8_t* data() const { return bytes_.data() + pos_; }
  // Drops n bytes from the front.
  void consume(size_t n);

 private:
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
};

// One flow's bidirectional stream on a session: bytes written before it opens
// wait (up to 1 MiB), writes return 0 while 4 MiB are unacknowledged, the
// peer's bytes wait in a receive buffer whose credit returns as they are read,
// and releasing it ends both directions politely.
class FlowStream {
 public:
  FlowStream(QuicSession* session, SessionFlow* flow) : session_(session), flow_(flow) {}
  // Opens the stream and queues header, then what was written early:
  // 1 opened, 0 the peer allows no more streams yet, a negative ngtcp2 error.
  int open(const std::vector<uint8_t>& header);
  bool opened() const { return id_ >= 0; }
  int64_t id() const { return id_; }
  ssize_t write(const uint8_t* bytes, size_t length);
  void shutdown_write();
  // Bytes not yet acknowledged (or not yet sent, before the stream opens).
  size_t pending() const;
  int flush_result() const;

  RxBuffer& rx() { return rx_; }
  // Drops n received bytes and returns their credit.
  void consume(size_t n);
  // Copies received bytes: 0 when none yet, VC_IO_FAILED once the peer ended or reset.
  ssize_t read(uint8_t* buffer, size_t capacity);
  bool finished() const { return rx_fin_; }
  bool reset() const { return reset_; }
  void on_data(const uint8_t* data, size_t length, bool fin);
  void on_closed(uint64_t app_error);
  // The flow goes: FIN, STOP_SENDING, credit of unread bytes back.
  void release();

 private:
  QuicSession* session_;
  SessionFlow* flow_;
  int64_t id_ = -1;
  bool fin_wanted_ = false;
  bool fin_sent_ = false;
  bool rx_fin_ = false;
  bool reset_ = false;
  std::vector<uint8_t> early_;
  RxBuffer rx_;
};

class QuicSession : public quic::ConnectionHandler {
 public:
  // Takes the transport (a QuicTransport record); the session is shared in
  // `pool` (null: the calling thread's, thread_pool()).
  QuicSession(Pool* pool, vc_stream_t* transport, std::string key, const char* tag);
  ~QuicSession() override;

  virtual bool usable() const { return shared_ && !failed_ && !quic_->broken(); }
  bool failed() const { return failed_; }
  bool in_dispatch() const { return depth_ > 0; }
  quic::QuicTransport& transport() { return *quic_; }
  quic::QuicConnection& conn() { return quic_->conn(); }
  size_t flow_count() const { return flows_.size(); }
  const char* tag() const { return tag_; }

  void attach(SessionFlow* f);
  // May free the session (not inside one of its own callbacks).
  void detach(SessionFlow* f);
  void bind_stream(int64_t id, SessionFlow* f) { by_stream_[id] = f; }
  void unbind_stream(int64_t id) { by_stream_.erase(id); }
  // Runs the transport and the protocol's steps.
  void drive();
  // Sends what flows queued, unless a drive is under way (it sends at its end).
  void kick();
  // No new flows on this session; it keeps serving its own.
  void give_up(const char* why);
  void fail(const char* why);
  void wake(SessionFlow* f);
  void wake_all();
  // The session became ready for flows: each is told (on_ready), then woken.
  void flows_ready();
  // Calls fn for each flow still attached, even when earlier calls closed some.
  template <class Fn>
  void for_each_flow(Fn fn) {
    std::vector<SessionFlow*> copy = flows_;
    for (SessionFlow* f : copy)
      if (attached(f)) fn(f);
  }

  // ConnectionHandler: data on flows' streams goes to them; the rest to the protocol.
  bool on_stream_data(int64_t id, const uint8_t* data, size_t length, bool fin) override;
  void on_stream_close(int64_t id, uint64_t app_error) override;
  void on_streams_available() override { wake_all(); }

 protected:
  // The protocol's own steps, run on every drive.
  virtual void step() = 0;
  // The QUIC handshake as a step sees it: 1 done, 0 still running, -1 failed
  // (logged, and the session fails).
  int handshake_step();
  virtual bool on_other_stream_data(int64_t id, const uint8_t* data, size_t length, bool fin);
  virtual void on_other_stream_close(int64_t, uint64_t) {}

 private:
  struct Guard {
    explicit Guard(QuicSession* s) : s_(s) { ++s_->depth_; }
    ~Guard() {
      if (--s_->depth_ == 0 && s_->flows_.empty()) delete s_;
    }
    QuicSession* s_;
  };
  bool attached(SessionFlow* f) const;

  void leave_table();

  friend class Pool;
  Pool* pool_;
  StreamPtr transport_;
  quic::QuicTransport* quic_;
  std::string key_;
  const char* tag_;
  bool shared_ = true;
  bool failed_ = false;
  int depth_ = 0;
  int give_ups_ = 0;
  std::vector<SessionFlow*> flows_;
  std::map<int64_t, SessionFlow*> by_stream_;
};

// The flow layer's glue every QUIC proxy protocol shares: the session it
// rides (attached for the flow's life), its data stream, the destination,
// and the operations each protocol answers alike. Layer derives from
// ProxyFlow<Layer, SessionT>; SessionT keeps the UDP flows (add_udp and
// remove_udp of a Layer*), and the layer adds itself there when udp_.
template <class Layer, class SessionT>
class ProxyFlow : public LayerBase<Layer> {
 public:
  void poll() {
    if (!session_->in_dispatch()) session_->drive();
  }
  void shutdown_write() {
    if (!udp_) stream_.shutdown_write();
  }
  int flush() { return stream_.flush_result(); }

  // From the session.
  void on_data(const uint8_t* data, size_t length, bool fin) { stream_.on_data(data, length, fin); }
  void on_closed(uint64_t app_error) { stream_.on_closed(app_error); }
  void on_session_failed() { failed_ = true; }
  SessionFlow* flow() { return &flow_; }

 protected:
  ProxyFlow(SessionT* session, const vc_target_t& target)
      : session_(session), target_(target), udp_(target.datagram != 0) {
    session_->attach(&flow_);
  }
  ~ProxyFlow() {
    if (udp_) session_->remove_udp(static_cast<Layer*>(this));
    stream_.release();
    session_->detach(&flow_);
  }

  // A UDP payload of length bytes, cut into the session's datagrams (none
  // when it cannot be carried), goes out: length, or VC_IO_REFUSED.
  ssize_t send_datagrams(const std::vector<std::vector<uint8_t>>& fragments, size_t length) {
    if (fragments.empty()) return VC_IO_REFUSED;
    for (const auto& f : fragments) session_->conn().send_datagram(f.data(), f.size());
    session_->kick();
    return static_cast<ssize_t>(length);
  }

  SessionT* session_;
  FlowAdapter<Layer> flow_{static_cast<Layer*>(this)};
  FlowStream stream_{session_, &flow_};
  vc_target_t target_;
  bool udp_;
  bool connected_ = false;
  bool failed_ = false;
  uint64_t request_ms_ = 0;
};

// The key of a shared session: its kind, server and port, then what else a
// flow must match to join it (credentials, options).
std::string session_key(std::string_view kind, const char* server, uint16_t port, std::string_view rest);

// A new flow on the shared session under key that has room for it, or null.
// A session that counts the flows it took (count_flow) counts this one.
template <class Flow, class SessionT>
vc_stream_t* join_shared(Pool& pool, const std::string& key, const vc_target_t& target) {
  auto* s = static_cast<SessionT*>(pool.find(key));
  if (s == nullptr) return nullptr;
  if constexpr (requires { s->count_flow(); }) s->count_flow();
  return (new Flow(s, target))->record();
}

// The first flow of a new session, which then drives (its Initial goes out).
template <class Flow, class SessionT>
vc_stream_t* first_flow(SessionT* session, const vc_target_t& target) {
  auto* flow = new Flow(session, target);
  session->drive();
  return flow->record();
}

// The protocols whose sessions are told apart by one secret (a password or
// an auth text) beside kind, server and port: a new flow on the shared
// session that has room, or null.
template <class Flow, class SessionT>
vc_stream_t* join_by_secret(Pool& pool, std::string_view kind, const char* server, uint16_t port, const char* secret,
                            const vc_target_t* target) {
  if (server == nullptr || secret == nullptr || target == nullptr) return nullptr;
  return join_shared<Flow, SessionT>(pool, session_key(kind, server, port, secret), *target);
}

// Their new session over quic_transport (always taken, closed on failure)
// with its first flow.
template <class Flow, class SessionT>
vc_stream_t* first_flow_by_secret(Pool& pool, vc_stream_t* quic_transport, std::string_view kind, const char* server,
                                  uint16_t port, const char* secret, const vc_target_t* target) {
  StreamPtr owned(quic_transport);
  if (!quic::QuicTransport::is(quic_transport) || server == nullptr || secret == nullptr || target == nullptr)
    return nullptr;
  auto* session = new SessionT(&pool, owned.release(), session_key(kind, server, port, secret), secret);
  return first_flow<Flow>(session, *target);
}

}  // namespace vc::quicproxy
