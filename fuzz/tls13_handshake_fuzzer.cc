// The in-house TLS 1.3 client on untrusted server bytes. The first byte picks
// the mode: raw bytes as the whole server side (record framing, ServerHello),
// or a well-formed ServerHello followed by the input sealed under the real
// handshake keys (EncryptedExtensions, Certificate, CertificateVerify,
// Finished and what follows). Nothing may crash or overrun.
#include <string.h>

#include <openssl/aead.h>
#include <openssl/curve25519.h>
#include <openssl/digest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "transport/tls13_client.h"

namespace {

struct Script {
  std::string incoming;
  std::string sent;
};

int32_t script_read(vc_sock_io_t* io, uint8_t* b, size_t n) {
  auto* s = static_cast<Script*>(io->state);
  if (s->incoming.empty()) return -1;
  size_t k = std::min(n, s->incoming.size());
  memcpy(b, s->incoming.data(), k);
  s->incoming.erase(0, k);
  return static_cast<int32_t>(k);
}
int32_t script_write(vc_sock_io_t* io, const uint8_t* b, size_t n) {
  static_cast<Script*>(io->state)->sent.append(reinterpret_cast<const char*>(b), n);
  return static_cast<int32_t>(n);
}
void script_close(vc_sock_io_t*) {}

struct Capture final : vc::tls13::Client::Hooks {
  void seal_client_hello(uint8_t* m, size_t len, const uint8_t priv[32]) override {
    hello.assign(m, m + len);
    memcpy(key, priv, 32);
  }
  bool check_leaf(const uint8_t*, size_t) override { return true; }
  std::vector<uint8_t> hello;
  uint8_t key[32];
};

void put_record(std::string& out, uint8_t type, const uint8_t* b, size_t n) {
  out += static_cast<char>(type);
  out += "\x03\x03";
  out += static_cast<char>(n >> 8);
  out += static_cast<char>(n & 0xff);
  out.append(reinterpret_cast<const char*>(b), n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Script script;
  vc_sock_io_t io{&script, -1, &script_read, &script_write, &script_close};
  Capture capture;
  vc::tls13::HelloOptions options;
  options.server_name = "example.com";
  options.fingerprint = data[0] % 6;
  vc::tls13::Client client(&io, options, &capture, "[FUZZ]");
  if (data[0] < 128) {
    script.incoming.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  } else {
    // Start the handshake to learn the hello, then answer it properly.
    client.step();
    if (capture.hello.size() < 71) return 0;
    uint8_t server_priv[32], server_pub[32], shared[32];
    X25519_keypair(server_pub, server_priv);
    if (!X25519(shared, capture.key, server_pub)) return 0;
    std::vector<uint8_t> sh = {2, 0, 0, 0, 3, 3};
    sh.insert(sh.end(), 32, 0x42);
    sh.push_back(32);
    sh.insert(sh.end(), capture.hello.begin() + 39, capture.hello.begin() + 71);
    const uint8_t tail[] = {0x13, 0x01, 0, 0, 46, 0, 0x2b, 0, 2, 3, 4, 0, 0x33, 0, 36, 0, 0x1d, 0, 32};
    sh.insert(sh.end(), tail, tail + sizeof tail);
    sh.insert(sh.end(), server_pub, server_pub + 32);
    sh[3] = static_cast<uint8_t>(sh.size() - 4);
    uint8_t th[32];
    bssl::ScopedEVP_MD_CTX md;
    EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
    EVP_DigestUpdate(md.get(), capture.hello.data(), capture.hello.size());
    EVP_DigestUpdate(md.get(), sh.data(), sh.size());
    EVP_DigestFinal_ex(md.get(), th, nullptr);
    vc::tls13::HandshakeSecrets secrets;
    vc::tls13::TrafficKeys keys;
    if (!vc::tls13::handshake_secrets(EVP_sha256(), shared, 32, th, secrets) ||
        !vc::tls13::traffic_keys(EVP_sha256(), EVP_aead_aes_128_gcm(), secrets.server, keys))
      return 0;
    put_record(script.incoming, 22, sh.data(), sh.size());
    bssl::ScopedEVP_AEAD_CTX aead;
    EVP_AEAD_CTX_init(aead.get(), EVP_aead_aes_128_gcm(), keys.key, keys.key_len, 16, nullptr);
    // The rest of the input: records of up to 255 bytes, each ending with its content type.
    uint64_t seq = 0;
    for (size_t at = 1; at < size;) {
      size_t n = std::min<size_t>(data[at], size - at - 1);
      std::vector<uint8_t> plain(data + at + 1, data + at + 1 + n);
      plain.push_back(22);
      at += 1 + n;
      uint8_t nonce[12];
      memcpy(nonce, keys.iv, 12);
      for (int i = 0; i < 8; ++i) nonce[4 + i] ^= static_cast<uint8_t>(seq >> (56 - 8 * i));
      ++seq;
      uint8_t header[5] = {23, 3, 3, static_cast<uint8_t>((plain.size() + 16) >> 8),
                           static_cast<uint8_t>((plain.size() + 16) & 0xff)};
      std::vector<uint8_t> sealed(plain.size() + 16);
      size_t sealed_len = 0;
      EVP_AEAD_CTX_seal(aead.get(), sealed.data(), &sealed_len, sealed.size(), nonce, 12, plain.data(), plain.size(),
                        header, 5);
      put_record(script.incoming, 23, sealed.data(), sealed_len);
    }
  }
  uint8_t buf[4096];
  for (int i = 0; i < 1000; ++i) {
    if (client.read(buf, sizeof buf) < 0) break;
    if (script.incoming.empty()) break;
  }
  client.write(reinterpret_cast<const uint8_t*>("x"), 1);
  return 0;
}
