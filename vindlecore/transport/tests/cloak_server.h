// An in-test Cloak server written from the published scheme: opens the
// user record sealed into the ClientHello, answers with a ServerHello that
// carries the session key sealed into its random and key share, sends the
// cover's change-cipher-spec and one encrypted record, then echoes frames.
// A client it cannot authenticate gets a ServerHello of random bytes, as
// from the cover site. Payload "bye" is answered with a closing frame
// carrying "end"; payload "short" with a 21-byte application-data record.
#pragma once

#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/aead.h>
#include <openssl/curve25519.h>
#include <openssl/rand.h>
#include <sodium.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/net_helpers.h"

namespace vc::testing {

class CloakServer {
 public:
  // backend_port 0: echo; else relay the payloads to that loopback port.
  explicit CloakServer(const uint8_t uid[16], uint16_t backend_port = 0) : backend_port_(backend_port) {
    memcpy(uid_, uid, 16);
    X25519_keypair(public_key_, private_key_);
    server_ = std::make_unique<ScriptedServer>([this](int fd) { serve(fd); }, ScriptedServer::Options{10000});
  }
  uint16_t port() const { return static_cast<uint16_t>(server_->port()); }
  const uint8_t* public_key() const { return public_key_; }
  int rejected() const { return rejected_; }
  // Payload sizes and sequence numbers of the frames received.
  std::vector<std::pair<size_t, uint64_t>> frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  std::string server_names() {
    std::lock_guard<std::mutex> lock(mutex_);
    return server_names_;
  }

 private:
  static void put_record(std::string& out, uint8_t type, const std::string& body) {
    out += static_cast<char>(type);
    out += "\x03\x03";
    out += static_cast<char>(body.size() >> 8);
    out += static_cast<char>(body.size() & 0xff);
    out += body;
  }

  struct Session {
    uint8_t key[32];
    int method;
    const EVP_AEAD* aead() const {
      return method == 3 ? EVP_aead_aes_128_gcm() : method == 2 ? EVP_aead_chacha20_poly1305() : EVP_aead_aes_256_gcm();
    }
    uint32_t stream_id = 0x5eed;
    uint64_t seq = 0;
  };

  std::string frame(Session& s, const std::string& payload, uint8_t closing) {
    size_t extra = s.method == 0 ? 8 : 16;
    std::string f(14 + payload.size() + extra, '\0');
    auto* p = reinterpret_cast<uint8_t*>(f.data());
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(s.stream_id >> (24 - 8 * i));
    for (int i = 0; i < 8; ++i) p[4 + i] = static_cast<uint8_t>(s.seq >> (56 - 8 * i));
    ++s.seq;
    p[12] = closing;
    p[13] = static_cast<uint8_t>(extra);
    if (s.method == 0) {
      memcpy(p + 14, payload.data(), payload.size());
      RAND_bytes(p + 14 + payload.size(), 8);
    } else {
      bssl::ScopedEVP_AEAD_CTX a;
      size_t n = 0;
      EVP_AEAD_CTX_init(a.get(), s.aead(), s.key, s.method == 3 ? 16 : 32, 16, nullptr);
      EVP_AEAD_CTX_seal(a.get(), p + 14, &n, payload.size() + 16, p, 12,
                        reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), nullptr, 0);
    }
    crypto_stream_salsa20_xor(p, p, 14, p + f.size() - 8, s.key);
    std::string rec;
    put_record(rec, 23, f);
    return rec;
  }

  void serve(int fd) {
    std::vector<uint8_t> rec;
    if (!recv_tls_record(fd, rec) || rec.size() < 76) return;
    const uint8_t* client_pub = rec.data() + 11;
    std::string sealed(reinterpret_cast<char*>(rec.data() + 44), 32);
    // Walk to the extensions: suites, compression, then the list.
    size_t at = 76;
    at += 2 + ((rec[at] << 8) | rec[at + 1]);
    at += 1 + rec[at];
    size_t end = at + 2 + ((rec[at] << 8) | rec[at + 1]);
    at += 2;
    while (at + 4 <= end && end <= rec.size()) {
      size_t type = (rec[at] << 8) | rec[at + 1], len = (rec[at + 2] << 8) | rec[at + 3];
      if (type == 0x0033 && len == 38) sealed.append(reinterpret_cast<char*>(rec.data() + at + 10), 32);
      if (type == 0x0000 && len > 5) {
        std::lock_guard<std::mutex> lock(mutex_);
        server_names_.append(reinterpret_cast<char*>(rec.data() + at + 9), len - 5);
      }
      at += 4 + len;
    }
    uint8_t shared[32], auth[64];
    size_t auth_len = 0;
    bssl::ScopedEVP_AEAD_CTX a;
    bool ok = sealed.size() == 64 && X25519(shared, private_key_, client_pub) &&
              EVP_AEAD_CTX_init(a.get(), EVP_aead_aes_256_gcm(), shared, 32, 16, nullptr) &&
              EVP_AEAD_CTX_open(a.get(), auth, &auth_len, sizeof auth, client_pub, 12,
                                reinterpret_cast<const uint8_t*>(sealed.data()), 64, nullptr, 0) &&
              auth_len == 48 && memcmp(auth, uid_, 16) == 0;
    Session s{};
    uint8_t random[32], share[32];
    RAND_bytes(random, sizeof random);
    RAND_bytes(share, sizeof share);
    if (ok) {
      s.method = auth[28];
      RAND_bytes(s.key, 32);
      uint8_t ct[48];
      size_t n = 0;
      EVP_AEAD_CTX_seal(a.get(), ct, &n, sizeof ct, random, 12, s.key, 32, nullptr, 0);
      memcpy(random + 12, ct, 20);
      memcpy(share, ct + 20, 28);
    } else {
      ++rejected_;
    }
    std::string hs = std::string("\x03\x03", 2) + std::string(reinterpret_cast<char*>(random), 32) + '\x20' +
                     std::string(32, 's') + std::string("\x13\x01\x00", 3);
    std::string exts = std::string("\x00\x33\x00\x24\x00\x1d\x00\x20", 8) +
                       std::string(reinterpret_cast<char*>(share), 32) + std::string("\x00\x2b\x00\x02\x03\x04", 6);
    hs += static_cast<char>(exts.size() >> 8);
    hs += static_cast<char>(exts.size());
    hs += exts;
    std::string msg =
        std::string("\x02\x00", 2) + static_cast<char>(hs.size() >> 8) + static_cast<char>(hs.size()) + hs;
    std::string out;
    put_record(out, 22, msg);
    put_record(out, 20, std::string(1, '\x01'));
    put_record(out, 23, std::string(50, 'c'));
    if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) <= 0 || !ok) return;
    int backend = backend_port_ != 0 ? connect_loopback(backend_port_) : -1;
    pollfd p[2] = {{fd, POLLIN, 0}, {backend, POLLIN, 0}};
    while (backend < 0 || ::poll(p, 2, 10000) > 0) {
      if (backend >= 0 && (p[1].revents & (POLLIN | POLLHUP))) {
        char buf[16000];
        ssize_t n = ::recv(backend, buf, sizeof buf, 0);
        if (n <= 0) break;
        std::string reply = frame(s, std::string(buf, static_cast<size_t>(n)), 0);
        if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) <= 0) break;
      }
      if (backend >= 0 && (p[0].revents & (POLLIN | POLLHUP)) == 0) continue;
      if (!recv_tls_record(fd, rec)) break;
      if (rec[0] != 23 || rec.size() < 5 + 22) break;
      uint8_t* f = rec.data() + 5;
      size_t len = rec.size() - 5;
      crypto_stream_salsa20_xor(f, f, 14, f + len - 8, s.key);
      uint64_t seq = 0;
      for (int i = 0; i < 8; ++i) seq = (seq << 8) | f[4 + i];
      std::string payload;
      if (s.method == 0) {
        payload.assign(reinterpret_cast<char*>(f + 14), len - 14 - f[13]);
      } else {
        bssl::ScopedEVP_AEAD_CTX d;
        payload.resize(len);
        size_t n = 0;
        if (!EVP_AEAD_CTX_init(d.get(), s.aead(), s.key, s.method == 3 ? 16 : 32, 16, nullptr) ||
            !EVP_AEAD_CTX_open(d.get(), reinterpret_cast<uint8_t*>(payload.data()), &n, payload.size(), f, 12, f + 14,
                               len - 14, nullptr, 0))
          break;
        payload.resize(n);
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.emplace_back(payload.size(), seq);
      }
      if (f[12] != 0) break;
      if (backend >= 0) {
        if (::send(backend, payload.data(), payload.size(), MSG_NOSIGNAL) <= 0) break;
        continue;
      }
      std::string reply;
      if (payload == "bye") {
        reply = frame(s, "end", 1);
      } else if (payload == "short") {
        put_record(reply, 23, std::string(21, 'x'));
      } else {
        reply = frame(s, payload, 0);
      }
      if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) <= 0) break;
    }
    if (backend >= 0) ::close(backend);
  }

  uint16_t backend_port_ = 0;
  uint8_t uid_[16];
  uint8_t public_key_[32], private_key_[32];
  std::atomic<int> rejected_{0};
  std::mutex mutex_;
  std::vector<std::pair<size_t, uint64_t>> frames_;
  std::string server_names_;
  // Last: it goes first, ending the connections before what they use.
  std::unique_ptr<ScriptedServer> server_;
};

}  // namespace vc::testing
