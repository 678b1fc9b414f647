#include "protocol/ssr.h"

#include <openssl/rand.h>
#include <sodium.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/log.h"
#include "http1_codec/head.h"
#include "stream/out_queue.h"
#include "common/target_codec.h"
#include "protocol/ssr_auth.h"
#include "protocol/ssr_cipher.h"
#include "protocol/ssr_tls.h"
#include "vindlecore/vindlecore.h"
#include "protocol/protocol_registry.h"

namespace vc {
namespace {

constexpr size_t kMaxChunk = 16896;       // data taken per write, address header included on the first
constexpr size_t kStageCap = 65536;       // bytes held per receive stage
constexpr size_t kReadChunk = 8192;

// The Host of the HTTP disguise and the TLS name when the obfs parameter is empty.
constexpr const char* kDefaultCoverHost = "www.bing.com";

enum class Obfs { plain, http_get, http_post, tls_ticket };
enum class Protocol { origin, auth_aes128_md5, auth_aes128_sha1 };

class SsrLayer final : public LayerBase<SsrLayer> {
 public:
  SsrLayer(StreamPtr inner, const ssr::CipherSpec& spec, const char* password, Protocol protocol, Obfs obfs,
           const char* protocol_param, const char* obfs_param, const char* names, ssr::ClientIds* ids)
      : inner_(std::move(inner)), spec_(spec), obfs_(obfs), obfs_param_(obfs_param != nullptr ? obfs_param : ""),
        names_(names) {
    ssr::bytes_to_key(password, key_, spec_.key_len);
    target_.addr_type = VC_ADDR_DOMAIN;
    memcpy(target_.addr, "0.0.0.0", 8);
    if (protocol != Protocol::origin)
      auth_ = std::make_unique<ssr::AuthAes128>(protocol == Protocol::auth_aes128_sha1, key_, spec_.key_len,
                                                protocol_param, ids);
    if (obfs_ == Obfs::tls_ticket) {
      if (RAND_bytes(tls_client_id_, sizeof tls_client_id_) != 1) memset(tls_client_id_, 0, sizeof tls_client_id_);
      tls_ = std::make_unique<ssr::TlsTicketAuth>(key_, spec_.key_len, tls_client_id_);
    }
    bind_optional();
    // The end of sending is only the layer below's: none when it has none.
    if (inner_ == nullptr || inner_->shutdown_write == nullptr) record_.shutdown_write = nullptr;
  }
  ~SsrLayer() {
    sodium_memzero(key_, sizeof key_);
    sodium_memzero(send_iv_, sizeof send_iv_);
    sodium_memzero(tls_client_id_, sizeof tls_client_id_);
    out_.wipe();
  }

  void set_target(const vc_target_t& t) { target_ = t; }
  const ssr::AuthAes128* auth() const { return auth_.get(); }

  ssize_t write(const uint8_t* bytes, size_t len) {
    if (bytes == nullptr && len > 0) return VC_IO_FAILED;
    int room = out_.admit(inner_.get());
    if (room <= 0) return room;
    // Before the disguise's handshake is done records wait in pending; a
    // full pending takes nothing until the server has answered.
    if (tls_ != nullptr && !tls_verified_ && header_sent_ && pending_.size() > kStageCap - kPendingRoom) return 0;
    std::vector<uint8_t> plain;
    size_t take = len;
    if (!header_sent_) {
      if (!connect_logged_) {
        connect_logged_ = true;
        vc_logf(2, "[SSR] connecting %s", names_.c_str());
      }
      uint8_t head[kMaxAddressBytes];
      size_t n = target_.port != 0 ? encode_target(kSocksAddress, target_, head) : 0;
      if (n == 0) return fail("invalid destination header", VC_IO_REFUSED);
      plain.assign(head, head + n);
      header_sent_ = true;
      // The first chunk holds the header and what fits beside it; the
      // caller offers the rest again.
      if (take > kMaxChunk - n) take = kMaxChunk - n;
    } else {
      if (len == 0) return 0;
      if (take > kMaxChunk) take = kMaxChunk;
    }
    plain.insert(plain.end(), bytes, bytes + take);
    if (!send_iv_sent_ && RAND_bytes(send_iv_, spec_.iv_len) != 1) return fail("encrypt failed", VC_IO_FAILED);
    if (auth_ != nullptr) {
      std::vector<uint8_t> framed;
      if (!auth_->wrap(plain.data(), plain.size(), send_iv_, spec_.iv_len, framed))
        return fail("protocol wrap failed", VC_IO_FAILED);
      sodium_memzero(plain.data(), plain.size());
      plain.swap(framed);
    }
    if (!send_iv_sent_) {
      if (!send_.init(spec_, key_, send_iv_, true)) return fail("encrypt failed", VC_IO_FAILED);
      plain.insert(plain.begin(), send_iv_, send_iv_ + spec_.iv_len);
      send_.apply(plain.data() + spec_.iv_len, plain.size() - spec_.iv_len);
      send_iv_sent_ = true;
    } else {
      send_.apply(plain.data(), plain.size());
    }
    if (tls_ != nullptr) {
      if (!tls_verified_) {
        ssr::TlsTicketAuth::records(plain.data(), plain.size(), pending_);
        if (obfs_request_sent_) return static_cast<ssize_t>(take);
        const char* domain = target_.addr_type == VC_ADDR_DOMAIN ? reinterpret_cast<const char*>(target_.addr) : nullptr;
        plain = tls_->client_hello(ssr::tls_server_name(obfs_param_, domain, kDefaultCoverHost));
        obfs_request_sent_ = true;
      } else {
        std::vector<uint8_t> wrapped;
        ssr::TlsTicketAuth::records(plain.data(), plain.size(), wrapped);
        plain.swap(wrapped);
      }
    } else if (obfs_ != Obfs::plain && !obfs_request_sent_) {
      const char* host = obfs_param_.empty() ? kDefaultCoverHost : obfs_param_.c_str();
      char head[600];
      int n = snprintf(head, sizeof head,
                       "%s / HTTP/1.1\r\nHost: %s\r\nUser-Agent: Mozilla/5.0\r\nAccept: */*\r\nConnection: "
                       "keep-alive\r\nContent-Length: %zu\r\n\r\n",
                       obfs_ == Obfs::http_get ? "GET" : "POST", host, plain.size());
      if (n <= 0 || static_cast<size_t>(n) >= sizeof head) return fail("obfs wrap failed", VC_IO_FAILED);
      if (!out_.append(reinterpret_cast<uint8_t*>(head), static_cast<size_t>(n)))
        return fail("obfs wrap failed", VC_IO_NO_MEMORY);
      obfs_request_sent_ = true;
    }
    if (!out_.append(plain.data(), plain.size())) return fail("write failed", VC_IO_NO_MEMORY);
    int p = out_.push(inner_.get());
    if (p == VC_IO_WRITE_CLOSED) return VC_IO_WRITE_CLOSED;
    if (p < 0) return fail("write failed", VC_IO_INNER_FAILED);
    return static_cast<ssize_t>(take);
  }

  ssize_t read(uint8_t* buf, size_t cap) {
    while (out_pos_ == output_.size()) {
      out_pos_ = 0;
      output_.clear();
      // Only as much as the stages can hold: the rest stays below.
      uint8_t chunk[kReadChunk];
      size_t want = kReadChunk;
      if (http_obfs() && !reply_seen_ && kStageCap - reply_.size() < want) want = kStageCap - reply_.size();
      ssize_t n = inner_->read(inner_.get(), chunk, want);
      if (n <= 0) return n;
      const uint8_t* p = chunk;
      size_t len = static_cast<size_t>(n);
      if (http_obfs() && !reply_seen_) {
        reply_.insert(reply_.end(), p, p + len);
        size_t end = find_header_end();
        if (end == kMalformedHead) return fail("obfs unwrap failed", VC_IO_FAILED);
        if (end == 0) {
          if (reply_.size() >= kStageCap) return fail("obfs unwrap failed", VC_IO_FAILED);
          continue;
        }
        reply_seen_ = true;
        rest_.assign(reply_.begin() + static_cast<std::ptrdiff_t>(end), reply_.end());
        reply_.clear();
        reply_.shrink_to_fit();
        p = rest_.data();
        len = rest_.size();
      } else if (tls_ != nullptr) {
        std::vector<uint8_t> records;
        if (!tls_verified_) {
          std::vector<uint8_t> reply;
          auto step = tls_->take_server_hello(p, len, reply, records);
          if (step == ssr::TlsTicketAuth::Step::bad) return fail("obfs unwrap failed", VC_IO_FAILED);
          if (step == ssr::TlsTicketAuth::Step::more) continue;
          tls_verified_ = true;
          reply.insert(reply.end(), pending_.begin(), pending_.end());
          pending_.clear();
          pending_.shrink_to_fit();
          if (!out_.append(reply.data(), reply.size())) return fail("write failed", VC_IO_NO_MEMORY);
          if (out_.push(inner_.get()) < 0) return fail("write failed", VC_IO_INNER_FAILED);
        } else {
          records.assign(p, p + len);
        }
        rest_.clear();
        if (!tls_->unwrap(records.data(), records.size(), rest_)) return fail("obfs unwrap failed", VC_IO_FAILED);
        p = rest_.data();
        len = rest_.size();
      }
      if (!take_cipher(p, len)) return fail("decrypt failed", VC_IO_FAILED);
      rest_.clear();
      if (auth_ != nullptr && !plain_.empty()) {
        bool ok = auth_->unwrap(plain_.data(), plain_.size(), output_);
        sodium_memzero(plain_.data(), plain_.size());
        plain_.clear();
        if (!ok) return fail("protocol unwrap failed", VC_IO_FAILED);
      } else {
        output_.swap(plain_);
        plain_.clear();
      }
    }
    size_t n = output_.size() - out_pos_ < cap ? output_.size() - out_pos_ : cap;
    memcpy(buf, output_.data() + out_pos_, n);
    out_pos_ += n;
    return static_cast<ssize_t>(n);
  }

  int flush() { return out_.flush_into(inner_.get()); }
  void poll() { out_.poll_into(inner_.get()); }
  // The stream marks no end of its own: it follows the queued bytes to the socket.
  void shutdown_write() { out_.end_after(inner_.get()); }
  int start() { return write(nullptr, 0) < 0 ? -1 : 0; }

 private:
  // Room kept in pending for one more write's records.
  static constexpr size_t kPendingRoom = 24576;

  bool http_obfs() const { return obfs_ == Obfs::http_get || obfs_ == Obfs::http_post; }

  ssize_t fail(const char* what, ssize_t code) { return layer_error("SSR", what, code); }

  // Where the disguise's HTTP head ends (read by the shared HTTP/1 head
  // codec): 0 while it is incomplete, kMalformedHead when it can never be whole.
  static constexpr size_t kMalformedHead = SIZE_MAX;
  size_t find_header_end() const {
    std::string_view text(reinterpret_cast<const char*>(reply_.data()), reply_.size());
    http1::Head head = http1::read_head(text, kStageCap);
    if (head.status == http1::HeadStatus::kOk) return head.size;
    return head.status == http1::HeadStatus::kRefused ? kMalformedHead : 0;
  }

  // The server's IV first, then decrypted bytes for the protocol stage.
  bool take_cipher(const uint8_t* p, size_t len) {
    if (!recv_ready_) {
      size_t need = spec_.iv_len - recv_iv_len_;
      size_t n = len < need ? len : need;
      if (n > 0) memcpy(recv_iv_ + recv_iv_len_, p, n);
      recv_iv_len_ += n;
      p += n;
      len -= n;
      if (recv_iv_len_ < spec_.iv_len) return true;
      if (!recv_.init(spec_, key_, recv_iv_, false)) return false;
      recv_ready_ = true;
    }
    if (len == 0) return true;
    size_t at = plain_.size();
    plain_.insert(plain_.end(), p, p + len);
    recv_.apply(plain_.data() + at, len);
    return true;
  }

  StreamPtr inner_;
  ssr::CipherSpec spec_;
  Obfs obfs_;
  std::string obfs_param_;
  std::string names_;
  uint8_t key_[32]{};
  uint8_t send_iv_[16]{};
  uint8_t tls_client_id_[32]{};
  ssr::StreamCipher send_, recv_;
  std::unique_ptr<ssr::AuthAes128> auth_;
  std::unique_ptr<ssr::TlsTicketAuth> tls_;
  bool send_iv_sent_ = false;
  uint8_t recv_iv_[16]{};
  size_t recv_iv_len_ = 0;
  bool recv_ready_ = false;
  vc_target_t target_{};
  bool header_sent_ = false, connect_logged_ = false, obfs_request_sent_ = false, reply_seen_ = false;
  bool tls_verified_ = false;
  std::vector<uint8_t> reply_, rest_, plain_, output_, pending_;
  size_t out_pos_ = 0;
  OutQueue out_;
};

const char* or_default(const char* name, const char* fallback) {
  return name != nullptr && name[0] != '\0' ? name : fallback;
}

// The protocols and obfuscations by the names the settings use.
template <class Kind>
struct Named {
  const char* name;
  Kind kind;
};
constexpr Named<Protocol> kProtocols[] = {{"origin", Protocol::origin},
                                          {"auth_aes128_md5", Protocol::auth_aes128_md5},
                                          {"auth_aes128_sha1", Protocol::auth_aes128_sha1}};
constexpr Named<Obfs> kObfuscations[] = {{"plain", Obfs::plain},
                                         {"http_simple", Obfs::http_get},
                                         {"http_post", Obfs::http_post},
                                         {"tls1.2_ticket_auth", Obfs::tls_ticket}};

template <class Kind, size_t N>
const Kind* find_named(const Named<Kind> (&rows)[N], const char* name) {
  for (const auto& row : rows)
    if (strcmp(row.name, name) == 0) return &row.kind;
  return nullptr;
}

}  // namespace

vc_stream_t* ssr::open(vc_stream_t* inner, const char* password, const char* method, const char* protocol,
                       const char* obfs, const char* protocol_param, const char* obfs_param, ClientIds* ids) {
  if (inner == nullptr || password == nullptr) return nullptr;
  method = or_default(method, "aes-256-cfb");
  protocol = or_default(protocol, "origin");
  obfs = or_default(obfs, "plain");
  const CipherSpec* spec = find_cipher(method);
  if (spec == nullptr) {
    vc_logf(4, "[SSR] error: method '%s' is not supported", method);
    return nullptr;
  }
  const Protocol* proto = find_named(kProtocols, protocol);
  if (proto == nullptr) {
    vc_logf(4, "[SSR] error: protocol '%s' is not supported", protocol);
    return nullptr;
  }
  const Obfs* kind = find_named(kObfuscations, obfs);
  if (kind == nullptr) {
    vc_logf(4, "[SSR] error: obfs '%s' is not supported", obfs);
    return nullptr;
  }
  std::string names = std::string("method=") + method + " proto=" + protocol + " obfs=" + obfs;
  return new_layer<SsrLayer>(inner, *spec, password, *proto, *kind, protocol_param, obfs_param, names.c_str(), ids);
}

}  // namespace vc

using namespace vc;

extern "C" vc_stream_t* vc_ssr_new(vc_stream_t* inner, const char* password, const char* method, const char* protocol,
                                   const char* obfs, const char* protocol_param, const char* obfs_param) {
  return ssr::open(inner, password, method, protocol, obfs, protocol_param, obfs_param, nullptr);
}

extern "C" void vc_ssr_set_target(vc_stream_t* stream, const vc_target_t* target) {
  if (stream != nullptr && target != nullptr && SsrLayer::is(stream)) SsrLayer::from(stream)->set_target(*target);
}


// Its entry in the protocol registry.
namespace vc {
namespace {

vc_stream_t* wrap_ssr(const vc_outbound_t* o, const vc_target_t*, vc_stream_t* inner, const ProtocolParts& parts) {
  const char* obfs_param = !o->ssr_obfs_param.empty() ? o->ssr_obfs_param.c_str() : o->obfs_host.c_str();
  return ssr::open(inner, outbound_secret(o), o->method.c_str(), o->ssr_protocol.c_str(), o->obfs.c_str(),
                   o->ssr_protocol_param.c_str(), obfs_param, parts.ssr_ids);
}

}  // namespace

// Its obfs field names its own obfuscation; it has no UDP relay.
extern const ProtocolEntry kSsrEntry = {.kind = VC_OUT_SSR, .names = {"ssr"},
                                        .tag = "SSR",
                                        .wrap = &wrap_ssr,
                                        .set_target = &vc_ssr_set_target,
                                        .datagrams = Datagrams::kRefused,
                                        .owns_obfs = true};

}  // namespace vc
