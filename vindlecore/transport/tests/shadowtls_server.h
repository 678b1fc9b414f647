// An in-test ShadowTLS server written from the published scheme, with an
// in-process TLS 1.3 cover server (BoringSSL, ECDSA certificate). It relays
// the client's hello to the cover and the cover's ServerHello back; for
// versions 2 and 3 it checks the session-id tag, tags the cover's encrypted
// handshake records with the running HMAC of the server random, then
// unwraps the client's tagged records and echoes their data in records
// tagged for the downlink. A hello with a wrong tag is relayed to the cover
// untouched, as a plain TLS client would be. Version 1 forwards only the
// ServerHello and then echoes raw bytes.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/hmac.h>
#include <openssl/ssl.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/net_helpers.h"
#include "transport/tests/reality_server.h"

namespace vc::testing {

class ShadowTlsServer {
 public:
  // backend_port 0: echo the data; else relay it to that loopback port.
  ShadowTlsServer(std::string password, int version, uint16_t backend_port = 0)
      : password_(std::move(password)), version_(version), backend_port_(backend_port) {
    cover_key_ = make_p256_key();
    cover_cert_ = make_cert(cover_key_, nullptr, "cover.example", "cover.example");
    ctx_ = SSL_CTX_new(TLS_method());
    SSL_CTX_set_min_proto_version(ctx_, TLS1_3_VERSION);
    SSL_CTX_use_certificate_ASN1(ctx_, static_cast<int>(cover_cert_.size()), cover_cert_.data());
    SSL_CTX_use_PrivateKey(ctx_, cover_key_);
    cover_ = std::make_unique<ScriptedServer>([this](int fd) { serve_cover(fd); }, ScriptedServer::Options{5000});
    server_ = std::make_unique<ScriptedServer>([this](int fd) { serve(fd); }, ScriptedServer::Options{10000});
  }
  ~ShadowTlsServer() {
    server_.reset();  // its connections end before the cover and the TLS context go
    cover_.reset();
    SSL_CTX_free(ctx_);
    EVP_PKEY_free(cover_key_);
  }
  uint16_t port() const { return static_cast<uint16_t>(server_->port()); }
  int authenticated() const { return authenticated_; }
  int relayed() const { return relayed_; }

 private:
  static void tag_of(HMAC_CTX* ctx, uint8_t out[4]) {
    HMAC_CTX copy;
    HMAC_CTX_init(&copy);
    HMAC_CTX_copy_ex(&copy, ctx);
    uint8_t d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    HMAC_Final(&copy, d, &n);
    HMAC_CTX_cleanup(&copy);
    memcpy(out, d, 4);
  }
  void init_hmac(HMAC_CTX* ctx, const uint8_t* random, const char* label) {
    HMAC_CTX_init(ctx);
    HMAC_Init_ex(ctx, password_.data(), password_.size(), EVP_sha1(), nullptr);
    HMAC_Update(ctx, random, 32);
    if (label != nullptr) HMAC_Update(ctx, reinterpret_cast<const uint8_t*>(label), 1);
  }

  void serve_cover(int fd) {
    // The relay may close the cover's connection while the handshake still
    // writes to it: that write fails with EPIPE on this thread instead of
    // raising SIGPIPE in the whole test process (as the engine's loop does).
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    SSL_accept(ssl);  // never finished by a ShadowTLS client
    SSL_free(ssl);
  }

  void relay(int a, int b) {
    uint8_t buf[16384];
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    while (::poll(p, 2, 3000) > 0) {
      for (int i = 0; i < 2; ++i) {
        if ((p[i].revents & (POLLIN | POLLHUP)) == 0) continue;
        ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
        if (n <= 0 || !send_all(p[1 - i].fd, buf, static_cast<size_t>(n))) return;
      }
    }
  }

  void serve(int client) {
    std::vector<uint8_t> hello;
    if (!recv_tls_record(client, hello) || hello.size() < 5 + 4 + 2 + 32 + 1 + 32) return;
    bool valid = version_ == 1;
    if (version_ >= 2) {
      std::vector<uint8_t> msg(hello.begin() + 5, hello.end());
      uint8_t tag[4];
      memcpy(tag, msg.data() + 4 + 2 + 32 + 1 + 28, 4);
      memset(msg.data() + 4 + 2 + 32 + 1 + 28, 0, 4);
      uint8_t d[EVP_MAX_MD_SIZE];
      unsigned n = 0;
      HMAC(EVP_sha1(), password_.data(), password_.size(), msg.data(), msg.size(), d, &n);
      valid = memcmp(d, tag, 4) == 0;
    }
    int cover = connect_loopback(cover_->port());
    if (cover < 0 || !send_all(cover, hello.data(), hello.size())) return;
    if (!valid) {
      ++relayed_;
      relay(client, cover);
      ::close(cover);
      return;
    }
    ++authenticated_;
    std::vector<uint8_t> rec;
    if (!recv_tls_record(cover, rec) || rec[0] != 22 || rec.size() < 43 || !send_all(client, rec.data(), rec.size())) {
      ::close(cover);
      return;
    }
    uint8_t random[32];
    memcpy(random, rec.data() + 11, 32);
    HMAC_CTX hs, up, down;
    init_hmac(&hs, random, nullptr);
    init_hmac(&up, random, "C");
    init_hmac(&down, random, "S");
    // The rest of the cover's first flight, until it falls silent.
    pollfd p{cover, POLLIN, 0};
    while (::poll(&p, 1, 300) > 0 && recv_tls_record(cover, rec)) {
      if (version_ == 1) continue;
      if (rec[0] == 23) {
        HMAC_Update(&hs, rec.data() + 5, rec.size() - 5);
        uint8_t tag[4];
        tag_of(&hs, tag);
        size_t len = rec.size() - 5 + 4;
        uint8_t head[9] = {23,     3,      3,     static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len), tag[0],
                           tag[1], tag[2], tag[3]};
        if (!send_all(client, head, 9) || !send_all(client, rec.data() + 5, rec.size() - 5)) break;
      } else if (!send_all(client, rec.data(), rec.size())) {
        break;
      }
    }
    ::close(cover);
    if (backend_port_ != 0) {
      relay_to_backend(client, &up, &down);
    } else if (version_ == 1) {
      uint8_t buf[16384];
      ssize_t n;
      while ((n = ::recv(client, buf, sizeof buf, 0)) > 0 && send_all(client, buf, static_cast<size_t>(n))) {
      }
    } else {
      while (recv_tls_record(client, rec)) {
        if (rec[0] != 23 || rec.size() < 9) break;
        HMAC_CTX probe;
        HMAC_CTX_init(&probe);
        HMAC_CTX_copy_ex(&probe, &up);
        HMAC_Update(&probe, rec.data() + 9, rec.size() - 9);
        uint8_t tag[4];
        tag_of(&probe, tag);
        bool ok = memcmp(tag, rec.data() + 5, 4) == 0;
        if (ok) {
          HMAC_CTX_copy_ex(&up, &probe);
          HMAC_Update(&up, tag, 4);
        }
        HMAC_CTX_cleanup(&probe);
        if (!ok) break;
        // Echo the data in one downlink record.
        HMAC_Update(&down, rec.data() + 9, rec.size() - 9);
        tag_of(&down, tag);
        HMAC_Update(&down, tag, 4);
        memcpy(rec.data() + 5, tag, 4);
        if (!send_all(client, rec.data(), rec.size())) break;
      }
    }
    HMAC_CTX_cleanup(&hs);
    HMAC_CTX_cleanup(&up);
    HMAC_CTX_cleanup(&down);
  }

  // Unwraps the client's records to the backend and wraps its answers; the
  // client's end becomes the backend's, whose answers still come back.
  void relay_to_backend(int client, HMAC_CTX* up, HMAC_CTX* down) {
    int backend = connect_loopback(backend_port_);
    if (backend < 0) return;
    pollfd p[2] = {{client, POLLIN, 0}, {backend, POLLIN, 0}};
    std::vector<uint8_t> rec;
    uint8_t buf[16000];
    while (::poll(p, 2, 10000) > 0) {
      if (p[0].revents & (POLLIN | POLLHUP)) {
        if (version_ == 1) {
          ssize_t n = ::recv(client, buf, sizeof buf, 0);
          if (n == 0) {
            ::shutdown(backend, SHUT_WR);
            p[0].fd = -1;
          } else if (n < 0 || !send_all(backend, buf, static_cast<size_t>(n))) {
            break;
          }
        } else if (!recv_tls_record(client, rec)) {
          ::shutdown(backend, SHUT_WR);
          p[0].fd = -1;
        } else {
          if (rec[0] != 23 || rec.size() < 9) break;
          HMAC_CTX probe;
          HMAC_CTX_init(&probe);
          HMAC_CTX_copy_ex(&probe, up);
          HMAC_Update(&probe, rec.data() + 9, rec.size() - 9);
          uint8_t tag[4];
          tag_of(&probe, tag);
          bool ok = memcmp(tag, rec.data() + 5, 4) == 0;
          if (ok) {
            HMAC_CTX_copy_ex(up, &probe);
            HMAC_Update(up, tag, 4);
          }
          HMAC_CTX_cleanup(&probe);
          if (!ok || !send_all(backend, rec.data() + 9, rec.size() - 9)) break;
        }
      }
      if (p[1].revents & (POLLIN | POLLHUP)) {
        ssize_t n = ::recv(backend, buf, sizeof buf, 0);
        if (n <= 0) break;
        if (version_ == 1) {
          if (!send_all(client, buf, static_cast<size_t>(n))) break;
          continue;
        }
        HMAC_Update(down, buf, static_cast<size_t>(n));
        uint8_t tag[4];
        tag_of(down, tag);
        HMAC_Update(down, tag, 4);
        size_t len = static_cast<size_t>(n) + 4;
        uint8_t head[9] = {23,     3,      3,     static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len), tag[0],
                           tag[1], tag[2], tag[3]};
        if (!send_all(client, head, 9) || !send_all(client, buf, static_cast<size_t>(n))) break;
      }
      p[0].revents = p[1].revents = 0;
    }
    ::close(backend);
  }

  std::string password_;
  int version_;
  uint16_t backend_port_ = 0;
  EVP_PKEY* cover_key_ = nullptr;
  std::vector<uint8_t> cover_cert_;
  SSL_CTX* ctx_ = nullptr;
  std::atomic<int> authenticated_{0}, relayed_{0};
  std::unique_ptr<ScriptedServer> cover_;
  std::unique_ptr<ScriptedServer> server_;
};

}  // namespace vc::testing
