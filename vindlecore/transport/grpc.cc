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

namespace vc::grpc {
namespace {

constexpr int kSlots = 8;
constexpr size_t kOutCap = 131072;
constexpr int32_t kStreamWindow = 262144;
constexpr int32_t kConnectionWindowExtra = 4128769;  // to 4 MiB in all
constexpr size_t kReadPiece = 16384;
constexpr int kPollPieces = 64;

struct SessionDeleter {
  void operator()(nghttp2_session* s) const noexcept { nghttp2_session_del(s); }
};

struct Slot {
  bool in_use = false;
  int32_t stream_id = -1;
  bool submitted = false;
  bool remote_closed = false;
  std::vector<uint8_t> out;  // framed messages not handed to nghttp2 yet
  size_t out_pos = 0;
  std::vector<uint8_t> payload;  // received, not read by the owner
  size_t payload_pos = 0;
  MessageReader reader;

  size_t out_queued() const { return out.size() - out_pos; }
  size_t payload_held() const { return payload.size() - payload_pos; }
};

struct Session {
  StreamPtr inner;
  std::unique_ptr<nghttp2_session, SessionDeleter> h2;
  std::string service;
  std::string authority;
  std::string path;
  bool established = false;
  bool dead = false;
  bool draining = false;
  bool start_logged = false;
  int references = 0;
  uint32_t opened = 1;
  uint32_t reuse_limit = 16;
  Slot slots[kSlots];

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
};

Session* g_pooled = nullptr;

void error(Session* s, const char* what, bool kill = true) {
  vc_logf(4, "[gRPC] error: %s", what);
  if (kill) s->dead = true;
}

// ---- nghttp2 callbacks -------------------------------------------------------

ssize_t on_send(nghttp2_session*, const uint8_t* data, size_t length, int, void* user) {
  auto* s = static_cast<Session*>(user);
  ssize_t n = s->inner->write(s->inner.get(), data, length);
  if (n > 0) return n;
  if (n == 0) return NGHTTP2_ERR_WOULDBLOCK;
  return NGHTTP2_ERR_CALLBACK_FAILURE;
}

int on_data_chunk(nghttp2_session* h2, uint8_t, int32_t id, const uint8_t* data, size_t len, void* user) {
  auto* s = static_cast<Session*>(user);
  nghttp2_session_consume_connection(h2, len);
  Slot* slot = s->slot_of(id);
  if (slot == nullptr) {
    nghttp2_session_consume_stream(h2, id, len);
    return 0;
  }
  size_t at = slot->payload.size();
  try {
    slot->payload.insert(slot->payload.end(), data, data + len);
  } catch (const std::bad_alloc&) {
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }
  MessageReader::Result r = slot->reader.feed(slot->payload.data() + at, len);
  slot->payload.resize(at + r.payload);
  // Framing is credited at once; payload when the owner reads it.
  if (len > r.payload) nghttp2_session_consume_stream(h2, id, len - r.payload);
  if (r.error != nullptr) {
    error(s, r.error, false);
    slot->remote_closed = true;
    nghttp2_submit_rst_stream(h2, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
  }
  return 0;
}

int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* s = static_cast<Session*>(user);
  if (frame->hd.type == NGHTTP2_GOAWAY) {
    s->draining = true;
    vc_logf(1, "[gRPC] GOAWAY: session draining, %d stream(s) still live", s->active());
  }
  return 0;
}

int on_stream_close(nghttp2_session*, int32_t id, uint32_t code, void* user) {
  auto* s = static_cast<Session*>(user);
  if (Slot* slot = s->slot_of(id)) {
    slot->remote_closed = true;
    vc_logf(1, "[gRPC] stream %d closed by peer (err=%u, %d active)", id, code, s->active());
  }
  return 0;
}

ssize_t on_body(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t*, nghttp2_data_source* source,
                void*) {
  auto* slot = static_cast<Slot*>(source->ptr);
  size_t n = slot->out_queued();
  if (n == 0) return NGHTTP2_ERR_DEFERRED;
  if (n > length) n = length;
  memcpy(buf, slot->out.data() + slot->out_pos, n);
  slot->out_pos += n;
  if (slot->out_pos == slot->out.size()) {
    slot->out.clear();
    slot->out_pos = 0;
  }
  return static_cast<ssize_t>(n);
}

// ---- session -----------------------------------------------------------------

void free_session(Session* s) {
  if (g_pooled == s) g_pooled = nullptr;
  s->h2.reset();
  s->inner.reset();
  delete s;
}

bool send_pending(Session* s) {
  if (s->dead || !s->h2) return !s->dead;
  if (nghttp2_session_send(s->h2.get()) != 0) {
    error(s, "session send failed");
    return false;
  }
  return true;
}

// Feeds what the inner layer holds to nghttp2, at most `pieces` reads.
bool pump(Session* s, int pieces) {
  uint8_t buf[kReadPiece];
  for (int i = 0; i < pieces && !s->dead; ++i) {
    ssize_t n = s->inner->read(s->inner.get(), buf, sizeof buf);
    if (n < 0) {
      error(s, "inner read failed");
      return false;
    }
    if (n == 0) break;
    if (nghttp2_session_mem_recv(s->h2.get(), buf, static_cast<size_t>(n)) < 0) {
      error(s, "session recv failed");
      return false;
    }
    if (static_cast<size_t>(n) < sizeof buf) break;
  }
  return send_pending(s);
}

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
  nghttp2_session_callbacks* cb = nullptr;
  if (nghttp2_session_callbacks_new(&cb) != 0) {
    error(s, "nghttp2 callbacks allocation failed");
    return VC_IO_NO_MEMORY;
  }
  nghttp2_session_callbacks_set_send_callback(cb, on_send);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, on_data_chunk);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cb, on_frame);
  nghttp2_session_callbacks_set_on_stream_close_callback(cb, on_stream_close);
  nghttp2_option* opt = nullptr;
  if (nghttp2_option_new(&opt) != 0) {
    nghttp2_session_callbacks_del(cb);
    error(s, "nghttp2 option allocation failed");
    return VC_IO_NO_MEMORY;
  }
  nghttp2_option_set_no_auto_window_update(opt, 1);
  nghttp2_session* h2 = nullptr;
  int rv = nghttp2_session_client_new2(&h2, cb, s, opt);
  nghttp2_session_callbacks_del(cb);
  nghttp2_option_del(opt);
  if (rv != 0) {
    error(s, "nghttp2 client session init failed");
    return VC_IO_NO_MEMORY;
  }
  s->h2.reset(h2);
  nghttp2_settings_entry iv[] = {{NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
                                 {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<uint32_t>(kStreamWindow)},
                                 {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 1000},
                                 {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, 8192}};
  nghttp2_submit_settings(h2, NGHTTP2_FLAG_NONE, iv, sizeof iv / sizeof iv[0]);
  nghttp2_submit_window_update(h2, NGHTTP2_FLAG_NONE, 0, kConnectionWindowExtra);
  if (!send_pending(s)) return VC_IO_INNER_FAILED;
  s->established = true;
  vc_log(1, "[gRPC] H2 established");
  return 0;
}

nghttp2_nv header(const char* name, const std::string& value) {
  return {reinterpret_cast<uint8_t*>(const_cast<char*>(name)),
          reinterpret_cast<uint8_t*>(const_cast<char*>(value.c_str())), strlen(name), value.size(),
          NGHTTP2_NV_FLAG_NONE};
}

class GrpcStream final : public LayerBase<GrpcStream> {
 public:
  GrpcStream(Session* s, int slot, bool made) : s_(s), slot_(slot), made_session_(made) { bind_optional(); }
  bool made_session() const { return made_session_; }
  ~GrpcStream() {
    Slot& slot = s_->slots[slot_];
    if (slot.submitted && !s_->dead && s_->h2) {
      nghttp2_submit_rst_stream(s_->h2.get(), NGHTTP2_FLAG_NONE, slot.stream_id, NGHTTP2_NO_ERROR);
      send_pending(s_);
    }
    slot = Slot{};
    if (--s_->references <= 0) free_session(s_);
  }

  int handshake() {
    int r = submit();
    return r;
  }

  ssize_t write(const uint8_t* bytes, size_t len) {
    Slot& slot = s_->slots[slot_];
    if (s_->dead) return VC_IO_FAILED;
    int r = submit();
    if (r == VC_IO_PENDING) return 0;
    if (r < 0 || slot.remote_closed) return VC_IO_FAILED;
    if (slot.out_pos > 0) {
      slot.out.erase(slot.out.begin(), slot.out.begin() + static_cast<std::ptrdiff_t>(slot.out_pos));
      slot.out_pos = 0;
    }
    size_t room = kOutCap - slot.out.size();
    if (room <= kMessageOverhead) {
      push();
      return 0;
    }
    size_t n = len < room - kMessageOverhead ? len : room - kMessageOverhead;
    if (n == 0) return 0;
    try {
      append_message(slot.out, bytes, n);
    } catch (const std::bad_alloc&) {
      return VC_IO_NO_MEMORY;
    }
    if (!push()) return VC_IO_FAILED;
    return static_cast<ssize_t>(n);
  }

  ssize_t read(uint8_t* buf, size_t cap) {
    Slot& slot = s_->slots[slot_];
    if (!s_->dead && !slot.submitted) {
      int r = submit();
      if (r == VC_IO_PENDING) return 0;
      if (r < 0) return VC_IO_FAILED;
    }
    if (slot.payload_held() == 0 && !s_->dead && !slot.remote_closed) {
      if (!pump(s_, 1)) return VC_IO_FAILED;
    }
    if (slot.payload_held() > 0) return take(buf, cap);
    if (s_->dead || slot.remote_closed) {
      vc_logf(1, "[gRPC] read EOF stream %d (dead=%d remote_closed=%d)", slot.stream_id, s_->dead ? 1 : 0,
              slot.remote_closed ? 1 : 0);
      return VC_IO_FAILED;
    }
    return 0;
  }

  int flush() {
    Slot& slot = s_->slots[slot_];
    if (s_->dead) return -1;
    if (slot.submitted && !push()) return -1;
    int r = s_->inner->flush != nullptr ? s_->inner->flush(s_->inner.get()) : 0;
    if (r < 0) return -1;
    return static_cast<int>(slot.out_queued()) + r;
  }

  void poll() {
    if (s_->dead) return;
    if (s_->established && !pump(s_, kPollPieces)) return;
    for (Slot& slot : s_->slots)
      if (slot.in_use && slot.submitted) nghttp2_session_resume_data(s_->h2.get(), slot.stream_id);
    if (!send_pending(s_)) return;
    if (s_->inner->poll != nullptr) s_->inner->poll(s_->inner.get());
    else if (s_->inner->flush != nullptr) s_->inner->flush(s_->inner.get());
  }

 private:
  ssize_t take(uint8_t* buf, size_t cap) {
    Slot& slot = s_->slots[slot_];
    size_t n = slot.payload_held();
    if (n > cap) n = cap;
    memcpy(buf, slot.payload.data() + slot.payload_pos, n);
    slot.payload_pos += n;
    if (slot.payload_pos == slot.payload.size()) {
      slot.payload.clear();
      slot.payload_pos = 0;
    }
    if (!s_->dead && slot.stream_id > 0 && !slot.remote_closed) {
      nghttp2_session_consume_stream(s_->h2.get(), slot.stream_id, n);
      send_pending(s_);
    }
    return static_cast<ssize_t>(n);
  }

  bool push() {
    Slot& slot = s_->slots[slot_];
    if (slot.submitted) nghttp2_session_resume_data(s_->h2.get(), slot.stream_id);
    return send_pending(s_);
  }

  // 0 submitted, VC_IO_PENDING while the inner handshake runs, else a failure.
  int submit() {
    Slot& slot = s_->slots[slot_];
    if (slot.submitted) return 0;
    if (s_->dead) return VC_IO_INNER_FAILED;
    int r = set_up(s_);
    if (r != 0) return r;
    std::string method = "POST", scheme = "https", identity = "identity", type = "application/grpc",
                trailers = "trailers";
    nghttp2_nv nva[] = {header(":method", method),        header(":scheme", scheme),
                        header(":path", s_->path),        header(":authority", s_->authority),
                        header("accept-encoding", identity), header("grpc-encoding", identity),
                        header("content-type", type),     header("te", trailers)};
    nghttp2_data_provider body{};
    body.source.ptr = &slot;
    body.read_callback = on_body;
    int32_t id = nghttp2_submit_request(s_->h2.get(), nullptr, nva, sizeof nva / sizeof nva[0], &body, nullptr);
    if (id < 0) {
      error(s_, "submit_request failed", false);
      s_->draining = true;
      return VC_IO_REFUSED;
    }
    slot.stream_id = id;
    slot.submitted = true;
    return send_pending(s_) ? 0 : VC_IO_INNER_FAILED;
  }

  Session* s_;
  int slot_;
  bool made_session_;
};

bool usable(const Session* s, const std::string& service, const std::string& authority) {
  return s != nullptr && !s->dead && s->inner != nullptr && !s->draining && s->service == service &&
         s->authority == authority && s->opened <= s->reuse_limit && s->active() < kSlots;
}

}  // namespace

bool pooled_for_testing(uint32_t* opened, uint32_t* limit) {
  if (g_pooled == nullptr) return false;
  if (opened != nullptr) *opened = g_pooled->opened;
  if (limit != nullptr) *limit = g_pooled->reuse_limit;
  return true;
}

bool pool_forget() {
  bool had = g_pooled != nullptr;
  g_pooled = nullptr;
  return had;
}

}  // namespace vc::grpc

using vc::grpc::Session;

extern "C" vc_stream_t* vc_grpc_new(vc_stream_t* inner, const vc_grpc_options_t* options) {
  vc::StreamPtr given(inner);
  if (options == nullptr) return nullptr;
  const char* service_text = options->service_name != nullptr ? options->service_name : "";
  const char* authority_text = options->authority != nullptr ? options->authority : "";
  if (!vc::header_token_safe(service_text) || !vc::header_token_safe(authority_text)) {
    vc_log(4, "[gRPC] error: authority or service name holds bytes a header cannot carry");
    return nullptr;
  }
  std::string service(service_text, strnlen(service_text, 127));
  std::string authority(authority_text, strnlen(authority_text, 255));
  if (authority.empty()) authority = "localhost";
  Session* s = vc::grpc::g_pooled;
  bool reused = vc::grpc::usable(s, service, authority);
  if (!reused) {
    if (given == nullptr) return nullptr;
    s = new (std::nothrow) Session;
    if (s == nullptr) return nullptr;
    s->service = service;
    s->authority = authority;
    s->path = service.empty() ? "/Tun" : "/" + service + "/Tun";
    uint8_t r = 0;
    RAND_bytes(&r, 1);
    s->reuse_limit = 16 + (r & 15);
  }
  int slot = -1;
  for (int i = 0; i < vc::grpc::kSlots; ++i) {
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
  auto* stream = new (std::nothrow) vc::grpc::GrpcStream(s, slot, !reused);
  if (stream == nullptr) {
    if (!reused) delete s;
    return nullptr;
  }
  s->slots[slot] = vc::grpc::Slot{};
  s->slots[slot].in_use = true;
  if (!reused) {
    s->inner = std::move(given);
    Session* previous = vc::grpc::g_pooled;
    vc::grpc::g_pooled = s;
    (void)previous;  // it lives on until its last stream closes
  } else {
    ++s->opened;
    given.reset();
  }
  ++s->references;
  vc_logf(1, "[gRPC] pooled H2 session: stream slot %d, %d active, reuse %u/%u", slot, s->active(), s->opened,
          s->reuse_limit);
  return stream->record();
}

extern "C" int vc_grpc_made_session(const vc_stream_t* stream) {
  if (!vc::grpc::GrpcStream::is(stream)) return 0;
  return static_cast<const vc::grpc::GrpcStream*>(stream->data)->made_session() ? 1 : 0;
}
