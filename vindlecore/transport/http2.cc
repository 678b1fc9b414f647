#include "transport/http2.h"

#include <nghttp2/nghttp2.h>
#include <openssl/rand.h>
#include <string.h>

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.h"
#include "common/text.h"
#include "transport/h2_client.h"
#include "transport/transport_registry.h"

namespace vc {
namespace {

constexpr size_t kOutCap = 131072;
constexpr int32_t kStreamWindow = 262144;
constexpr int32_t kConnectionWindow = 1048576;
constexpr int kPollPieces = 16;

std::vector<std::string> split_hosts(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (!item.empty()) out.emplace_back(item);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
  }
  return out;
}

class Http2Stream final : public LayerBase<Http2Stream> {
 public:
  Http2Stream(StreamPtr inner, std::string authority, std::string path, std::string method)
      : events_(this),
        conn_(std::move(inner), &events_, "[H2]"),
        authority_(std::move(authority)),
        path_(std::move(path)),
        method_(std::move(method)) {
    bind_optional();
  }
  ~Http2Stream() {
    if (submitted_ && !conn_.failed() && !remote_closed_) {
      conn_.reset(stream_id_, NGHTTP2_NO_ERROR);
      conn_.send();
    }
  }

  int handshake() { return submit(); }

  ssize_t write(const uint8_t* bytes, size_t len) {
    if (conn_.failed()) return VC_IO_FAILED;
    int r = submit();
    if (r == VC_IO_PENDING) return 0;
    if (r < 0 || remote_closed_ || out_.end) return VC_IO_FAILED;
    out_.compact();
    size_t room = kOutCap - out_.bytes.size();
    size_t n = len < room ? len : room;
    if (n == 0) {
      push();
      return 0;
    }
    try {
      out_.bytes.insert(out_.bytes.end(), bytes, bytes + n);
    } catch (const std::bad_alloc&) {
      return VC_IO_NO_MEMORY;
    }
    if (!push()) return VC_IO_FAILED;
    return static_cast<ssize_t>(n);
  }

  ssize_t read(uint8_t* buf, size_t cap) {
    if (!conn_.failed() && !submitted_) {
      int r = submit();
      if (r == VC_IO_PENDING) return 0;
      if (r < 0) return VC_IO_FAILED;
    }
    // A bounded number of pieces: frames split small arrive whole.
    for (int i = 0; i < kPollPieces && payload_.held() == 0 && !conn_.failed() && !remote_closed_; ++i) {
      int r = conn_.pump(1);
      if (r < 0) return VC_IO_FAILED;
      if (r == 0) break;
    }
    if (refused_) return VC_IO_FAILED;
    if (payload_.held() > 0) {
      size_t n = payload_.take(buf, cap);
      if (!conn_.failed() && !remote_closed_) {
        conn_.consume(stream_id_, n);
        conn_.send();
      }
      return static_cast<ssize_t>(n);
    }
    if (conn_.failed() || remote_closed_) return VC_IO_FAILED;
    return 0;
  }

  // The client sends no more: the request body ends (END_STREAM) after
  // what is queued; the answer goes on.
  void shutdown_write() {
    if (out_.end || conn_.failed()) return;
    out_.end = true;
    if (submit() == 0) push();
  }

  int flush() {
    if (conn_.failed()) return -1;
    if (submitted_ && !push()) return -1;
    vc_stream_t* inner = conn_.inner();
    int r = inner->flush != nullptr ? inner->flush(inner) : 0;
    if (r < 0) return -1;
    return static_cast<int>(out_.queued()) + r;
  }

  void poll() {
    if (conn_.failed() || !conn_.started()) return;
    if (conn_.pump(kPollPieces) < 0) return;
    if (submitted_) conn_.resume(stream_id_);
    if (!conn_.send()) return;
    vc_stream_t* inner = conn_.inner();
    if (inner->poll != nullptr) inner->poll(inner);
    else if (inner->flush != nullptr) inner->flush(inner);
  }

 private:
  // What the session hears, handed to the stream.
  struct Events final : h2::Client::Handler {
    explicit Events(Http2Stream* s) : stream(s) {}
    int on_data(int32_t id, const uint8_t* data, size_t len) override { return stream->on_data(id, data, len); }
    void on_stream_close(int32_t id, uint32_t code) override { stream->on_stream_close(id, code); }
    void on_response_status(int32_t id, int status) override { stream->on_response_status(id, status); }
    Http2Stream* stream;
  };

  int on_data(int32_t id, const uint8_t* data, size_t len) {
    if (id != stream_id_ || refused_) {
      conn_.consume(id, len);
      return 0;
    }
    return payload_.append(data, len) ? 0 : NGHTTP2_ERR_CALLBACK_FAILURE;
  }
  void on_stream_close(int32_t id, uint32_t code) {
    if (id != stream_id_) return;
    remote_closed_ = true;
    vc_logf(1, "[H2] stream %d closed by the server (err=%u)", id, code);
  }
  void on_response_status(int32_t id, int status) {
    if (id != stream_id_ || (status >= 200 && status < 300)) return;
    // A proxy path the server does not serve: an error page, not the
    // protocol's bytes.
    vc_logf(4, "[H2] error: the server answered %d to %s %s", status, method_.c_str(), path_.c_str());
    refused_ = true;
    conn_.reset(id, NGHTTP2_CANCEL);
  }

  bool push() {
    if (submitted_) conn_.resume(stream_id_);
    return conn_.send();
  }

  // 0 submitted, VC_IO_PENDING while the layer below is not ready, else a
  // failure. The layer below's own handshake runs inside its reads and
  // writes; until then nghttp2 keeps its frames.
  int submit() {
    if (submitted_) return 0;
    if (conn_.failed()) return VC_IO_INNER_FAILED;
    if (!conn_.started()) {
      int r = conn_.start(kStreamWindow, kConnectionWindow);
      if (r != 0) return r;
      vc_logf(2, "[H2] session → %s%s", authority_.c_str(), path_.c_str());
    }
    std::string scheme = "https";
    using h2::header;
    nghttp2_nv nva[] = {header(":method", method_), header(":scheme", scheme), header(":path", path_),
                        header(":authority", authority_)};
    int32_t id = conn_.submit(nva, sizeof nva / sizeof nva[0], &out_);
    if (id < 0) {
      conn_.fail("submit_request failed");
      return VC_IO_REFUSED;
    }
    stream_id_ = id;
    submitted_ = true;
    return conn_.send() ? 0 : VC_IO_INNER_FAILED;
  }

  Events events_;
  h2::Client conn_;
  std::string authority_;
  std::string path_;
  std::string method_;
  h2::OutQueue out_;
  h2::InQueue payload_;
  int32_t stream_id_ = -1;
  bool submitted_ = false;
  bool remote_closed_ = false;
  bool refused_ = false;
};

vc_stream_t* open_http2(const vc_outbound_t* o, vc_stream_t* inner, int*, const TransportParts&) {
  std::string hosts = !o->host.empty() ? o->host : std::string(transport_host(o));
  vc_http2_options_t options{hosts.c_str(), o->path.c_str(), nullptr};
  vc_stream_t* s = vc_http2_new(inner, &options);
  if (s == nullptr) inner->close(inner);
  return s;
}

}  // namespace

extern const TransportEntry kHttp2Entry = {.id = VC_TRANSPORT_H2, .name = "H2", .alpn = "h2", .open = &open_http2};

}  // namespace vc

extern "C" vc_stream_t* vc_http2_new(vc_stream_t* inner, const vc_http2_options_t* options) {
  if (inner == nullptr || options == nullptr) return nullptr;
  const char* path_text = options->path != nullptr ? options->path : "";
  const char* method_text = options->method != nullptr && options->method[0] != '\0' ? options->method : "PUT";
  std::vector<std::string> hosts = vc::split_hosts(options->hosts != nullptr ? options->hosts : "");
  bool safe = vc::header_token_safe(path_text) && vc::header_token_safe(method_text);
  for (const auto& h : hosts) safe = safe && vc::header_token_safe(h.c_str());
  if (!safe) {
    vc_log(4, "[H2] error: a host, the path or the method holds bytes a header cannot carry");
    return nullptr;
  }
  std::string authority = "localhost";
  if (!hosts.empty()) {
    uint32_t pick = 0;
    RAND_bytes(reinterpret_cast<uint8_t*>(&pick), sizeof pick);
    authority = hosts[pick % hosts.size()];
  }
  std::string path = path_text;
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  return vc::new_layer<vc::Http2Stream>(inner, std::move(authority), std::move(path), std::string(method_text));
}
