// An in-test REALITY server on BoringSSL's server side, written from the
// published scheme: in the certificate-selection callback it opens the
// ClientHello's session id with the key derived from its own X25519 key and
// the client's share, checks version, time and short id, and serves either
// the temporary Ed25519 certificate (signature = HMAC-SHA512(auth key, its
// public key)) or an ordinary CA-signed cover certificate. Each accepted
// connection runs the test's handler on its own thread (blocking socket);
// threads start in the network namespace of the thread that made the server.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <openssl/aead.h>
#include <openssl/bytestring.h>
#include <openssl/curve25519.h>
#include <openssl/digest.h>
#include <openssl/ec_key.h>
#include <openssl/evp.h>
#include <openssl/hkdf.h>
#include <openssl/hmac.h>
#include <openssl/mem.h>
#include <openssl/nid.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/net_helpers.h"

namespace vc::testing {

// A P-256 key.
inline EVP_PKEY* make_p256_key() {
  EC_KEY* ec = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  EVP_PKEY* key = EVP_PKEY_new();
  EC_KEY_generate_key(ec);
  EVP_PKEY_assign_EC_KEY(key, ec);
  return key;
}

// A certificate for `key`, signed by `issuer_key` (itself when null).
inline std::vector<uint8_t> make_cert(EVP_PKEY* key, EVP_PKEY* issuer_key, const char* cn, const char* issuer_cn) {
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC, reinterpret_cast<const uint8_t*>(cn), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(X509_get_issuer_name(x), "CN", MBSTRING_ASC, reinterpret_cast<const uint8_t*>(issuer_cn),
                             -1, -1, 0);
  EVP_PKEY* signer = issuer_key != nullptr ? issuer_key : key;
  X509_sign(x, signer, EVP_PKEY_id(signer) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256());
  uint8_t* der = nullptr;
  int len = i2d_X509(x, &der);
  std::vector<uint8_t> out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  X509_free(x);
  return out;
}

// The first IPv4 address of a name, as the system resolves it.
inline bool resolve_ipv4(const std::string& name, in_addr* out) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  *out = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return true;
}

inline bool ssl_read_exact(SSL* ssl, uint8_t* out, size_t n) {
  for (size_t got = 0; got < n;) {
    int r = SSL_read(ssl, out + got, static_cast<int>(n - got));
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

inline bool ssl_write_all(SSL* ssl, const void* b, size_t n) {
  return n == 0 || SSL_write(ssl, b, static_cast<int>(n)) == static_cast<int>(n);
}

// A VLESS server behind REALITY for the user id (UUID text): relays to the
// requested IPv4 destination, unframing the Vision uplink (plain payloads:
// framing ends with command 1) and framing the first downlink bytes.
// *vision (when given) is set when the request names the Vision flow.
inline void vless_relay(SSL* ssl, int fd, const char* uuid, std::atomic<bool>* vision_seen = nullptr) {
  std::string id_bytes;
  for (const char* p = uuid; p[0] != '\0' && p[1] != '\0';) {
    if (*p == '-') {
      ++p;
      continue;
    }
    id_bytes += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
    p += 2;
  }
  uint8_t head[18];
  if (!ssl_read_exact(ssl, head, 18) || head[0] != 0 || std::string(reinterpret_cast<char*>(head + 1), 16) != id_bytes)
    return;
  std::string addon(head[17], '\0');
  uint8_t tail[4];
  if (!ssl_read_exact(ssl, reinterpret_cast<uint8_t*>(addon.data()), addon.size()) || !ssl_read_exact(ssl, tail, 4) ||
      tail[0] != 1 || (tail[3] != 1 && tail[3] != 2))
    return;
  bool vision = addon.find("xtls-rprx-vision") != std::string::npos;
  if (vision && vision_seen != nullptr) *vision_seen = true;
  // An IPv4 address, or a name looked up as the system resolves it.
  uint8_t addr[256];
  size_t addr_len = 4;
  if (tail[3] == 2 && !ssl_read_exact(ssl, addr, 1)) return;
  if (tail[3] == 2) addr_len = addr[0];
  if (!ssl_read_exact(ssl, addr, addr_len)) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>((tail[1] << 8) | tail[2]));
  if (tail[3] == 1) {
    memcpy(&to.sin_addr, addr, 4);
  } else if (!resolve_ipv4(std::string(reinterpret_cast<char*>(addr), addr_len), &to.sin_addr)) {
    return;
  }
  int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(target, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(target);
    return;
  }
  static const uint8_t kResponse[2] = {0, 0};
  ssl_write_all(ssl, kResponse, 2);
  // Uplink Vision state: id, then frames until one that ends the framing.
  std::string pending;
  bool up_framed = vision, id_seen = false, down_framed = vision;
  pollfd p[2] = {{fd, POLLIN, 0}, {target, POLLIN, 0}};
  char buf[16384];
  bool client_ended = false;
  while (true) {
    bool buffered = !client_ended && SSL_pending(ssl) > 0;
    if (!buffered && ::poll(p, 2, 10000) <= 0) break;
    if (buffered || (p[0].revents & (POLLIN | POLLHUP))) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) {
        // The client ended its side: so does the relay, and the answer
        // still comes back.
        client_ended = true;
        p[0].fd = -1;
        ::shutdown(target, SHUT_WR);
        continue;
      }
      std::string out;
      if (!up_framed) {
        out.assign(buf, static_cast<size_t>(n));
      } else {
        pending.append(buf, static_cast<size_t>(n));
        while (up_framed) {
          if (!id_seen) {
            if (pending.size() < 16) break;
            if (pending.compare(0, 16, id_bytes) != 0) return;
            pending.erase(0, 16);
            id_seen = true;
          }
          if (pending.size() < 5) break;
          size_t clen = (static_cast<uint8_t>(pending[1]) << 8) | static_cast<uint8_t>(pending[2]);
          size_t plen = (static_cast<uint8_t>(pending[3]) << 8) | static_cast<uint8_t>(pending[4]);
          if (pending.size() < 5 + clen + plen) break;
          out += pending.substr(5, clen);
          int cmd = pending[0];
          pending.erase(0, 5 + clen + plen);
          if (cmd == 2) return;  // direct copy is not expected for plain bytes
          if (cmd == 1) {
            up_framed = false;
            out += pending;
            pending.clear();
          }
        }
      }
      if (!out.empty() && !send_text(target, out)) break;
    }
    if (p[1].revents & (POLLIN | POLLHUP)) {
      ssize_t n = ::recv(target, buf, sizeof buf - 32, 0);
      if (n <= 0) break;
      std::string out(buf, static_cast<size_t>(n));
      if (down_framed) {
        // The whole first piece in one frame that ends the framing.
        std::string f = id_bytes + '\x01';
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n & 0xff);
        f += std::string("\x00\x00", 2);
        out = f + out;
        down_framed = false;
      }
      if (!ssl_write_all(ssl, out.data(), out.size())) break;
    }
    p[0].revents = p[1].revents = 0;
  }
  ::close(target);
}

class RealityServer {
 public:
  using Handler = std::function<void(SSL*, int fd)>;

  // Listens on a free loopback port, or on the given IPv4 address and port.
  RealityServer(const uint8_t short_id[8], Handler handler, const char* address = nullptr, uint16_t port = 0)
      : handler_(std::move(handler)) {
    memcpy(short_id_, short_id, 8);
    X25519_keypair(public_key_, private_key_);
    // The cover site: an ordinary CA-signed ECDSA certificate.
    cover_ca_ = make_p256_key();
    cover_key_ = make_p256_key();
    cover_cert_ = make_cert(cover_key_, cover_ca_, "cover.example", "Cover Test CA");
    ctx_ = SSL_CTX_new(TLS_method());
    SSL_CTX_set_min_proto_version(ctx_, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(ctx_, TLS1_3_VERSION);
    SSL_CTX_set_app_data(ctx_, this);
    SSL_CTX_set_select_certificate_cb(ctx_, &RealityServer::select);
    SSL_CTX_set_alpn_select_cb(
        ctx_,
        [](SSL*, const uint8_t** out, uint8_t* out_len, const uint8_t* in, unsigned in_len, void*) {
          // The first protocol the client offers.
          if (in_len < 2) return SSL_TLSEXT_ERR_NOACK;
          *out = in + 1;
          *out_len = in[0];
          return SSL_TLSEXT_ERR_OK;
        },
        nullptr);
    if (address == nullptr) {
      listen_fd_ = bind_loopback(SOCK_STREAM, &port_);
    } else {
      listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      inet_pton(AF_INET, address, &a.sin_addr);
      int one = 1;
      setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
      port_ = port;
    }
    ::listen(listen_fd_, 16);
    thread_ = std::thread([this] { run(); });
  }
  ~RealityServer() {
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    for (auto& t : workers_) t.join();
    ::close(listen_fd_);
    SSL_CTX_free(ctx_);
    EVP_PKEY_free(cover_ca_);
    EVP_PKEY_free(cover_key_);
  }

  uint16_t port() const { return port_; }
  const uint8_t* public_key() const { return public_key_; }
  int accepted() const { return accepted_; }
  int refused() const { return refused_; }
  std::vector<std::string> session_ids() {
    std::lock_guard<std::mutex> lock(mutex_);
    return session_ids_;
  }

 private:
  static enum ssl_select_cert_result_t select(const SSL_CLIENT_HELLO* hello) {
    auto* self = static_cast<RealityServer*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(hello->ssl)));
    uint8_t auth[32];
    bool ok = self->authenticate(hello, auth);
    ok ? ++self->accepted_ : ++self->refused_;
    return self->serve(hello->ssl, ok ? auth : nullptr) ? ssl_select_cert_success : ssl_select_cert_error;
  }

  bool authenticate(const SSL_CLIENT_HELLO* hello, uint8_t auth[32]) {
    if (hello->session_id_len != 32 || hello->random_len != 32) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      session_ids_.emplace_back(reinterpret_cast<const char*>(hello->session_id), 32);
    }
    const uint8_t* ks = nullptr;
    size_t ks_len = 0;
    if (!SSL_early_callback_ctx_extension_get(hello, 0x0033, &ks, &ks_len)) return false;
    CBS list, shares;
    CBS_init(&list, ks, ks_len);
    if (!CBS_get_u16_length_prefixed(&list, &shares)) return false;
    const uint8_t* client_share = nullptr;
    while (CBS_len(&shares) > 0) {
      uint16_t group;
      CBS key;
      if (!CBS_get_u16(&shares, &group) || !CBS_get_u16_length_prefixed(&shares, &key)) return false;
      if (group == 0x001d && CBS_len(&key) == 32) client_share = CBS_data(&key);
    }
    if (client_share == nullptr) return false;
    uint8_t shared[32];
    if (!X25519(shared, private_key_, client_share)) return false;
    if (!HKDF(auth, 32, EVP_sha256(), shared, 32, hello->random, 20, reinterpret_cast<const uint8_t*>("REALITY"), 7))
      return false;
    // The whole handshake message with a zero session id is the additional data.
    std::vector<uint8_t> msg(4 + hello->client_hello_len);
    msg[0] = 1;
    msg[1] = static_cast<uint8_t>(hello->client_hello_len >> 16);
    msg[2] = static_cast<uint8_t>(hello->client_hello_len >> 8);
    msg[3] = static_cast<uint8_t>(hello->client_hello_len);
    memcpy(msg.data() + 4, hello->client_hello, hello->client_hello_len);
    size_t sid_at = static_cast<size_t>(hello->session_id - hello->client_hello) + 4;
    memset(msg.data() + sid_at, 0, 32);
    bssl::ScopedEVP_AEAD_CTX aead;
    uint8_t plain[32];
    size_t plain_len = 0;
    if (!EVP_AEAD_CTX_init(aead.get(), EVP_aead_aes_256_gcm(), auth, 32, 16, nullptr) ||
        !EVP_AEAD_CTX_open(aead.get(), plain, &plain_len, sizeof plain, hello->random + 20, 12, hello->session_id, 32,
                           msg.data(), msg.size()) ||
        plain_len != 16)
      return false;
    if (plain[0] != 1 || plain[1] != 8 || plain[2] != 24) return false;
    int64_t t = (int64_t{plain[4]} << 24) | (plain[5] << 16) | (plain[6] << 8) | plain[7];
    if (t < ::time(nullptr) - 30 || t > ::time(nullptr) + 30) return false;
    if (memcmp(plain + 8, short_id_, 8) != 0) return false;
    return true;
  }

  bool serve(SSL* ssl, const uint8_t* auth_key) {
    if (auth_key == nullptr) {
      return SSL_use_certificate_ASN1(ssl, cover_cert_.data(), static_cast<int>(cover_cert_.size())) == 1 &&
             SSL_use_PrivateKey(ssl, cover_key_) == 1;
    }
    uint8_t seed[32], pub[32], mac[64];
    RAND_bytes(seed, sizeof seed);
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32);
    size_t pub_len = 32;
    EVP_PKEY_get_raw_public_key(key, pub, &pub_len);
    std::vector<uint8_t> cert = make_cert(key, nullptr, "reality", "reality");
    unsigned mac_len = 0;
    HMAC(EVP_sha512(), auth_key, 32, pub, 32, mac, &mac_len);
    // The signature is the last element of the certificate.
    memcpy(cert.data() + cert.size() - 64, mac, 64);
    bool ok = SSL_use_certificate_ASN1(ssl, cert.data(), static_cast<int>(cert.size())) == 1 &&
              SSL_use_PrivateKey(ssl, key) == 1;
    EVP_PKEY_free(key);
    return ok;
  }

  void run() {
    while (!stop_) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      workers_.emplace_back([this, fd] {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        timeval tv{20, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) handler_(ssl, fd);
        SSL_free(ssl);
        ::close(fd);
      });
    }
  }

  Handler handler_;
  uint8_t short_id_[8];
  uint8_t public_key_[32], private_key_[32];
  EVP_PKEY* cover_ca_ = nullptr;
  EVP_PKEY* cover_key_ = nullptr;
  std::vector<uint8_t> cover_cert_;
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0}, refused_{0};
  std::mutex mutex_;
  std::vector<std::string> session_ids_;
  std::thread thread_;
  std::vector<std::thread> workers_;
};

}  // namespace vc::testing
