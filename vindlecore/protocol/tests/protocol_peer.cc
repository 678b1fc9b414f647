// A loopback server for end-to-end runs of the Snell, Brook, gost relay,
// Mieru and AnyTLS clients, built on the same codecs the layers use. It opens
// what a client sends, connects to the destination it names (TCP, or UDP for
// a datagram request) and relays both ways until both sides have ended.
// AnyTLS runs over TLS with a certificate made at start (name "peer.test").
//
//   vindle-protocol-peer snell|brook|gost|mieru|anytls SECRET
// SECRET is "user:password" for Mieru, and for gost when it asks for them. Listens on 127.0.0.1 at a free port
// and prints it on the first line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bytestring.h>
#include <openssl/ec_key.h>
#include <openssl/evp.h>
#include <openssl/obj.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <time.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/target_codec.h"
#include "protocol/anytls_frame.h"
#include "protocol/brook_codec.h"
#include "protocol/mieru_codec.h"
#include "protocol/snell_codec.h"
#include "testing/net_helpers.h"

namespace {

using Bytes = std::vector<uint8_t>;
const uint8_t* u8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

using vc::testing::send_all;

// Where the client asked to go.
struct Request {
  bool datagram = false;
  std::string host;
  uint16_t port = 0;
  Bytes early;  // TCP bytes that came with the request
};

// One protocol's server end: opens the client's bytes and seals the answers.
class Codec {
 public:
  virtual ~Codec() = default;
  // Takes raw client bytes; appends opened messages (the request first).
  // False on a broken stream.
  virtual bool open(const uint8_t* p, size_t n, std::vector<Bytes>& messages) = 0;
  // The request from the first message; false when it is not one.
  virtual bool request(const Bytes& first, Request& r) = 0;
  // What the server sends once the destination is reached.
  virtual void accept(Bytes& out) = 0;
  // What it sends before hanging up on a request it refuses.
  virtual void refuse(Bytes&) {}
  // A TCP chunk or one UDP datagram (from ip:port) for the client.
  virtual void seal(const uint8_t* p, size_t n, const sockaddr_in& from, bool datagram, Bytes& out) = 0;
  // The client's UDP message as a datagram (its bytes at out).
  virtual bool datagram(const Bytes& message, Bytes& out) = 0;
  // The end of the server's direction, where the protocol marks it.
  virtual void end(Bytes&) {}
  // True once the client marked the end of its direction in the protocol.
  virtual bool client_ended() const { return false; }
};

bool read_address(const uint8_t* p, size_t n, Request& r, size_t* used) {
  vc::WireAddress a;
  ssize_t k = vc::decode_address(vc::kSocksAddress, p, n, a);
  if (k <= 0) return false;
  char text[256] = {};
  if (a.kind == vc::AddressKind::domain) memcpy(text, a.bytes, a.length);
  else inet_ntop(a.kind == vc::AddressKind::ipv4 ? AF_INET : AF_INET6, a.bytes, text, sizeof text);
  r.host = text;
  r.port = a.port;
  *used = static_cast<size_t>(k);
  return true;
}

template <class Reader>
bool drain(Reader& in, const uint8_t* p, size_t n, std::vector<Bytes>& messages) {
  while (true) {
    size_t k = std::min(n, in.room());
    in.feed(p, k);
    p += k;
    n -= k;
    Bytes m;
    typename Reader::Result r = in.next(m);
    while (r == Reader::Result::payload) {
      messages.push_back(std::move(m));
      m.clear();
      r = in.next(m);
    }
    if (r == Reader::Result::error) return false;
    if (r != Reader::Result::need_more) return true;  // the end frame
    if (n == 0) return true;
  }
}

class SnellCodec final : public Codec {
 public:
  explicit SnellCodec(const std::string& psk) : in_(u8(psk), psk.size()), out_(u8(psk), psk.size()) {}
  bool open(const uint8_t* p, size_t n, std::vector<Bytes>& messages) override { return drain(in_, p, n, messages); }
  bool request(const Bytes& m, Request& r) override {
    if (m.size() < 3 || m[0] != 1) return false;
    if (m[1] == 6) return r.datagram = true;
    if (m[1] != 1 || m.size() < 4 || m.size() < 4u + m[3] + 2) return false;
    r.host.assign(reinterpret_cast<const char*>(m.data() + 4), m[3]);
    r.port = static_cast<uint16_t>(m[4 + m[3]] << 8 | m[5 + m[3]]);
    r.early.assign(m.begin() + 6 + m[3], m.end());
    return true;
  }
  void accept(Bytes& out) override {
    const uint8_t ok = 0;
    out_.frames(&ok, 1, out);
  }
  void seal(const uint8_t* p, size_t n, const sockaddr_in& from, bool datagram, Bytes& out) override {
    if (!datagram) {
      out_.frames(p, n, out);
      return;
    }
    Bytes packet = {4};
    const auto* ip = reinterpret_cast<const uint8_t*>(&from.sin_addr);
    packet.insert(packet.end(), ip, ip + 4);
    packet.push_back(static_cast<uint8_t>(ntohs(from.sin_port) >> 8));
    packet.push_back(static_cast<uint8_t>(ntohs(from.sin_port)));
    packet.insert(packet.end(), p, p + n);
    out_.frame(packet.data(), packet.size(), out);
  }
  bool datagram(const Bytes& m, Bytes& out) override {
    // 1, then 4, 0, IPv4 or 6, 0, IPv6, then the port and the data.
    size_t head = m.size() >= 3 && m[0] == 1 && m[2] == 0 ? (m[1] == 4 ? 9 : m[1] == 6 ? 21 : 0) : 0;
    if (head == 0 || m.size() < head) return false;
    out.assign(m.begin() + static_cast<long>(head), m.end());
    return true;
  }
  void end(Bytes& out) override { out_.frames(nullptr, 0, out); }

 private:
  vc::snell::Reader in_;
  vc::snell::Writer out_;
};

class BrookCodec final : public Codec {
 public:
  explicit BrookCodec(const std::string& pw) : in_(u8(pw), pw.size()), out_(u8(pw), pw.size()) {}
  bool open(const uint8_t* p, size_t n, std::vector<Bytes>& messages) override { return drain(in_, p, n, messages); }
  bool request(const Bytes& m, Request& r) override {
    if (m.size() < 5) return false;
    uint32_t time = static_cast<uint32_t>(m[0]) << 24 | m[1] << 16 | m[2] << 8 | m[3];
    r.datagram = time % 2 == 1;
    size_t used = 0;
    return read_address(m.data() + 4, m.size() - 4, r, &used);
  }
  void accept(Bytes& out) override { out_.begin(out); }
  void seal(const uint8_t* p, size_t n, const sockaddr_in&, bool, Bytes& out) override {
    const char* why = "";
    out_.fragments(p, n, out, &why);
  }
  bool datagram(const Bytes& m, Bytes& out) override {
    out = m;
    return true;
  }

 private:
  vc::brook::Reader in_;
  vc::brook::Writer out_;
};

// With "user:password" as the secret, a request must carry them.
class GostCodec final : public Codec {
 public:
  explicit GostCodec(const std::string& secret) : credentials_(secret.find(':') != std::string::npos ? secret : "") {}
  bool open(const uint8_t* p, size_t n, std::vector<Bytes>& messages) override {
    rx_.insert(rx_.end(), p, p + n);
    while (true) {
      if (!requested_) {
        if (rx_.size() < 4) return true;
        size_t need = 4 + (size_t{rx_[2]} << 8 | rx_[3]);
        if (rx_[0] != 1) return false;
        if (rx_.size() < need) return true;
        messages.emplace_back(rx_.begin(), rx_.begin() + static_cast<long>(need));
        rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(need));
        requested_ = true;
        udp_ = (messages.back()[1] & 0x80) != 0;
      } else if (!udp_) {
        if (!rx_.empty()) messages.push_back(std::move(rx_));
        rx_.clear();
        return true;
      } else {
        if (rx_.size() < 2) return true;
        size_t need = 2 + (size_t{rx_[0]} << 8 | rx_[1]);
        if (rx_.size() < need) return true;
        messages.emplace_back(rx_.begin() + 2, rx_.begin() + static_cast<long>(need));
        rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(need));
      }
    }
  }
  bool request(const Bytes& m, Request& r) override {
    r.datagram = udp_;
    // Features: type, length (2), value; 1 is the user and password, 2 the address.
    std::string given;
    for (size_t at = 4; at + 3 <= m.size();) {
      size_t len = size_t{m[at + 1]} << 8 | m[at + 2];
      if (at + 3 + len > m.size()) return false;
      const uint8_t* v = m.data() + at + 3;
      if (m[at] == 1 && len >= 2 && v[0] + 2u <= len && v[0] + 2u + v[1 + v[0]] <= len)
        given = std::string(reinterpret_cast<const char*>(v + 1), v[0]) + ":" +
                std::string(reinterpret_cast<const char*>(v + 2 + v[0]), v[1 + v[0]]);
      size_t used = 0;
      if (m[at] == 2) return given == credentials_ && read_address(v, len, r, &used);
      at += 3 + len;
    }
    return false;
  }
  void accept(Bytes& out) override { out.insert(out.end(), {1, 0, 0, 0}); }
  void refuse(Bytes& out) override { out.insert(out.end(), {1, 1, 0, 0}); }
  void seal(const uint8_t* p, size_t n, const sockaddr_in&, bool datagram, Bytes& out) override {
    if (datagram) out.insert(out.end(), {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    out.insert(out.end(), p, p + n);
  }
  bool datagram(const Bytes& m, Bytes& out) override {
    out = m;
    return true;
  }

 private:
  std::string credentials_;
  Bytes rx_;
  bool requested_ = false;
  bool udp_ = false;
};

// Keys on the first segment with the key of this window or the one before
// (a client near the edge of a 120 s window may still use the old one).
class MieruCodec final : public Codec {
 public:
  explicit MieruCodec(const std::string& secret) {
    size_t colon = secret.find(':');
    user_ = secret.substr(0, colon);
    password_ = colon == std::string::npos ? "" : secret.substr(colon + 1);
  }
  bool open(const uint8_t* p, size_t n, std::vector<Bytes>& messages) override {
    if (!in_) {
      first_.insert(first_.end(), p, p + n);
      bool waiting = false;
      for (uint64_t back : {0, 120, 240}) {
        uint8_t key[vc::mieru::kKeySize];
        vc::mieru::derive_key(user_.c_str(), password_.c_str(), static_cast<uint64_t>(::time(nullptr)) - back, key);
        auto reader = std::make_unique<vc::mieru::Reader>(key);
        std::vector<Bytes> got;
        if (!pull(*reader, first_.data(), first_.size(), got)) continue;
        if (got.empty()) {
          waiting = true;  // this key may open it once more has come
          continue;
        }
        in_ = std::move(reader);
        memcpy(key_, key, sizeof key);
        messages = std::move(got);
        first_.clear();
        return true;
      }
      if (waiting) return true;
      uint8_t key[vc::mieru::kKeySize];
      vc::mieru::derive_key(user_.c_str(), password_.c_str(), static_cast<uint64_t>(::time(nullptr)), key);
      memcpy(key_, key, sizeof key);
      return false;
    }
    return pull(*in_, p, n, messages);
  }
  bool request(const Bytes& m, Request& r) override {
    if (m.size() < 4 || m[0] != 5 || (m[1] != 1 && m[1] != 3)) return false;
    r.datagram = m[1] == 3;
    size_t used = 0;
    return read_address(m.data() + 3, m.size() - 3, r, &used);
  }
  void accept(Bytes& out) override {
    const uint8_t reply[] = {5, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    seal(reply, sizeof reply, {}, false, out);
  }
  void seal(const uint8_t* p, size_t n, const sockaddr_in&, bool, Bytes& out) override {
    if (!out_.started()) out_.begin(key_, out);
    for (size_t at = 0; at < n; at += vc::mieru::kMaxPayload) {
      vc::mieru::SegmentFields f;
      f.type = vc::mieru::kData;
      f.minutes = static_cast<uint32_t>(::time(nullptr) / 60);
      f.seq = seq_++;
      const char* why = "";
      out_.segment(f, p + at, std::min(vc::mieru::kMaxPayload, n - at), out, &why);
    }
  }
  bool datagram(const Bytes& m, Bytes& out) override {
    out = m;
    return true;
  }

 private:
  // Every segment with a payload; false on a broken one.
  static bool pull(vc::mieru::Reader& in, const uint8_t* p, size_t n, std::vector<Bytes>& messages) {
    while (true) {
      size_t k = std::min(n, in.room());
      in.feed(p, k);
      p += k;
      n -= k;
      uint8_t type = 0;
      Bytes m;
      vc::mieru::Reader::Result r;
      while ((r = in.next(&type, m)) == vc::mieru::Reader::Result::segment) {
        if (!m.empty()) messages.push_back(std::move(m));
        m.clear();
      }
      if (r == vc::mieru::Reader::Result::error) return false;
      if (n == 0) return true;
    }
  }
  std::string user_, password_;
  Bytes first_;
  std::unique_ptr<vc::mieru::Reader> in_;
  vc::mieru::Writer out_;
  uint8_t key_[vc::mieru::kKeySize] = {};
  uint32_t seq_ = 0;
};

// One stream at a time: the password hash and padding, then frames; the
// first PSH of a stream is its destination.
class AnyTlsCodec final : public Codec {
 public:
  explicit AnyTlsCodec(const std::string& password) {
    SHA256(u8(password), password.size(), hash_);
  }
  bool open(const uint8_t* p, size_t n, std::vector<Bytes>& messages) override {
    rx_.insert(rx_.end(), p, p + n);
    if (!authed_) {
      if (rx_.size() < 34) return true;
      if (memcmp(rx_.data(), hash_, 32) != 0) return false;
      size_t padding = size_t{rx_[32]} << 8 | rx_[33];
      if (rx_.size() < 34 + padding) return true;
      rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(34 + padding));
      authed_ = true;
    }
    while (rx_.size() >= vc::anytls::kHeader) {
      vc::anytls::FrameHeader h = vc::anytls::read_header(rx_.data());
      if (rx_.size() < vc::anytls::kHeader + h.length) break;
      const uint8_t* body = rx_.data() + vc::anytls::kHeader;
      if (h.command == vc::anytls::kSyn) {
        stream_ = h.stream_id;
      } else if (h.command == vc::anytls::kPsh && h.stream_id == stream_ && h.length > 0) {
        messages.emplace_back(body, body + h.length);
      } else if (h.command == vc::anytls::kFin && h.stream_id == stream_) {
        ended_ = true;
      } else if (h.command == vc::anytls::kHeartRequest) {
        heartbeats_.push_back(h.stream_id);
      }
      rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(vc::anytls::kHeader + h.length));
    }
    return true;
  }
  bool request(const Bytes& m, Request& r) override {
    size_t used = 0;
    if (!read_address(m.data(), m.size(), r, &used)) return false;
    r.early.assign(m.begin() + static_cast<long>(used), m.end());
    return true;
  }
  void accept(Bytes&) override {}
  void seal(const uint8_t* p, size_t n, const sockaddr_in&, bool, Bytes& out) override {
    for (size_t at = 0; at < n; at += vc::anytls::kMaxPsh)
      vc::anytls::put_frame(vc::anytls::kPsh, stream_, p + at, std::min(vc::anytls::kMaxPsh, n - at), out);
  }
  bool datagram(const Bytes& m, Bytes& out) override {
    out = m;
    return true;
  }
  void end(Bytes& out) override { vc::anytls::put_frame(vc::anytls::kFin, stream_, nullptr, 0, out); }
  bool client_ended() const override { return ended_; }

 private:
  uint8_t hash_[32];
  Bytes rx_;
  bool authed_ = false;
  bool ended_ = false;
  uint32_t stream_ = 0;
  std::vector<uint32_t> heartbeats_;
};

std::unique_ptr<Codec> make_codec(const std::string& kind, const std::string& secret) {
  if (kind == "snell") return std::make_unique<SnellCodec>(secret);
  if (kind == "brook") return std::make_unique<BrookCodec>(secret);
  if (kind == "gost") return std::make_unique<GostCodec>(secret);
  if (kind == "mieru") return std::make_unique<MieruCodec>(secret);
  if (kind == "anytls") return std::make_unique<AnyTlsCodec>(secret);
  return nullptr;
}

// The client's connection: plain, or TLS for AnyTLS (blocking either way).
struct Client {
  int fd;
  SSL* ssl = nullptr;
  ~Client() {
    if (ssl != nullptr) SSL_free(ssl);
    ::close(fd);
  }
  bool readable_now() const { return ssl != nullptr && SSL_pending(ssl) > 0; }
  ssize_t recv(uint8_t* p, size_t n) {
    if (ssl == nullptr) return ::recv(fd, p, n, 0);
    int r = SSL_read(ssl, p, static_cast<int>(std::min<size_t>(n, 1 << 30)));
    return r > 0 ? r : -1;
  }
  bool send(const uint8_t* p, size_t n) {
    if (ssl == nullptr) return send_all(fd, p, n);
    return n == 0 || SSL_write(ssl, p, static_cast<int>(n)) == static_cast<int>(n);
  }
  void end() {
    if (ssl == nullptr) ::shutdown(fd, SHUT_WR);
  }
  // Sends a last answer, ends its side and reads on for a while, so the
  // answer is not lost to a reset.
  void hang_up(const Bytes& last) {
    send(last.data(), last.size());
    ::shutdown(fd, SHUT_WR);
    pollfd rest{fd, POLLIN, 0};
    uint8_t sink[4096];
    while (::poll(&rest, 1, 2000) > 0 && ::recv(fd, sink, sizeof sink, 0) > 0) {
    }
  }
};

// A self-signed P-256 certificate for "peer.test", made once at start.
SSL_CTX* make_tls_context() {
  bssl::UniquePtr<EC_KEY> ec(EC_KEY_new_by_curve_name(NID_X9_62_prime256v1));
  bssl::UniquePtr<EVP_PKEY> key(EVP_PKEY_new());
  bssl::UniquePtr<X509> cert(X509_new());
  if (!ec || !EC_KEY_generate_key(ec.get()) || !key || !EVP_PKEY_assign_EC_KEY(key.get(), ec.release()) || !cert)
    return nullptr;
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, u8(std::string("peer.test")), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  if (!X509_sign(cert.get(), key.get(), EVP_sha256())) return nullptr;
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr || !SSL_CTX_use_certificate(ctx, cert.get()) || !SSL_CTX_use_PrivateKey(ctx, key.get()))
    return nullptr;
  return ctx;
}

int dial(const Request& r, sockaddr_in& to) {
  to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(r.port);
  if (inet_pton(AF_INET, r.host == "localhost" ? "127.0.0.1" : r.host.c_str(), &to.sin_addr) != 1) return -1;
  int fd = ::socket(AF_INET, (r.datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void serve(int fd, SSL_CTX* tls, std::unique_ptr<Codec> codec) {
  Client client{fd};
  if (tls != nullptr) {
    client.ssl = SSL_new(tls);
    if (client.ssl == nullptr || !SSL_set_fd(client.ssl, fd) || SSL_accept(client.ssl) != 1) return;
  }
  int target = -1;
  sockaddr_in to{};
  Request req;
  bool requested = false, client_done = false, target_done = false;
  std::vector<uint8_t> buf(65536);
  while (!(client_done && target_done)) {
    pollfd fds[2] = {{client.fd, static_cast<short>(client_done ? 0 : POLLIN), 0},
                     {target, static_cast<short>(target_done || target < 0 ? 0 : POLLIN), 0}};
    bool pending = !client_done && client.readable_now();
    if (!pending && ::poll(fds, target >= 0 ? 2 : 1, 30000) <= 0) break;
    if (pending || fds[0].revents != 0) {
      ssize_t n = client.recv(buf.data(), buf.size());
      if (n <= 0) {
        client_done = true;
        if (target < 0) break;
        if (!req.datagram) ::shutdown(target, SHUT_WR);
        else target_done = true;
        continue;
      }
      std::vector<Bytes> messages;
      if (!codec->open(buf.data(), static_cast<size_t>(n), messages)) {
        // Answers under its own secret before it hangs up, as a server set
        // up with another one would: the client sees what it cannot open.
        Bytes out;
        if (!requested) codec->accept(out);
        client.hang_up(out);
        break;
      }
      for (Bytes& m : messages) {
        if (!requested) {
          if (!codec->request(m, req)) {
            Bytes out;
            codec->refuse(out);
            client.hang_up(out);
            return;
          }
          requested = true;
          // A datagram request is dialled with its first packet.
          if (!req.datagram) {
            target = dial(req, to);
            if (target < 0) return;
            Bytes out;
            codec->accept(out);
            if (!client.send(out.data(), out.size())) break;
            if (!req.early.empty() && !send_all(target, req.early.data(), req.early.size())) break;
          } else {
            Bytes out;
            codec->accept(out);
            if (!client.send(out.data(), out.size())) break;
          }
          continue;
        }
        if (!req.datagram) {
          if (!send_all(target, m.data(), m.size())) target_done = true;
          continue;
        }
        Bytes data;
        if (!codec->datagram(m, data)) continue;
        if (target < 0) {
          // Snell packets name their destination (one echo in these runs);
          // Brook's and gost's come with the request.
          if (dynamic_cast<SnellCodec*>(codec.get()) != nullptr) {
            req.host = "127.0.0.1";
            req.port = static_cast<uint16_t>(m[7] << 8 | m[8]);
          }
          target = dial(req, to);
          if (target < 0) return;
        }
        ::send(target, data.data(), data.size(), 0);
      }
      if (codec->client_ended() && !client_done && target >= 0) {
        client_done = true;
        ::shutdown(target, SHUT_WR);
      }
    }
    if (target >= 0 && fds[1].revents != 0) {
      ssize_t n = ::recv(target, buf.data(), buf.size(), 0);
      Bytes out;
      if (n <= 0) {
        target_done = true;
        codec->end(out);
        client.send(out.data(), out.size());
        client.end();
        continue;
      }
      codec->seal(buf.data(), static_cast<size_t>(n), to, req.datagram, out);
      if (!client.send(out.data(), out.size())) client_done = target_done = true;
    }
  }
  if (target >= 0) ::close(target);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || make_codec(argv[1], argv[2]) == nullptr) {
    fprintf(stderr, "usage: vindle-protocol-peer snell|brook|gost|mieru|anytls SECRET\n");
    return 2;
  }
  SSL_CTX* tls = nullptr;
  if (std::string(argv[1]) == "anytls" && (tls = make_tls_context()) == nullptr) {
    fprintf(stderr, "vindle-protocol-peer: no TLS context\n");
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);
  uint16_t port = 0;
  int fd = vc::testing::bind_loopback(SOCK_STREAM, &port);
  if (fd < 0 || ::listen(fd, 64) != 0) {
    perror("vindle-protocol-peer: listen");
    return 1;
  }
  printf("%u\n", port);
  fflush(stdout);
  while (true) {
    int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::thread(serve, c, tls, make_codec(argv[1], argv[2])).detach();
  }
}
