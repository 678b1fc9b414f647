#include "transport/grpc.h"

#include <nghttp2/nghttp2.h>
#include <openssl/rand.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/text.h"
#include "transport/grpc_frame.h"
#include "transport/h2_client.h"

namespace vc::grpc {
namespace {

constexpr int kSlots = 8;
constexpr size_t kOutCap = 131072;
constexpr int32_t kStreamWindow = 262144;
constexpr int32_t kConnectionWindow = 4194304;
constexpr int kPollPieces = 64;

struct Slot {
  bool in_use = false;
  int32_t stream_id = -1;
  bool submitted = false;
  bool remote_closed = false;
  h2::OutQueue out;     // framed messages not handed to nghttp2 yet
  h2::InQueue payload;  // received, not read by the owner
  MessageReader reader;
  vc_stream_t* record = nullptr;  // the stream's own record, to wake its owner
};

struct Session final : h2::Client::Handler, h2::SlotSession {
  explicit Session(StreamPtr inner) : conn(std::move(inner), this, "[gRPC]") {}
  ~Session() { conn.set_watch(nullptr); }
  static void on_ready(void* arg);

  h2::Client conn;
  std::unique_ptr<h2::SocketWatch> watch;  // the socket watched for every stream
  std::string service;
  std::string authority;
  std::string path;
  bool established = false;
  bool draining = false;
  bool start_logged = false;
  int references = 0;
  uint32_t opened = 1;
  uint32_t reuse_limit = 16;
  Slot slots[kSlots];

  bool dead() const { return conn.failed(); }
  int active() const {
    int n = 0;
    for (const Slot& s : slots) n += s.in_use ? 1 : 0;
    return n;
  }
  Slot* slot_of(int32_t id) {
    for (Slot& s : slots)
      if (s.in_use && s.submitted && s.stream_id == id) return &s;
    return nullptr;
  }

  int on_data(int32_t id, const uint8_t* data, size_t len) override {
    Slot* slot = slot_of(id);
    if (slot == nullptr) {
      conn.consume(id, len);
      return 0;
    }
    if (!slot->payload.append(data, len)) return NGHTTP2_ERR_CALLBACK_FAILURE;
    size_t at = slot->payload.bytes.size() - len;
    MessageReader::Result r = slot->reader.feed(slot->payload.bytes.data() + at, len);
    slot->payload.bytes.resize(at + r.payload);
    // Framing is credited at once; payload when the owner reads it.
    if (len > r.payload) conn.consume(id, len - r.payload);
    if (r.error != nullptr) {
      vc_logf(4, "[gRPC] error: %s", r.error);
      slot->remote_closed = true;
      conn.reset(id, NGHTTP2_INTERNAL_ERROR);
    }
    return 0;
  }
  void on_goaway() override {
    draining = true;
    vc_logf(1, "[gRPC] GOAWAY: session draining, %d stream(s) still live", active());
  }
  void on_stream_close(int32_t id, uint32_t code) override {
    if (Slot* slot = slot_of(id)) {
      slot->remote_closed = true;
      vc_logf(1, "[gRPC] stream %d closed by peer (err=%u, %d active)", id, code, active());
    }
  }
};

// ---- session -----------------------------------------------------------------

int set_up(Session* s) {
  if (s->established) return 0;
  if (!s->start_logged) {
    s->start_logged = true;
    vc_logf(2, "[gRPC] session → %s", s->path.c_str());
  }
  // The inner layer's own handshake is not run here: the TLS layer's blocks
  // (it serves probe threads), and its reads and writes advance it without
  // blocking; until it is done nghttp2 keeps its frames (the send callback
  // answers "would block").
  int r = s->conn.start(kStreamWindow, kConnectionWindow);
  if (r != 0) return r;
  s->established = true;
  vc_log(1, "[gRPC] H2 established");
  return 0;
}

class GrpcStream final : public LayerBase<GrpcStream> {
 public:
  GrpcStream(Session* s, int slot, bool made) : s_(s), slot_(slot), made_session_(made) { bind_optional(); }
  bool made_session() const { return made_session_; }
  Session* session() const { return s_; }
  ~GrpcStream() {
    Slot& slot = s_->slots[slot_];
    if (slot.submitted && !s_->dead()) {
      s_->conn.reset(slot.stream_id, NGHTTP2_NO_ERROR);
      s_->conn.send();
    }
    slot = Slot{};
    if (--s_->references <= 0) delete s_;
  }

  int handshake() {
    int r = submit();
    return r;
  }

  ssize_t write(const uint8_t* bytes, size_t len) {
    Slot& slot = s_->slots[slot_];
    if (s_->dead()) return VC_IO_FAILED;
    int r = submit();
    if (r == VC_IO_PENDING) return 0;
    if (r < 0 || slot.remote_closed) return VC_IO_FAILED;
    slot.out.compact();
    size_t room = kOutCap - slot.out.bytes.size();
    if (room <= kMessageOverhead) {
      push();
      return 0;
    }
    size_t n = len < room - kMessageOverhead ? len : room - kMessageOverhead;
    if (n == 0) return 0;
    try {
      append_message(slot.out.bytes, bytes, n);
    } catch (const std::bad_alloc&) {
      return VC_IO_NO_MEMORY;
    }
    if (!push()) return VC_IO_FAILED;
    return static_cast<ssize_t>(n);
  }

  ssize_t read(uint8_t* buf, size_t cap) {
    Slot& slot = s_->slots[slot_];
    if (!s_->dead() && !slot.submitted) {
      int r = submit();
      if (r == VC_IO_PENDING) return 0;
      if (r < 0) return VC_IO_FAILED;
    }
    if (slot.payload.held() == 0 && !s_->dead() && !slot.remote_closed) {
      if (s_->conn.pump(1) < 0) return VC_IO_FAILED;
    }
    if (slot.payload.held() > 0) return take(buf, cap);
    if (s_->dead() || slot.remote_closed) {
      vc_logf(1, "[gRPC] read EOF stream %d (dead=%d remote_closed=%d)", slot.stream_id, s_->dead() ? 1 : 0,
              slot.remote_closed ? 1 : 0);
      return VC_IO_FAILED;
    }
    return 0;
  }

  // The client finished sending: the request ends (END_STREAM) after its
  // queued messages, the way a gRPC client half-closes; the answer goes on.
  void shutdown_write() {
    Slot& slot = s_->slots[slot_];
    if (slot.out.end || s_->dead()) return;
    slot.out.end = true;
    if (submit() == 0) push();
    vc_logf(1, "[gRPC] stream %d: end of sending", slot.stream_id);
  }

  int flush() {
    Slot& slot = s_->slots[slot_];
    if (s_->dead()) return -1;
    if (slot.submitted && !push()) return -1;
    vc_stream_t* inner = s_->conn.inner();
    int r = inner->flush != nullptr ? inner->flush(inner) : 0;
    if (r < 0) return -1;
    return static_cast<int>(slot.out.queued()) + r;
  }

  void poll() {
    if (s_->dead()) return;
    if (s_->established && s_->conn.pump(kPollPieces) < 0) return;
    for (Slot& slot : s_->slots)
      if (slot.in_use && slot.submitted) s_->conn.resume(slot.stream_id);
    if (!s_->conn.send()) return;
    vc_stream_t* inner = s_->conn.inner();
    if (inner->poll != nullptr) inner->poll(inner);
    else if (inner->flush != nullptr) inner->flush(inner);
  }

 private:
  ssize_t take(uint8_t* buf, size_t cap) {
    Slot& slot = s_->slots[slot_];
    size_t n = slot.payload.take(buf, cap);
    if (!s_->dead() && slot.stream_id > 0 && !slot.remote_closed) {
      s_->conn.consume(slot.stream_id, n);
      s_->conn.send();
    }
    return static_cast<ssize_t>(n);
  }

  bool push() {
    Slot& slot = s_->slots[slot_];
    if (slot.submitted) s_->conn.resume(slot.stream_id);
    return s_->conn.send();
  }

  // 0 submitted, VC_IO_PENDING while the inner handshake runs, else a failure.
  int submit() {
    Slot& slot = s_->slots[slot_];
    if (slot.submitted) return 0;
    if (s_->dead()) return VC_IO_INNER_FAILED;
    int r = set_up(s_);
    if (r != 0) return r;
    std::string method = "POST", scheme = "https", identity = "identity", type = "application/grpc",
                trailers = "trailers";
    using h2::header;
    nghttp2_nv nva[] = {header(":method", method),        header(":scheme", scheme),
                        header(":path", s_->path),        header(":authority", s_->authority),
                        header("accept-encoding", identity), header("grpc-encoding", identity),
                        header("content-type", type),     header("te", trailers)};
    int32_t id = s_->conn.submit(nva, sizeof nva / sizeof nva[0], &slot.out);
    if (id < 0) {
      vc_log(4, "[gRPC] error: submit_request failed");
      s_->draining = true;
      return VC_IO_REFUSED;
    }
    slot.stream_id = id;
    slot.submitted = true;
    return s_->conn.send() ? 0 : VC_IO_INNER_FAILED;
  }

  Session* s_;
  int slot_;
  bool made_session_;
};

bool usable(const Session* s, const std::string& service, const std::string& authority) {
  return s != nullptr && !s->dead() && s->conn.has_inner() && !s->draining && s->service == service &&
         s->authority == authority && s->opened <= s->reuse_limit && s->active() < kSlots;
}

}  // namespace

bool Pool::pooled_for_testing(uint32_t* opened, uint32_t* limit) const {
  const auto* s = static_cast<const Session*>(session());
  if (s == nullptr) return false;
  if (opened != nullptr) *opened = s->opened;
  if (limit != nullptr) *limit = s->reuse_limit;
  return true;
}



// The socket is ready: feed one piece to the streams' buffers (the rest
// stays in the socket, whose readiness brings owners driven once per pass
// back), send what waits, and wake every stream's owner. A stream closed
// while woken is skipped; the session outlives the pass.
void Session::on_ready(void* arg) {
  auto* s = static_cast<Session*>(arg);
  ++s->references;
  if (s->established && !s->dead()) {
    s->conn.pump(1);
    for (Slot& slot : s->slots)
      if (slot.in_use && slot.submitted) s->conn.resume(slot.stream_id);
    s->conn.send();
  }
  vc_stream_t* woken[kSlots] = {};
  for (int i = 0; i < kSlots; ++i) woken[i] = s->slots[i].in_use ? s->slots[i].record : nullptr;
  for (int i = 0; i < kSlots; ++i) {
    vc_stream_t* r = woken[i];
    if (r == nullptr || !s->slots[i].in_use || s->slots[i].record != r) continue;
    wake_owner(*r);
  }
  if (--s->references <= 0) delete s;
}

bool watch_socket(vc_stream_t* stream, std::unique_ptr<h2::SocketWatch> watch) {
  if (!GrpcStream::is(stream) || watch == nullptr) return false;
  return h2::adopt_socket_watch(static_cast<GrpcStream*>(stream->data)->session(), watch);
}

vc_stream_t* open(Pool* pool, vc_stream_t* inner, const vc_grpc_options_t* options) {
  vc::StreamPtr given(inner);
  if (options == nullptr) return nullptr;
  const char* service_text = options->service_name != nullptr ? options->service_name : "";
  const char* authority_text = options->authority != nullptr ? options->authority : "";
  if (!vc::header_token_safe(service_text) || !vc::header_token_safe(authority_text)) {
    vc_log(4, "[gRPC] error: authority or service name holds bytes a header cannot carry");
    return nullptr;
  }
  // Whole: the chain refuses a host name over 255 bytes before this, and the
  // service name only fills the request path.
  std::string service(service_text);
  std::string authority(authority_text);
  if (authority.empty()) authority = "localhost";
  Session* s = pool != nullptr ? static_cast<Session*>(pool->session()) : nullptr;
  bool reused = usable(s, service, authority);
  if (!reused) {
    if (given == nullptr) return nullptr;
    s = new (std::nothrow) Session(std::move(given));
    if (s == nullptr) return nullptr;
    s->service = service;
    s->authority = authority;
    s->path = service.empty() ? "/Tun" : "/" + service + "/Tun";
    uint8_t r = 0;
    RAND_bytes(&r, 1);
    s->reuse_limit = 16 + (r & 15);
  }
  int slot = -1;
  for (int i = 0; i < kSlots; ++i) {
    if (!s->slots[i].in_use) {
      slot = i;
      break;
    }
  }
  if (slot < 0) {
    vc_logf(4, "[gRPC] error: %s", "no free stream slot");
    if (!reused) delete s;
    return nullptr;
  }
  auto* stream = new (std::nothrow) GrpcStream(s, slot, !reused);
  if (stream == nullptr) {
    if (!reused) delete s;
    return nullptr;
  }
  s->slots[slot] = Slot{};
  s->slots[slot].in_use = true;
  s->slots[slot].record = stream->record();
  if (!reused) {
    if (pool != nullptr) pool->keep(s);
  } else {
    ++s->opened;
    given.reset();
  }
  ++s->references;
  vc_logf(1, "[gRPC] pooled H2 session: stream slot %d, %d active, reuse %u/%u", slot, s->active(), s->opened,
          s->reuse_limit);
  return stream->record();
}

}  // namespace vc::grpc

extern "C" int vc_grpc_made_session(const vc_stream_t* stream) {
  if (!vc::grpc::GrpcStream::is(stream)) return 0;
  return static_cast<const vc::grpc::GrpcStream*>(stream->data)->made_session() ? 1 : 0;
}
