#include <stdio.h>
#include <string.h>

#include <new>
#include <string>

#include <openssl/base64.h>
#include <openssl/mem.h>

#include "common/log.h"
#include "common/text.h"
#include "http1_codec/head.h"
#include "protocol/proxy_clients.h"
#include "protocol/tunnel_layer.h"
#include "vindlecore/vindlecore.h"
#include "protocol/protocol_registry.h"

namespace vc {
namespace {

constexpr size_t kResponseCap = 1536;

class HttpConnectLayer final : public TunnelLayer<HttpConnectLayer> {
 public:
  HttpConnectLayer(StreamPtr inner, const char* host, uint16_t port, const char* user, const char* password)
      : TunnelLayer(std::move(inner), host, port, user, password) {
    bind_optional();
  }
  ~HttpConnectLayer() {
    OPENSSL_cleanse(request_.data(), request_.size());  // may hold the credential
  }

 private:
  friend class TunnelLayer<HttpConnectLayer>;
  static constexpr const char* kLogTag = "HTTP";

  // The credential goes whole, however long (base64 keeps it on its line).
  void build_request() {
    const std::string at = authority(host_, port_);
    request_ = "CONNECT " + at + " HTTP/1.1\r\nHost: " + at + "\r\n";
    if (has_credentials()) {
      std::string joined = user_ + ":" + password_;
      std::string encoded(4 * ((joined.size() + 2) / 3) + 1, '\0');
      size_t out_len = EVP_EncodeBlock(reinterpret_cast<uint8_t*>(encoded.data()),
                                       reinterpret_cast<const uint8_t*>(joined.data()), joined.size());
      request_.append("Proxy-Authorization: Basic ").append(encoded.data(), out_len).append("\r\n");
      OPENSSL_cleanse(joined.data(), joined.size());
      OPENSSL_cleanse(encoded.data(), encoded.size());
    }
    request_ += "User-Agent: curl/7.54.0\r\nProxy-Connection: Keep-Alive\r\n\r\n";
    built_ = true;
  }

  // Sends the CONNECT request and reads the answer's header.
  int negotiate() {
    if (failed_) return -1;
    if (!start_logged_) {
      start_logged_ = true;
      vc_logf(2, "[HTTP] CONNECT %s:%d", host_, port_);
    }
    if (!built_) build_request();
    size_t sent_before = sent_;
    int r = send_rest(reinterpret_cast<const uint8_t*>(request_.data()), request_.size(), sent_);
    if (r < 0) return fail("request write failed");
    if (r == 0) return 0;
    // The answer to a request just sent cannot be there yet: it is read by
    // the owner's next call, when the socket reports it.
    if (sent_ != sent_before) return 0;
    http1::Head head;
    while (true) {
      std::string_view got(reinterpret_cast<const char*>(response_), response_len_);
      head = http1::read_head(got, kResponseCap - 1);
      if (head.status == http1::HeadStatus::kOk) break;
      if (response_len_ >= kResponseCap - 1) return fail("response header too long");
      if (head.status == http1::HeadStatus::kRefused) return fail("invalid response");
      ssize_t n = inner_->read(inner_.get(), response_ + response_len_, kResponseCap - 1 - response_len_);
      if (n == 0) return 0;
      if (n < 0) return fail("response read failed");
      response_len_ += static_cast<size_t>(n);
    }
    header_len_ = head.size;
    http1::StatusLine status;
    if (!http1::parse_status_line(head.start_line, status)) return fail("invalid response");
    int code = status.code;
    if (code < 200 || code > 299) {
      failed_ = true;
      vc_logf(4, "[HTTP] error: status=%d", code);
      return -1;
    }
    // Bytes that came with the answer's header are handed out first.
    tunnel_up(response_, header_len_, response_len_);
    if (!connected_logged_) {
      connected_logged_ = true;
      vc_logf(1, "[HTTP] connected (status=%d)", code);
    }
    return 1;
  }

  bool built_ = false;
  std::string request_;
  size_t sent_ = 0;
  uint8_t response_[kResponseCap];
  size_t response_len_ = 0;
  size_t header_len_ = 0;
};

// A host that would end the request line or add header lines is refused.
bool host_is_safe(const char* host) {
  size_t n = strlen(host);
  if (n == 0 || n > 255) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(host[i]);
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace
}  // namespace vc

extern "C" vc_stream_t* vc_http_connect_new(vc_stream_t* inner, const char* host, uint16_t port, const char* user,
                                            const char* password) {
  if (inner == nullptr) return nullptr;
  if (host == nullptr || !vc::host_is_safe(host)) {
    vc_log(4, "[HTTP] error: destination host holds spaces, line breaks or control bytes");
    return nullptr;
  }
  return vc::new_layer<vc::HttpConnectLayer>(inner, host, port, user, password);
}

// Its entry in the protocol registry.
namespace vc {

extern const ProtocolEntry kHttpConnectEntry = {
    .kind = VC_OUT_HTTP, .names = {"http"}, .tag = "HTTP", .wrap = &wrap_with_target_login<&vc_http_connect_new>,
    .datagrams = Datagrams::kRefused};

}  // namespace vc
