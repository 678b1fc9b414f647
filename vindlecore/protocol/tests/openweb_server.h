// The server side of OpenWeb for tests: an RSA key pair, the request's
// decoding and the answer's encryption (OpenWebPeer), and a loopback server
// that answers one status and then relays to the destination it was asked
// for (OpenWebServer).
#pragma once

#include <openssl/aes.h>
#include <openssl/base64.h>
#include <openssl/bn.h>
#include <openssl/bytestring.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "testing/net_helpers.h"

namespace vc::testing {

// An RSA key pair; `public_base64` is what the outbound carries.
struct OpenWebKey {
  explicit OpenWebKey(int bits = 2048) {
    rsa = RSA_new();
    BIGNUM* e = BN_new();
    BN_set_word(e, RSA_F4);
    RSA_generate_key_ex(rsa, bits, e, nullptr);
    BN_free(e);
    EVP_PKEY* pkey = EVP_PKEY_new();
    EVP_PKEY_set1_RSA(pkey, rsa);
    CBB cbb;
    CBB_init(&cbb, 0);
    EVP_marshal_public_key(&cbb, pkey);
    uint8_t* der = nullptr;
    size_t der_len = 0;
    CBB_finish(&cbb, &der, &der_len);
    std::vector<uint8_t> text(4 * ((der_len + 2) / 3) + 1);
    EVP_EncodeBlock(text.data(), der, der_len);
    public_base64 = reinterpret_cast<char*>(text.data());
    OPENSSL_free(der);
    EVP_PKEY_free(pkey);
  }
  ~OpenWebKey() { RSA_free(rsa); }
  OpenWebKey(const OpenWebKey&) = delete;
  RSA* rsa;
  std::string public_base64;
};

class OpenWebPeer {
 public:
  explicit OpenWebPeer(RSA* rsa) : rsa_(rsa) {}

  // Feeds what the client sent; true once the header is complete. The key
  // block, the filler and the header text are then known.
  bool feed(const std::string& bytes) {
    in_ += bytes;
    size_t block = RSA_size(rsa_);
    if (!keyed_) {
      if (in_.size() < block) return false;
      size_t n = 0;
      if (!RSA_decrypt(rsa_, &n, k_, sizeof k_, reinterpret_cast<const uint8_t*>(in_.data()), block,
                       RSA_PKCS1_PADDING) ||
          n != 70) {
        bad_ = true;
        return false;
      }
      AES_set_encrypt_key(k_, 128, &up_);
      AES_set_encrypt_key(k_ + 16, 128, &down_);
      memcpy(up_iv_, k_ + 32, 16);
      memcpy(down_iv_, k_ + 48, 16);
      keyed_ = true;
      in_.erase(0, block);
    }
    std::string plain = decrypt(in_);
    in_.clear();
    if (header_done_) {
      tunnel_ += plain;
      return true;
    }
    text_ += plain;
    size_t filler = k_[64];
    if (text_.size() < filler) return false;
    size_t end = text_.find("\r\n\r\n", filler);
    if (end == std::string::npos) return false;
    header_ = text_.substr(filler, end + 4 - filler);
    tunnel_ = text_.substr(end + 4);
    header_done_ = true;
    return true;
  }
  bool bad() const { return bad_; }
  // The server's IPv4 address as the key block carries it.
  std::string server_address() const {
    char t[32];
    snprintf(t, sizeof t, "%d.%d.%d.%d", k_[66] ^ k_[3], k_[67] ^ k_[2], k_[68] ^ k_[1], k_[69] ^ k_[0]);
    return t;
  }
  int skip() const { return k_[65]; }
  const std::string& header() const { return header_; }
  // Tunnel bytes the client sent after its header (decrypted), taken.
  std::string take_tunnel() {
    std::string t;
    t.swap(tunnel_);
    return t;
  }
  std::string decrypt(const std::string& wire) {
    std::string p = wire;
    AES_cfb128_encrypt(reinterpret_cast<const uint8_t*>(wire.data()), reinterpret_cast<uint8_t*>(p.data()),
                       p.size(), &up_, up_iv_, &up_num_, AES_DECRYPT);
    return p;
  }
  // The server's bytes on the wire: the first call gets `skip()` junk bytes
  // in front.
  std::string encrypt(const std::string& plain) {
    std::string p = plain;
    if (!skipped_) {
      p = std::string(static_cast<size_t>(skip()), 'J') + p;
      skipped_ = true;
    }
    std::string w = p;
    AES_cfb128_encrypt(reinterpret_cast<const uint8_t*>(p.data()), reinterpret_cast<uint8_t*>(w.data()), w.size(),
                       &down_, down_iv_, &down_num_, AES_ENCRYPT);
    return w;
  }

 private:
  RSA* rsa_;
  uint8_t k_[512] = {};
  bool keyed_ = false, header_done_ = false, skipped_ = false, bad_ = false;
  AES_KEY up_{}, down_{};
  uint8_t up_iv_[16] = {}, down_iv_[16] = {};
  int up_num_ = 0, down_num_ = 0;
  std::string in_, text_, header_, tunnel_;
};

// Answers every request with `status_text` (a status line and headers); a
// 2xx status then relays to the CONNECT destination on loopback.
class OpenWebServer {
 public:
  OpenWebServer(RSA* rsa, std::string status_text)
      : rsa_(rsa), status_(std::move(status_text)), server_([this](int c) { serve(c); }) {}
  int port() const { return server_.port(); }
  std::vector<std::string> headers() {
    std::lock_guard lock(mu_);
    return headers_;
  }

 private:
  void serve(int fd) {
    OpenWebPeer peer(rsa_);
    char buf[16384];
    while (true) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0 || peer.bad()) return;
      if (peer.feed(std::string(buf, static_cast<size_t>(n)))) break;
    }
    {
      std::lock_guard lock(mu_);
      headers_.push_back(peer.header());
    }
    send_text(fd, peer.encrypt(status_));
    if (status_.compare(9, 1, "2") != 0) return;
    std::string h = peer.header();
    size_t colon = h.find(':', 8), space = h.find(' ', 8);
    int port = atoi(h.substr(colon + 1, space - colon - 1).c_str());
    int up = connect_loopback(port);
    if (up < 0) return;
    send_text(up, peer.take_tunnel());
    pollfd fds[2] = {{fd, POLLIN, 0}, {up, POLLIN, 0}};
    while (::poll(fds, 2, 20000) > 0) {
      if (fds[0].revents) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        send_text(up, peer.decrypt(std::string(buf, static_cast<size_t>(n))));
      }
      if (fds[1].revents) {
        ssize_t n = ::recv(up, buf, sizeof buf, 0);
        if (n <= 0) break;
        send_text(fd, peer.encrypt(std::string(buf, static_cast<size_t>(n))));
      }
    }
    ::close(up);
  }

  RSA* rsa_;
  std::string status_;
  std::mutex mu_;
  std::vector<std::string> headers_;
  ScriptedServer server_;  // last: its threads stop before the rest goes
};

}  // namespace vc::testing
