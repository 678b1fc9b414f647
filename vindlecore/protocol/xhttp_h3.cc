#include "protocol/xhttp_h3.h"

#include <nghttp3/nghttp3.h>
#include <ngtcp2/ngtcp2.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "common/log.h"
#include "protocol/quic_session.h"
#include "transport/quic/quic_transport.h"

namespace vc::xhttp3 {

namespace {

constexpr size_t kUploadCap = 128 * 1024;    // written, not yet handed to QUIC
constexpr size_t kMaxUnacked = 4u << 20;      // handed to QUIC, not yet acknowledged
constexpr int kMaxOpenRequests = 7;           // a session above this takes no new stream
constexpr size_t kMaxVectors = 16;
constexpr int kMaxWrites = 512;
constexpr uint64_t kH3NoError = 0x100;

uint32_t random_limit() {
  uint8_t b = 0;
  RAND_bytes(&b, 1);
  return 16 + (b & 15);
}

class Stream;

class Session final : public quicproxy::QuicSession {
 public:
  Session(vc_stream_t* transport, std::string key, const xhttp::Wanted& w, const vc_xhttp_opts_t* o, Pool* pool)
      : QuicSession(pool != nullptr ? &pool->shared() : nullptr, transport, std::move(key), "xHTTP"),
        pool_(pool),
        host_(w.host),
        path_(w.path) {
    padding_min_ = o->padding_min;
    padding_max_ = o->padding_max;
    user_agent_ = o->user_agent != nullptr && o->user_agent[0] != '\0' ? o->user_agent : "Mozilla/5.0";
    uint32_t test_limit = pool_ != nullptr ? pool_->limit_for_testing() : 0;
    limit_ = test_limit != 0 ? test_limit : random_limit();
    if (pool_ != nullptr) pool_->add(this);
  }
  ~Session() override {
    if (pool_ != nullptr) pool_->remove(this);
    if (h3_ != nullptr) nghttp3_conn_del(h3_);
  }

  bool usable() const override;
  bool ready() const { return h3_ != nullptr && !h3_failed_; }
  bool broken() const { return failed() || h3_failed_; }
  nghttp3_conn* h3() const { return h3_; }
  const std::string& host() const { return host_; }
  const std::string& path() const { return path_; }
  const std::string& user_agent() const { return user_agent_; }
  uint32_t padding_min() const { return padding_min_; }
  uint32_t padding_max() const { return padding_max_; }
  void add(Stream* s) {
    streams_.push_back(s);
    ++created_;
  }
  void remove(Stream* s) { std::erase(streams_, s); }
  // Hands what nghttp3 has to send to QUIC; false (session failed) on its error.
  bool write_loop();
  void h3_fail(const char* why);
  void on_datagram(const uint8_t*, size_t) override {}  // xHTTP sends none
  void leave_pool() { pool_ = nullptr; }

 protected:
  void step() override;
  bool on_other_stream_data(int64_t id, const uint8_t* data, size_t length, bool fin) override;
  void on_other_stream_close(int64_t id, uint64_t app_error) override;

 private:
  bool set_up();
  int open_requests() const;

  static int on_recv_data(nghttp3_conn*, int64_t id, const uint8_t* data, size_t length, void* user, void* su);
  static int on_deferred_consume(nghttp3_conn*, int64_t id, size_t consumed, void* user, void*);
  static int on_header(nghttp3_conn*, int64_t id, int32_t, nghttp3_rcbuf* name, nghttp3_rcbuf* value, uint8_t,
                       void*, void* su);
  static int on_end_stream(nghttp3_conn*, int64_t id, void*, void* su);
  static int on_h3_stream_close(nghttp3_conn*, int64_t id, uint64_t app_error, void*, void* su);
  static int on_acked(nghttp3_conn*, int64_t id, uint64_t length, void*, void* su);

  Pool* pool_;  // the engine's, while it lives; may be null
  std::string host_, path_, user_agent_;
  uint32_t padding_min_ = 0, padding_max_ = 0;
  uint32_t created_ = 0, limit_ = 16;
  nghttp3_conn* h3_ = nullptr;
  bool h3_failed_ = false;
  bool logged_ = false;
  std::vector<Stream*> streams_;
};

class Stream final : public LayerBase<Stream> {
 public:
  explicit Stream(Session* session) : session_(session) {
    std::string id = xhttp::session_id();
    get_path_ = session_->path() + "/" + id;
    post_path_ = get_path_;
    session_->attach(&flow_);
    session_->add(this);
    bind_optional();
  }
  ~Stream() {
    if (session_->ready() && !session_->failed()) {
      nghttp3_conn* h3 = session_->h3();
      quic::QuicConnection& c = session_->conn();
      for (int64_t id : {down_id_, up_id_}) {
        if (id < 0) continue;
        nghttp3_conn_set_stream_user_data(h3, id, nullptr);
        bool open = id == down_id_ ? !download_ended_ : !upload_closed_;
        if (!open) continue;
        nghttp3_conn_shutdown_stream_write(h3, id);
        nghttp3_conn_shutdown_stream_read(h3, id);
        c.reset_stream(id, kH3NoError);
      }
      // Unread bytes give their credit back, so the connection's window stays whole.
      if (held() > 0 && down_id_ >= 0) c.consume(down_id_, held());
      session_->write_loop();
    }
    session_->remove(this);
    session_->detach(&flow_);  // may free the session
  }

  ssize_t read(uint8_t* buffer, size_t capacity) {
    if (session_->broken() || failed_) return VC_IO_FAILED;
    if (!submit()) return failed_ ? VC_IO_FAILED : 0;
    if (held() == 0 && !download_ended_ && !session_->in_dispatch()) session_->drive();
    if (session_->broken() || failed_) return VC_IO_FAILED;
    size_t n = std::min(held(), capacity);
    if (n == 0) return download_ended_ ? VC_IO_FAILED : 0;
    std::memcpy(buffer, rx_.data(), n);
    rx_.consume(n);
    if (!download_ended_) {
      session_->conn().consume(down_id_, n);
      session_->kick();
    }
    if (held() > 0) session_->transport().hurry();
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const uint8_t* bytes, size_t length) {
    if (session_->broken() || failed_) return VC_IO_FAILED;
    if (upload_eof_ || upload_closed_) return VC_IO_WRITE_CLOSED;
    if (length == 0) return 0;
    submit();
    if (failed_) return VC_IO_FAILED;
    size_t unacked = up_id_ >= 0 ? session_->conn().unacked(up_id_) : 0;
    if (queued_ >= kUploadCap || unacked > kMaxUnacked) {
      flow_.write_blocked = true;
      return 0;
    }
    size_t n = std::min(length, kUploadCap - queued_);
    try {
      chunks_.emplace_back(bytes, bytes + n);
    } catch (const std::bad_alloc&) {
      vc_log(4, "[xHTTP] error: H3 upload chunk allocation failed");
      return VC_IO_NO_MEMORY;
    }
    queued_ += n;
    push();
    return static_cast<ssize_t>(n);
  }

  void shutdown_write() {
    if (upload_eof_) return;
    upload_eof_ = true;
    push();
  }

  int flush() {
    if (session_->broken() || failed_) return -1;
    if (!session_->ready()) return 0;
    if (!session_->write_loop()) return -1;
    session_->kick();
    size_t pending = queued_ + (up_id_ >= 0 ? session_->conn().unacked(up_id_) : 0);
    return pending > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(pending);
  }

  void poll() {
    if (!session_->in_dispatch()) session_->drive();
  }

  // From the session.
  void on_ready() {
    submit();
    push();
  }
  void on_session_failed() {}
  void on_data(const uint8_t*, size_t, bool) {}  // every byte comes through HTTP/3
  void on_closed(uint64_t) {}
  void on_status(int status) {
    if (status == 200) return;
    vc_logf(4, "[xHTTP] error: the server answered the download with status %d", status);
    failed_ = true;
  }
  bool on_download_data(const uint8_t* data, size_t length) {
    try {
      rx_.append(data, length);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  void on_download_end() { download_ended_ = true; }
  void on_upload_closed() { upload_closed_ = true; }
  void on_upload_acked(uint64_t length) {
    acked_ += length;
    while (!chunks_.empty() && handed_ >= chunks_.front().size() && acked_ >= chunks_.front().size()) {
      acked_ -= chunks_.front().size();
      handed_ -= chunks_.front().size();
      chunks_.pop_front();
    }
  }
  // The POST body: every chunk part not handed out yet.
  nghttp3_ssize read_upload(nghttp3_vec* vec, size_t count, uint32_t* flags) {
    size_t n = 0, skip = handed_;
    for (auto& chunk : chunks_) {
      if (n == count) break;
      if (skip >= chunk.size()) {
        skip -= chunk.size();
        continue;
      }
      vec[n].base = chunk.data() + skip;
      vec[n].len = chunk.size() - skip;
      handed_ += vec[n].len;
      queued_ -= vec[n].len;
      skip = 0;
      ++n;
    }
    if (n == 0 && !upload_eof_) return NGHTTP3_ERR_WOULDBLOCK;
    if (upload_eof_ && handed_ == total_chunk_bytes()) *flags |= NGHTTP3_DATA_FLAG_EOF;
    return static_cast<nghttp3_ssize>(n);
  }

  quicproxy::SessionFlow* flow() { return &flow_; }
  int64_t down_id() const { return down_id_; }
  int64_t up_id() const { return up_id_; }
  int open_requests() const {
    if (!submitted_) return 2;
    return (down_id_ >= 0 && !download_ended_ ? 1 : 0) + (up_id_ >= 0 && !upload_closed_ ? 1 : 0);
  }
  void view(StreamView* out) const {
    out->get_path = get_path_;
    out->post_path = post_path_;
    out->held = held();
    out->queued = queued_;
  }

 private:
  size_t held() const { return rx_.size(); }
  size_t total_chunk_bytes() const {
    size_t t = 0;
    for (const auto& c : chunks_) t += c.size();
    return t;
  }

  // True once both requests are out.
  bool submit() {
    if (submitted_) return true;
    if (failed_ || !session_->ready()) return false;
    quic::QuicConnection& c = session_->conn();
    nghttp3_conn* h3 = session_->h3();
    int64_t down = -1, up = -1;
    if (c.open_bidi(&down) != 0) {
      vc_log(4, "[xHTTP] error: H3 open bidi (download) failed");
      failed_ = true;
      return false;
    }
    auto nv = [](const char* name, const std::string& value) {
      return nghttp3_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name)),
                        reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), strlen(name), value.size(),
                        NGHTTP3_NV_FLAG_NONE};
    };
    const std::string get = "GET", post = "POST", https = "https", type = "text/plain";
    const std::string get_path = xhttp::padded_path(get_path_, session_->padding_min(), session_->padding_max());
    const std::string post_path = xhttp::padded_path(post_path_, session_->padding_min(), session_->padding_max());
    nghttp3_nv down_headers[] = {nv(":method", get), nv(":scheme", https), nv(":authority", session_->host()),
                                 nv(":path", get_path), nv("user-agent", session_->user_agent())};
    if (nghttp3_conn_submit_request(h3, down, down_headers, sizeof down_headers / sizeof down_headers[0], nullptr,
                                    this) != 0) {
      vc_log(4, "[xHTTP] error: H3 submit request (download) failed");
      c.reset_stream(down, kH3NoError);
      failed_ = true;
      return false;
    }
    down_id_ = down;
    if (c.open_bidi(&up) != 0) {
      vc_log(4, "[xHTTP] error: H3 open bidi (upload) failed");
      failed_ = true;
      return false;
    }
    nghttp3_nv up_headers[] = {nv(":method", post),          nv(":scheme", https),
                               nv(":authority", session_->host()), nv(":path", post_path),
                               nv("content-type", type),     nv("user-agent", session_->user_agent())};
    static const nghttp3_data_reader reader{[](nghttp3_conn*, int64_t, nghttp3_vec* vec, size_t count,
                                               uint32_t* flags, void*, void* su) -> nghttp3_ssize {
      if (su == nullptr) {
        *flags |= NGHTTP3_DATA_FLAG_EOF;
        return 0;
      }
      return static_cast<Stream*>(su)->read_upload(vec, count, flags);
    }};
    if (nghttp3_conn_submit_request(h3, up, up_headers, sizeof up_headers / sizeof up_headers[0], &reader, this) !=
        0) {
      vc_log(4, "[xHTTP] error: H3 submit request (upload) failed");
      c.reset_stream(up, kH3NoError);
      failed_ = true;
      return false;
    }
    up_id_ = up;
    submitted_ = true;
    session_->write_loop();
    session_->kick();
    return true;
  }

  void push() {
    if (!submitted_ || up_id_ < 0 || upload_closed_) return;
    nghttp3_conn_resume_stream(session_->h3(), up_id_);
    if (!session_->in_dispatch()) {
      session_->write_loop();
      session_->kick();
    }
  }

  Session* session_;
  quicproxy::FlowAdapter<Stream> flow_{this};
  std::string get_path_, post_path_;
  int64_t down_id_ = -1, up_id_ = -1;
  bool submitted_ = false;
  bool failed_ = false;
  bool download_ended_ = false;
  bool upload_closed_ = false;
  bool upload_eof_ = false;
  quicproxy::RxBuffer rx_;
  std::deque<std::vector<uint8_t>> chunks_;
  size_t queued_ = 0;  // bytes of chunks_ not handed out
  size_t handed_ = 0;  // bytes of chunks_ handed out, from the front
  uint64_t acked_ = 0;
};

// ---- Session ----

int Session::open_requests() const {
  int n = 0;
  for (const Stream* s : streams_) n += s->open_requests();
  return n;
}

bool Session::usable() const {
  if (!QuicSession::usable() || h3_failed_) return false;
  auto* self = const_cast<Session*>(this);
  if (self->transport().connected() && self->conn().closing_or_draining()) {
    vc_log(4, "[xHTTP] error: [XHTTP] shared H3 QUIC draining/closing — session failed, rebuilding");
    self->h3_fail("QUIC connection closing");
    return false;
  }
  return created_ <= limit_ && open_requests() <= kMaxOpenRequests;
}

void Session::h3_fail(const char* why) {
  if (h3_failed_) return;
  h3_failed_ = true;
  fail(why);
}

void Session::step() {
  if (h3_ != nullptr || h3_failed_) return;
  int state = transport().handshake_state();
  if (state < 0) {
    vc_log(4, "[xHTTP] error: QUIC handshake failed");
    h3_fail("QUIC handshake failed");
  } else if (state > 0 && set_up()) {
    for_each_flow([](quicproxy::SessionFlow* f) { f->on_ready(); });
    write_loop();
    wake_all();
  }
}

bool Session::set_up() {
  if (!logged_) {
    logged_ = true;
    vc_logf(2, "[xHTTP] H3 session %s%s (single-mux, async handshake)", host_.c_str(), path_.c_str());
  }
  nghttp3_callbacks cb{};
  cb.recv_data = &Session::on_recv_data;
  cb.deferred_consume = &Session::on_deferred_consume;
  cb.recv_header = &Session::on_header;
  cb.end_stream = &Session::on_end_stream;
  cb.stream_close = &Session::on_h3_stream_close;
  cb.acked_stream_data = &Session::on_acked;
  nghttp3_settings settings;
  nghttp3_settings_default(&settings);
  settings.qpack_max_dtable_capacity = 4096;
  settings.qpack_blocked_streams = 100;
  int rv = nghttp3_conn_client_new(&h3_, &cb, &settings, nghttp3_mem_default(), this);
  if (rv != 0) {
    vc_logf(4, "[xHTTP] nghttp3_conn_client_new: %s", nghttp3_strerror(rv));
    h3_ = nullptr;
    h3_fail("HTTP/3 set-up failed");
    return false;
  }
  int64_t ctrl = -1, qenc = -1, qdec = -1;
  const char* why = nullptr;
  if (conn().open_uni(&ctrl) != 0 || conn().open_uni(&qenc) != 0 || conn().open_uni(&qdec) != 0)
    why = "ngtcp2_conn_open_uni_stream failed";
  else if (nghttp3_conn_bind_control_stream(h3_, ctrl) != 0)
    why = "nghttp3_conn_bind_control_stream failed";
  else if (nghttp3_conn_bind_qpack_streams(h3_, qenc, qdec) != 0)
    why = "nghttp3_conn_bind_qpack_streams failed";
  if (why != nullptr) {
    vc_logf(4, "[xHTTP] error: %s", why);
    h3_fail("HTTP/3 set-up failed");
    return false;
  }
  vc_logf(2, "[xHTTP] H3 ready ctrl=%lld qenc=%lld qdec=%lld", static_cast<long long>(ctrl),
          static_cast<long long>(qenc), static_cast<long long>(qdec));
  return true;
}

bool Session::write_loop() {
  if (h3_ == nullptr || h3_failed_) return !h3_failed_;
  for (int i = 0; i < kMaxWrites; ++i) {
    nghttp3_vec vec[kMaxVectors];
    int64_t id = -1;
    int fin = 0;
    nghttp3_ssize n = nghttp3_conn_writev_stream(h3_, &id, &fin, vec, kMaxVectors);
    if (n < 0) {
      vc_logf(4, "[xHTTP] error: nghttp3_conn_writev_stream failed (%s)", nghttp3_strerror(static_cast<int>(n)));
      h3_fail("HTTP/3 write failed");
      return false;
    }
    if (id < 0) break;
    size_t total = 0;
    for (nghttp3_ssize k = 0; k < n; ++k) {
      if (vec[k].len > 0) conn().send(id, vec[k].base, vec[k].len, false);
      total += vec[k].len;
    }
    if (fin) conn().send(id, nullptr, 0, true);
    // The QUIC connection keeps its own copy until the peer acknowledges
    // it, so nghttp3 may let go of these bytes now.
    if (nghttp3_conn_add_write_offset(h3_, id, total) != 0 || nghttp3_conn_add_ack_offset(h3_, id, total) != 0) {
      h3_fail("HTTP/3 write failed");
      return false;
    }
    if (total == 0 && !fin) break;
  }
  return true;
}

bool Session::on_other_stream_data(int64_t id, const uint8_t* data, size_t length, bool fin) {
  if (h3_ == nullptr) {
    conn().consume(id, length);
    return true;
  }
  nghttp3_ssize used = nghttp3_conn_read_stream(h3_, id, data, length, fin ? 1 : 0);
  if (used < 0) {
    vc_logf(4, "[xHTTP] nghttp3_conn_read_stream(sid=%lld): %s", static_cast<long long>(id),
            nghttp3_strerror(static_cast<int>(used)));
    h3_fail("HTTP/3 read failed");
    return false;
  }
  conn().consume(id, static_cast<size_t>(used));
  write_loop();
  return true;
}

void Session::on_other_stream_close(int64_t id, uint64_t app_error) {
  if (h3_ != nullptr) nghttp3_conn_close_stream(h3_, id, app_error);
}

int Session::on_recv_data(nghttp3_conn*, int64_t id, const uint8_t* data, size_t length, void* user, void* su) {
  auto* self = static_cast<Session*>(user);
  auto* s = static_cast<Stream*>(su);
  if (s == nullptr || s->down_id() != id) {
    self->conn().consume(id, length);  // the POST's answer, or a stream let go
    return 0;
  }
  if (!s->on_download_data(data, length)) return NGHTTP3_ERR_CALLBACK_FAILURE;
  self->wake(s->flow());
  return 0;
}

int Session::on_deferred_consume(nghttp3_conn*, int64_t id, size_t consumed, void* user, void*) {
  static_cast<Session*>(user)->conn().consume(id, consumed);
  return 0;
}

int Session::on_header(nghttp3_conn*, int64_t id, int32_t, nghttp3_rcbuf* name, nghttp3_rcbuf* value, uint8_t,
                       void* user, void* su) {
  auto* s = static_cast<Stream*>(su);
  if (s == nullptr || s->down_id() != id) return 0;
  nghttp3_vec n = nghttp3_rcbuf_get_buf(name);
  if (n.len != 7 || memcmp(n.base, ":status", 7) != 0) return 0;
  nghttp3_vec v = nghttp3_rcbuf_get_buf(value);
  std::string text(reinterpret_cast<char*>(v.base), std::min<size_t>(v.len, 3));
  s->on_status(atoi(text.c_str()));
  static_cast<Session*>(user)->wake(s->flow());
  return 0;
}

int Session::on_end_stream(nghttp3_conn*, int64_t id, void* user, void* su) {
  auto* s = static_cast<Stream*>(su);
  if (s != nullptr && s->down_id() == id) {
    s->on_download_end();
    static_cast<Session*>(user)->wake(s->flow());
  }
  return 0;
}

int Session::on_h3_stream_close(nghttp3_conn*, int64_t id, uint64_t app_error, void* user, void* su) {
  auto* s = static_cast<Stream*>(su);
  if (s == nullptr) return 0;
  static_cast<Session*>(user)->wake(s->flow());
  if (s->down_id() == id) {
    s->on_download_end();
    vc_logf(1, "[xHTTP] download stream %lld closed by peer (err=%llu)", static_cast<long long>(id),
            static_cast<unsigned long long>(app_error));
  } else if (s->up_id() == id) {
    s->on_upload_closed();
    vc_logf(1, "[xHTTP] upload stream %lld closed by peer (err=%llu)", static_cast<long long>(id),
            static_cast<unsigned long long>(app_error));
  }
  return 0;
}

int Session::on_acked(nghttp3_conn*, int64_t id, uint64_t length, void*, void* su) {
  auto* s = static_cast<Stream*>(su);
  if (s != nullptr && s->up_id() == id) s->on_upload_acked(length);
  return 0;
}

std::string session_key(const char* server, uint16_t port, const xhttp::Wanted& w) {
  return quicproxy::session_key("xhttp-h3", server, port, w.host + "\n" + w.path);
}

vc_stream_t* open_on(Session* s) {
  auto* stream = new (std::nothrow) Stream(s);
  if (stream == nullptr) return nullptr;
  return stream->record();
}

}  // namespace

Pool::~Pool() {
  for (quicproxy::QuicSession* s : sessions_) static_cast<Session*>(s)->leave_pool();
}

void Pool::remove(const quicproxy::QuicSession* s) { std::erase(sessions_, s); }

size_t Pool::forget_shared() {
  size_t n = 0;
  for (quicproxy::QuicSession* s : sessions_) {
    if (!s->usable()) continue;
    s->give_up("network changed");
    ++n;
  }
  return n;
}

bool view_for_testing(const vc_stream_t* stream, StreamView* out) {
  if (!Stream::is(stream)) return false;
  static_cast<const Stream*>(stream->data)->view(out);
  return true;
}

}  // namespace vc::xhttp3

vc_stream_t* vc::xhttp3::open_shared(Pool* pool, const char* server, uint16_t port, const vc_xhttp_opts_t* options) {
  vc::xhttp::Wanted w;
  if (server == nullptr || options == nullptr || !vc::xhttp::wanted(options, &w)) return nullptr;
  vc::quicproxy::Pool& shared = pool != nullptr ? pool->shared() : vc::quicproxy::thread_pool();
  auto* s = static_cast<vc::xhttp3::Session*>(shared.find(vc::xhttp3::session_key(server, port, w)));
  if (s == nullptr) return nullptr;
  return vc::xhttp3::open_on(s);
}

extern "C" vc_stream_t* vc_xhttp_h3_open(const char* server, uint16_t port, const vc_xhttp_opts_t* options) {
  return vc::xhttp3::open_shared(nullptr, server, port, options);
}

vc_stream_t* vc::xhttp3::open(Pool* pool, vc_stream_t* quic_transport, const char* server, uint16_t port,
                              const vc_xhttp_opts_t* options) {
  vc::StreamPtr owned(quic_transport);
  if (!vc::quic::QuicTransport::is(quic_transport) || server == nullptr || options == nullptr) {
    if (options != nullptr && quic_transport == nullptr) vc_log(4, "[xHTTP] error: missing QUIC channel for H3");
    return nullptr;
  }
  vc::xhttp::Wanted w;
  if (!vc::xhttp::wanted(options, &w)) return nullptr;
  auto* session =
      new (std::nothrow) vc::xhttp3::Session(owned.release(), vc::xhttp3::session_key(server, port, w), w, options, pool);
  if (session == nullptr) return nullptr;
  vc_stream_t* stream = vc::xhttp3::open_on(session);
  if (stream == nullptr) {
    delete session;
    return nullptr;
  }
  session->drive();  // sends the Initial
  return stream;
}
