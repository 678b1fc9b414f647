#include "transport/xhttp.h"

#include <openssl/rand.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/text.h"
#include "support/uuid.h"
#include "transport/h2_client.h"

namespace vc::xhttp {
namespace {

constexpr int32_t kStreamWindow = 1048576;
constexpr int32_t kConnectionWindow = 4194304;
constexpr size_t kUploadCap = 131072;
constexpr int kPollPieces = 16;
constexpr int kMaxOpenRequests = 7;  // a session above this takes no new stream
constexpr size_t kMaxPadding = 1099;
constexpr size_t kMaxPaddedPath = 1711;
constexpr size_t kMaxText = 255;

uint32_t random_below(uint32_t bound) {
  if (bound <= 1) return 0;
  uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
  uint32_t v = 0;
  do RAND_bytes(reinterpret_cast<uint8_t*>(&v), sizeof v);
  while (v >= limit);
  return v % bound;
}

class XhttpStream;

struct Session final : h2::Client::Handler, h2::SlotSession {
  explicit Session(StreamPtr inner) : conn(std::move(inner), this, "[xHTTP]") {}
  ~Session() { conn.set_watch(nullptr); }

  h2::Client conn;
  std::unique_ptr<h2::SocketWatch> watch;  // the socket watched for every stream
  std::string host;  // normalised
  std::string path;  // normalised
  uint32_t padding_min = 0, padding_max = 0;
  std::string user_agent;
  bool logged = false;
  bool draining = false;  // GOAWAY came: no new streams
  int live = 0;
  uint32_t created = 0;
  uint32_t limit = 16;
  std::vector<XhttpStream*> streams;

  int open_requests() const;
  static void on_ready(void* arg);
  XhttpStream* by_download(int32_t id) const;
  XhttpStream* by_upload(int32_t id) const;

  int on_data(int32_t id, const uint8_t* data, size_t len) override;
  void on_stream_close(int32_t id, uint32_t code) override;
  void on_goaway() override {
    draining = true;
    vc_logf(1, "[xHTTP] GOAWAY: session draining, %d stream(s) still live", live);
  }
};

class XhttpStream final : public LayerBase<XhttpStream> {
 public:
  XhttpStream(Session* s, bool made) : s_(s), made_session_(made) {
    bind_optional();
    id_ = session_id();
    get_path_ = (s->path + "/") + id_;
    post_path_ = get_path_;
    ++s->created;
    ++s->live;
    s->streams.insert(s->streams.begin(), this);
  }
  ~XhttpStream() {
    if (submitted_ && !s_->conn.failed()) {
      if (!download_ended_) s_->conn.reset(down_id_, NGHTTP2_NO_ERROR);
      if (up_id_ > 0) s_->conn.reset(up_id_, NGHTTP2_NO_ERROR);
      s_->conn.send();
    }
    s_->streams.erase(std::find(s_->streams.begin(), s_->streams.end(), this));
    if (--s_->live <= 0) delete s_;
  }

  bool made_session() const { return made_session_; }
  Session* session() const { return s_; }
  int open_requests() const {
    if (!submitted_) return 2;
    return (down_id_ > 0 && !download_ended_ ? 1 : 0) + (up_id_ > 0 ? 1 : 0);
  }
  int32_t down_id() const { return down_id_; }
  int32_t up_id() const { return up_id_; }
  void view(StreamView* out) const {
    out->get_path = get_path_;
    out->post_path = post_path_;
    out->held = in_.held();
  }

  // Download bytes for this stream; false when the server overran the
  // window it was given (nghttp2 holds conforming peers to it).
  bool deliver(const uint8_t* data, size_t len) {
    if (in_.held() + len > static_cast<size_t>(kStreamWindow)) {
      vc_log(4, "[xHTTP] error: download overran its window");
      return false;
    }
    return in_.append(data, len);
  }
  void download_closed() { download_ended_ = true; }
  void resume_upload() {
    if (up_id_ > 0) s_->conn.resume(up_id_);
  }
  void upload_closed() {
    up_id_ = 0;
    upload_ended_ = true;
  }

  ssize_t read(uint8_t* buf, size_t cap) {
    if (submit() < 0) return VC_IO_FAILED;
    if (in_.held() == 0) {
      if (s_->conn.failed()) return VC_IO_FAILED;
      if (!download_ended_ && s_->conn.pump(1) < 0) return VC_IO_FAILED;
    }
    if (in_.held() > 0) {
      size_t n = in_.take(buf, cap);
      if (!download_ended_ && !s_->conn.failed()) {
        s_->conn.consume(down_id_, n);
        s_->conn.send();
      }
      return static_cast<ssize_t>(n);
    }
    if (download_ended_ || s_->conn.failed()) return VC_IO_FAILED;
    return 0;
  }

  ssize_t write(const uint8_t* bytes, size_t len) {
    if (submit() < 0 || upload_ended_) return VC_IO_FAILED;
    if (len == 0) return 0;
    up_.compact();
    size_t room = kUploadCap - std::min(kUploadCap, up_.bytes.size());
    if (room == 0) {
      push();
      return 0;
    }
    size_t n = std::min(len, room);
    try {
      up_.bytes.insert(up_.bytes.end(), bytes, bytes + n);
    } catch (const std::bad_alloc&) {
      vc_log(4, "[xHTTP] error: upload queue full");
      return VC_IO_NO_MEMORY;
    }
    if (!push()) return VC_IO_FAILED;
    return static_cast<ssize_t>(n);
  }

  // The client finished sending: the upload request ends (END_STREAM)
  // after its queued bytes; the download goes on.
  void shutdown_write() {
    if (upload_ended_ || up_.end) return;
    up_.end = true;
    if (submit() == 0) push();
    vc_log(1, "[xHTTP] upload ends (end of sending)");
  }

  int flush() {
    if (s_->conn.failed()) return -1;
    if (submitted_ && !push()) return -1;
    vc_stream_t* inner = s_->conn.inner();
    int r = inner != nullptr && inner->flush != nullptr ? inner->flush(inner) : 0;
    if (r < 0) return -1;
    return static_cast<int>(up_.queued()) + r;
  }

  void poll() {
    if (!submitted_ || s_->conn.failed()) return;
    if (s_->conn.pump(kPollPieces) < 0) return;
    if (!push()) return;
    vc_stream_t* inner = s_->conn.inner();
    if (inner->poll != nullptr) inner->poll(inner);
    else if (inner->flush != nullptr) inner->flush(inner);
  }

 private:
  bool push() {
    if (up_id_ > 0) s_->conn.resume(up_id_);
    return s_->conn.send();
  }

  // 0 once both requests are out; a failure code otherwise.
  int submit() {
    if (submitted_) return 0;
    if (s_->conn.failed()) return VC_IO_INNER_FAILED;
    if (!s_->conn.started()) {
      if (!s_->logged) {
        s_->logged = true;
        vc_logf(2, "[xHTTP] session %s%s (single-mux)", s_->host.c_str(), s_->path.c_str());
      }
      // The inner layer's handshake is not run here: the TLS layer's blocks,
      // while its reads and writes advance it without blocking; until it is
      // done nghttp2 keeps its frames (the send callback answers "would
      // block").
      int r = s_->conn.start(kStreamWindow, kConnectionWindow);
      if (r != 0) return r;
    }
    using h2::header;
    const std::string get = "GET", post = "POST", scheme = "https", type = "text/plain";
    const std::string get_path = padded_path(get_path_, s_->padding_min, s_->padding_max);
    const std::string post_path = padded_path(post_path_, s_->padding_min, s_->padding_max);
    nghttp2_nv down[] = {header(":method", get), header(":scheme", scheme), header(":authority", s_->host),
                         header(":path", get_path), header("user-agent", s_->user_agent)};
    nghttp2_nv up[] = {header(":method", post),         header(":scheme", scheme),
                       header(":authority", s_->host),  header(":path", post_path),
                       header("content-type", type),    header("user-agent", s_->user_agent)};
    int32_t d = s_->conn.submit(down, sizeof down / sizeof down[0], nullptr);
    if (d < 0) {
      vc_log(4, "[xHTTP] error: download request submit failed");
      s_->draining = true;
      return VC_IO_REFUSED;
    }
    down_id_ = d;
    int32_t u = s_->conn.submit(up, sizeof up / sizeof up[0], &up_);
    if (u < 0) {
      vc_log(4, "[xHTTP] error: upload request submit failed");
      s_->conn.reset(d, NGHTTP2_CANCEL);
      download_ended_ = true;
      s_->draining = true;
      return VC_IO_REFUSED;
    }
    up_id_ = u;
    submitted_ = true;
    return s_->conn.send() ? 0 : VC_IO_INNER_FAILED;
  }

  Session* s_;
  bool made_session_;
  std::string id_;
  std::string get_path_, post_path_;
  int32_t down_id_ = 0, up_id_ = 0;
  bool submitted_ = false;
  bool download_ended_ = false;
  bool upload_ended_ = false;
  h2::OutQueue up_;
  h2::InQueue in_;
};

int Session::open_requests() const {
  int n = 0;
  for (const XhttpStream* x : streams) n += x->open_requests();
  return n;
}
XhttpStream* Session::by_download(int32_t id) const {
  for (XhttpStream* x : streams)
    if (x->down_id() == id) return x;
  return nullptr;
}
XhttpStream* Session::by_upload(int32_t id) const {
  for (XhttpStream* x : streams)
    if (x->up_id() == id) return x;
  return nullptr;
}

// The socket is ready: feed one piece of what came to the streams' buffers,
// send what waits, and wake every stream's owner. One piece per readiness,
// as a read takes: the rest stays in the socket, whose readiness brings the
// owners back (owners that are driven once per loop pass, not woken, would
// otherwise find bytes held here with nothing left to wake them). A stream
// its owner closes while woken is skipped; the session outlives the pass.
void Session::on_ready(void* arg) {
  auto* s = static_cast<Session*>(arg);
  ++s->live;
  if (!s->conn.failed() && s->conn.started()) {
    s->conn.pump(1);
    for (XhttpStream* x : s->streams) x->resume_upload();
    s->conn.send();
  }
  std::vector<XhttpStream*> woken = s->streams;
  for (XhttpStream* x : woken) {
    if (std::find(s->streams.begin(), s->streams.end(), x) == s->streams.end()) continue;
    wake_owner(*x->record());
  }
  if (--s->live <= 0) delete s;
}

int Session::on_data(int32_t id, const uint8_t* data, size_t len) {
  XhttpStream* x = by_download(id);
  if (x == nullptr) {
    conn.consume(id, len);  // a response body to the POST, or a stream let go
    return 0;
  }
  if (!x->deliver(data, len)) {
    conn.reset(id, NGHTTP2_FLOW_CONTROL_ERROR);
    x->download_closed();
  }
  return 0;
}

void Session::on_stream_close(int32_t id, uint32_t code) {
  if (XhttpStream* x = by_download(id)) {
    x->download_closed();
    vc_logf(1, "[xHTTP] download stream %d closed by peer (err=%u)", id, code);
  } else if (XhttpStream* u = by_upload(id)) {
    u->upload_closed();
    vc_logf(1, "[xHTTP] upload stream %d closed by peer (err=%u)", id, code);
  }
}

bool usable(const Session* s, const vc_xhttp_opts_t* o, const Wanted& w) {
  return s != nullptr && o != nullptr && !s->conn.failed() && !s->draining && s->conn.has_inner() && o->h3 == 0 &&
         s->created <= s->limit && s->open_requests() <= kMaxOpenRequests && s->host == w.host && s->path == w.path;
}

vc_stream_t* open_on(Session* s, bool made) {
  auto* x = new (std::nothrow) XhttpStream(s, made);
  if (x == nullptr) return nullptr;
  vc_logf(1, "[xHTTP] stream on shared session: %d live, %u/%u made", s->live, s->created, s->limit);
  return x->record();
}

}  // namespace

std::string normalised_path(const char* path) {
  std::string p = path != nullptr ? path : "";
  if (p.empty() || p[0] != '/') p.insert(p.begin(), '/');
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string padded_path(const std::string& path, uint32_t min, uint32_t max) {
  if (min == 0 && max == 0) {
    min = 100;
    max = 1000;
  }
  uint64_t length = min + (max >= min ? random_below(max - min + 1) : 0);
  if (length > kMaxPadding) length = kMaxPadding;
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out = path;
  out += path.find('?') != std::string::npos ? "&" : "?";
  out += "x_padding=";
  for (uint64_t i = 0; i < length; ++i) out += kAlphabet[random_below(36)];
  if (out.size() > kMaxPaddedPath) out.resize(kMaxPaddedPath);
  return out;
}

std::string session_id() { return vindle::Uuid::random().lowercaseString(); }


// The options' texts as a session keeps them; false (logged) when they
// cannot stand in a request.
bool wanted(const vc_xhttp_opts_t* o, Wanted* out) {
  const char* host = o->host != nullptr ? o->host : "";
  const char* path = o->path != nullptr ? o->path : "";
  const char* agent = o->user_agent != nullptr ? o->user_agent : "";
  if (!header_token_safe(host) || !header_token_safe(path) || strchr(agent, '\r') != nullptr ||
      strchr(agent, '\n') != nullptr) {
    vc_log(4, "[xHTTP] error: host or path holds bytes a header cannot carry");
    return false;
  }
  if (strlen(host) > kMaxText || strlen(path) > kMaxText) {
    vc_log(4, "[xHTTP] error: host or path too long");
    return false;
  }
  out->host = host[0] != '\0' ? host : "localhost";
  out->path = normalised_path(path);
  return true;
}

bool Pool::shared_for_testing(uint32_t* created, uint32_t* limit) const {
  const auto* s = static_cast<const Session*>(session());
  if (s == nullptr) return false;
  if (created != nullptr) *created = s->created;
  if (limit != nullptr) *limit = s->limit;
  return true;
}

void Pool::set_limit_for_testing(uint32_t limit) {
  test_limit_ = limit;
  if (session() != nullptr && limit != 0) static_cast<Session*>(session())->limit = limit;
}


bool Pool::usable(const vc_xhttp_opts_t* options) const {
  Wanted w;
  if (options == nullptr || !wanted(options, &w)) return false;
  return vc::xhttp::usable(static_cast<const Session*>(session()), options, w);
}

vc_stream_t* Pool::open_shared(const vc_xhttp_opts_t* options) {
  Wanted w;
  auto* s = static_cast<Session*>(session());
  if (options == nullptr || !wanted(options, &w) || !vc::xhttp::usable(s, options, w)) return nullptr;
  return open_on(s, false);
}

bool watch_socket(vc_stream_t* stream, std::unique_ptr<h2::SocketWatch> watch) {
  if (!XhttpStream::is(stream) || watch == nullptr) return false;
  return h2::adopt_socket_watch(static_cast<XhttpStream*>(stream->data)->session(), watch);
}

bool view_for_testing(const vc_stream_t* stream, StreamView* out) {
  if (!XhttpStream::is(stream)) return false;
  static_cast<const XhttpStream*>(stream->data)->view(out);
  return true;
}

}  // namespace vc::xhttp

vc_stream_t* vc::xhttp::open(Pool* pool, vc_stream_t* inner, vc_stream_t* quic, const vc_xhttp_opts_t* options) {
  vc::StreamPtr given(inner);
  vc::StreamPtr given_quic(quic);
  if (options == nullptr) return nullptr;
  if (options->h3 != 0) {
    // HTTP/3 sessions are made on a QUIC transport by xhttp3::open.
    vc_log(4, "[xHTTP] error: missing QUIC channel for H3");
    return nullptr;
  }
  vc::xhttp::Wanted w;
  if (!vc::xhttp::wanted(options, &w)) return nullptr;
  auto* shared = pool != nullptr ? static_cast<vc::xhttp::Session*>(pool->session()) : nullptr;
  if (vc::xhttp::usable(shared, options, w)) return vc::xhttp::open_on(shared, false);
  if (given == nullptr) {
    vc_log(4, "[xHTTP] error: missing TLS transport");
    return nullptr;
  }
  auto* s = new (std::nothrow) vc::xhttp::Session(std::move(given));
  if (s == nullptr) return nullptr;
  s->host = w.host;
  s->path = w.path;
  s->padding_min = options->padding_min;
  s->padding_max = options->padding_max;
  s->user_agent = options->user_agent != nullptr && options->user_agent[0] != '\0' ? options->user_agent : "Mozilla/5.0";
  uint32_t test_limit = pool != nullptr ? pool->limit_for_testing() : 0;
  s->limit = test_limit != 0 ? test_limit : 16 + vc::xhttp::random_below(16);
  vc_stream_t* stream = vc::xhttp::open_on(s, true);
  if (stream == nullptr) {
    delete s;
    return nullptr;
  }
  if (pool != nullptr) pool->keep(s);  // a replaced session lives on until its last stream closes
  return stream;
}

extern "C" int vc_xhttp_made_session(const vc_stream_t* stream) {
  if (!vc::xhttp::XhttpStream::is(stream)) return 0;
  return static_cast<const vc::xhttp::XhttpStream*>(stream->data)->made_session() ? 1 : 0;
}
