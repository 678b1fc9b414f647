#include "transport/simple_obfs.h"

#include <openssl/base64.h>
#include <openssl/rand.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "common/fnv.h"
#include "common/log.h"
#include "common/text.h"
#include "stream/out_queue.h"
#include "support/hex.h"
#include "transport/obfs_codec.h"

namespace vc {
namespace {

// http_header: the HTTP camouflage of a plain TCP transport (a request head
// naming the path before the first bytes, the answer's head skipped).
enum class Mode { http, http_post, tls, http_header };

const char* mode_name(Mode m) {
  return m == Mode::tls ? "tls" : m == Mode::http_post ? "http_post" : m == Mode::http_header ? "http_header" : "http";
}

constexpr const char* kDefaultHost = "cloudfront.net";

// The curl version of the http mode's User-Agent: one pair per cover host,
// as one client installation would send to it every time.
struct CurlVersion {
  int minor;
  int patch;
};

CurlVersion curl_version(const char* host) {
  static constexpr int kMinors[21] = {47, 50, 52, 54, 55, 58, 59, 61, 64, 65, 68,
                                      69, 71, 74, 76, 79, 81, 83, 85, 87, 88};
  uint32_t h = fnv1a32(host);
  return CurlVersion{kMinors[h % 21], static_cast<int>((h >> 8) & 1)};
}

std::string hex_head(const uint8_t* b, size_t n) { return vindle::hexEncode(b, n < 16 ? n : 16, vindle::HexCase::lower, ' '); }

class ObfsLayer final : public LayerBase<ObfsLayer> {
 public:
  ObfsLayer(StreamPtr inner, Mode mode, const char* host, const char* path = "/")
      : inner_(std::move(inner)), mode_(mode) {
    snprintf(host_, sizeof host_, "%s", host);
    snprintf(path_, sizeof path_, "%s", path);
    bind_optional();
    // The end of sending is only the layer below's: none when it has none.
    if (inner_ == nullptr || inner_->shutdown_write == nullptr) record_.shutdown_write = nullptr;
  }
  ~ObfsLayer() { out_.wipe(); }

  ssize_t write(const uint8_t* bytes, size_t len) {
    if (failed_) return VC_IO_FAILED;
    int room = out_.admit(inner_.get());
    if (room <= 0) return fail_on(room);
    if (len == 0) return 0;
    ssize_t taken;
    if (!request_sent_) {
      taken = mode_ == Mode::tls ? queue_hello(bytes, len) : queue_http_request(bytes, len);
      if (taken < 0) {
        failed_ = true;
        return taken;
      }
      request_sent_ = true;
    } else if (mode_ == Mode::tls) {
      size_t n = len < obfs::kMaxRecordPayload ? len : obfs::kMaxRecordPayload;
      std::vector<uint8_t>* v = out_.prepare(n + 5);
      if (v == nullptr) return fail_on(VC_IO_NO_MEMORY);
      obfs::append_record(*v, bytes, n);
      taken = static_cast<ssize_t>(n);
    } else {
      if (out_.queued() > 0) return 0;
      return inner_->write(inner_.get(), bytes, len);
    }
    int p = out_.push(inner_.get());
    if (p < 0) return fail_on(p);
    return taken;
  }

  ssize_t read(uint8_t* buf, size_t cap) {
    if (failed_) return VC_IO_FAILED;
    if (cap == 0) return 0;
    // Reads go straight into the caller's buffer and are unwrapped in place:
    // the payload never outgrows the wire bytes that carried it, so nothing
    // is staged and nothing is dropped.
    while (true) {
      ssize_t n = inner_->read(inner_.get(), buf, cap);
      if (n <= 0) {
        if (mode_ != Mode::tls && !http_.done() && http_.header_bytes() == 0)
          vc_logf(1, "[Obfs] http-resp EOF/err n=%zd before any server reply (server closed with no response; "
                     "wire_buffered=%zuB)", n, static_cast<size_t>(0));
        return n;
      }
      size_t got = static_cast<size_t>(n);
      if (mode_ == Mode::tls) {
        size_t payload = 0;
        if (tls_.feed(buf, got, &payload) == obfs::Step::bad) return fail("server answer is not a TLS handshake");
        if (payload > 0) return static_cast<ssize_t>(payload);
        continue;
      }
      if (http_.done()) return n;
      if (http_.header_bytes() == 0)
        vc_logf(1, "[Obfs] http-resp first_read n=%zd head[%zu]=%s", n, got < 64 ? got : 64,
                hex_head(buf, got).c_str());
      size_t used = 0;
      if (http_.feed(buf, got, &used) == obfs::Step::bad) return fail("server answer is not an HTTP header");
      if (!http_.done()) continue;
      vc_logf(1, "[Obfs] http-resp header parsed (%zuB), %zuB stream after CRLFCRLF", http_.header_bytes(),
              got - used);
      if (used < got) {
        memmove(buf, buf + used, got - used);
        return static_cast<ssize_t>(got - used);
      }
    }
  }

  int flush() { return out_.flush_into(inner_.get()); }
  void poll() { out_.poll_into(inner_.get()); }
  // The disguise marks no end: it follows the queued bytes to the socket.
  void shutdown_write() { out_.end_after(inner_.get()); }

 private:
  ssize_t fail_on(int r) {
    if (r < 0) failed_ = true;
    return r;
  }
  ssize_t fail(const char* what) {
    failed_ = true;
    return layer_error("Obfs", what, VC_IO_FAILED);
  }

  ssize_t queue_http_request(const uint8_t* bytes, size_t len) {
    char head[2048];
    int h;
    if (mode_ == Mode::http) {
      uint8_t raw[16];
      char key[32];
      if (RAND_bytes(raw, sizeof raw) != 1) return VC_IO_FAILED;
      EVP_EncodeBlock(reinterpret_cast<uint8_t*>(key), raw, sizeof raw);
      CurlVersion v = curl_version(host_);
      h = snprintf(head, sizeof head,
                   "GET / HTTP/1.1\r\nHost: %s\r\nUser-Agent: curl/7.%d.%d\r\nContent-Length: %zu\r\n"
                   "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                   "Sec-WebSocket-Version: 13\r\n\r\n",
                   host_, v.minor, v.patch, len, key);
      if (h > 0 && h < static_cast<int>(sizeof head))
        vc_logf(1, "[Obfs] http-req host=%s ua=curl/7.%d.%d hdr=%dB body=%zu payload=%zuB salt[%zu]=%s",
                host_, v.minor, v.patch, h, len, len, len < 16 ? len : 16, hex_head(bytes, len).c_str());
    } else if (mode_ == Mode::http_header) {
      h = snprintf(head, sizeof head,
                   "GET %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) "
                   "AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36\r\n"
                   "Accept-Encoding: gzip, deflate\r\nConnection: keep-alive\r\nPragma: no-cache\r\n\r\n",
                   path_, host_);
    } else {
      h = snprintf(head, sizeof head,
                   "POST / HTTP/1.1\r\nHost: %s\r\nUser-Agent: Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) "
                   "AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36\r\n"
                   "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                   "Accept-Language: en-US,en;q=0.9\r\nAccept-Encoding: gzip, deflate\r\nDNT: 1\r\n"
                   "Connection: keep-alive\r\nContent-Type: application/octet-stream\r\n"
                   "Content-Length: 1073741824\r\n\r\n",
                   host_);
    }
    if (h <= 0 || h >= static_cast<int>(sizeof head)) {
      vc_log(4, "[Obfs] http-req header write FAILED");
      return VC_IO_FAILED;
    }
    std::vector<uint8_t>* v = out_.prepare(static_cast<size_t>(h) + len);
    if (v == nullptr) return VC_IO_NO_MEMORY;
    v->insert(v->end(), head, head + h);
    v->insert(v->end(), bytes, bytes + len);
    return static_cast<ssize_t>(len);
  }

  ssize_t queue_hello(const uint8_t* bytes, size_t len) {
    uint8_t r = 0;
    uint8_t random64[64];
    uint16_t cuts = 0;
    if (RAND_bytes(&r, 1) != 1 || RAND_bytes(random64, sizeof random64) != 1) return VC_IO_FAILED;
    size_t t = r >= 164 ? r - 164u : r;
    size_t ticket = 2 * t + 64;
    if (ticket > len) ticket = len;
    size_t rest = len - ticket;
    // The ClientHello, then the rest in records: one up to 2,048 bytes, else
    // pieces of 100 to 4,195 bytes.
    std::vector<uint8_t>* v = out_.prepare(len + 512 + 5 * (rest / 100 + 1));
    if (v == nullptr) return VC_IO_NO_MEMORY;
    if (!obfs::append_client_hello(*v, host_, random64, bytes, ticket)) return VC_IO_FAILED;
    size_t at = ticket;
    while (at < len) {
      size_t piece = len - at;
      if (rest > 2048) {
        if (RAND_bytes(reinterpret_cast<uint8_t*>(&cuts), sizeof cuts) != 1) return VC_IO_FAILED;
        size_t cut = 100 + (cuts & 0x0fff);
        if (piece > cut) piece = cut;
      }
      obfs::append_record(*v, bytes + at, piece);
      at += piece;
    }
    return static_cast<ssize_t>(len);
  }

  StreamPtr inner_;
  Mode mode_;
  char host_[256];
  char path_[1024];
  bool request_sent_ = false;
  bool failed_ = false;
  OutQueue out_;
  obfs::TlsReader tls_;
  obfs::HttpHeadSkipper http_;
};

}  // namespace
}  // namespace vc

extern "C" vc_stream_t* vc_obfs_new(vc_stream_t* inner, const char* mode, const char* host) {
  if (inner == nullptr) return nullptr;
  vc::Mode m = vc::Mode::http;
  if (mode != nullptr && strstr(mode, "tls") != nullptr) m = vc::Mode::tls;
  else if (mode != nullptr && strstr(mode, "post") != nullptr) m = vc::Mode::http_post;
  const char* h = host != nullptr && host[0] != '\0' ? host : vc::kDefaultHost;
  if (strlen(h) > 255 || !vc::header_token_safe(h)) {
    vc_log(4, "[Obfs] error: the cover host holds bytes a request cannot carry");
    return nullptr;
  }
  vc_stream_t* layer = vc::new_layer<vc::ObfsLayer>(inner, m, h);
  if (layer != nullptr) vc_logf(1, "[Obfs] mode=%s host=%s", vc::mode_name(m), h);
  return layer;
}


extern "C" vc_stream_t* vc_http_camouflage_new(vc_stream_t* inner, const char* host, const char* path) {
  if (inner == nullptr) return nullptr;
  const char* p = path != nullptr && path[0] != '\0' ? path : "/";
  if (host == nullptr || strlen(host) > 255 || !vc::header_token_safe(host) || p[0] != '/' || strlen(p) > 1000 ||
      !vc::header_token_safe(p)) {
    vc_log(4, "[Obfs] error: the camouflage host or path holds bytes a request head cannot carry");
    return nullptr;
  }
  vc_stream_t* layer = vc::new_layer<vc::ObfsLayer>(inner, vc::Mode::http_header, host, p);
  if (layer != nullptr) vc_logf(1, "[Obfs] mode=http_header host=%s", host);
  return layer;
}
