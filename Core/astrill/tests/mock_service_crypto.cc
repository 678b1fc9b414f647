#include "mock_service_crypto.h"

#include <openssl/aes.h>
#include <openssl/bn.h>
#include <openssl/bytestring.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/mem.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <map>
#include <mutex>
#include <stdexcept>

#include "support/base64.h"

namespace vindle::astrill::testing {

namespace {

const std::uint8_t* u8(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

std::string digest(std::string_view data) {
  std::uint8_t d[MD5_DIGEST_LENGTH];
  MD5(u8(data), data.size(), d);
  return std::string(reinterpret_cast<const char*>(d), sizeof d);
}

std::string random(size_t n) {
  std::string s(n, '\0');
  RAND_bytes(reinterpret_cast<std::uint8_t*>(s.data()), n);
  return s;
}

std::optional<std::string> inflateRaw(std::string_view data) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  std::string out(8u << 20, '\0');
  z.next_in = const_cast<Bytef*>(u8(data));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&z, Z_FINISH);
  size_t n = z.total_out;
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  out.resize(n);
  return out;
}

}  // namespace

const ServiceKey& serviceKey(unsigned bits) {
  static std::mutex mutex;
  static std::map<unsigned, ServiceKey> keys;
  std::lock_guard lock(mutex);
  auto it = keys.find(bits);
  if (it != keys.end()) return it->second;
  ServiceKey key;
  RSA* rsa = RSA_new();
  BIGNUM* e = BN_new();
  BN_set_word(e, RSA_F4);
  if (!RSA_generate_key_ex(rsa, static_cast<int>(bits), e, nullptr)) throw std::runtime_error("RSA key generation");
  BN_free(e);
  key.rsa.reset(rsa, RSA_free);
  EVP_PKEY* pkey = EVP_PKEY_new();
  RSA_up_ref(rsa);
  EVP_PKEY_assign_RSA(pkey, rsa);
  CBB cbb;
  CBB_init(&cbb, 0);
  EVP_marshal_public_key(&cbb, pkey);
  std::uint8_t* der = nullptr;
  size_t derLength = 0;
  CBB_finish(&cbb, &der, &derLength);
  key.spkiDER.assign(reinterpret_cast<char*>(der), derLength);
  OPENSSL_free(der);
  EVP_PKEY_free(pkey);
  key.spkiBase64 = base64Encode(key.spkiDER);
  key.pem = "-----BEGIN PUBLIC KEY-----\r\n";
  for (size_t i = 0; i < key.spkiBase64.size(); i += 64) key.pem += key.spkiBase64.substr(i, 64) + "\r\n";
  key.pem += "-----END PUBLIC KEY-----\r\n";
  return keys.emplace(bits, std::move(key)).first->second;
}

std::string cfb128(bool encrypt, std::string_view data, std::string_view key, std::string_view iv) {
  AES_KEY schedule;
  AES_set_encrypt_key(u8(key), 128, &schedule);
  std::uint8_t feedback[16];
  std::copy(iv.begin(), iv.end(), reinterpret_cast<char*>(feedback));
  std::string out(data.size(), '\0');
  for (size_t block = 0; block < data.size(); block += 16) {
    std::uint8_t stream[16];
    AES_encrypt(feedback, stream, &schedule);
    size_t n = std::min<size_t>(16, data.size() - block);
    for (size_t i = 0; i < n; ++i) {
      auto in = static_cast<std::uint8_t>(data[block + i]);
      auto o = static_cast<std::uint8_t>(in ^ stream[i]);
      out[block + i] = static_cast<char>(o);
      feedback[i] = encrypt ? o : in;
    }
  }
  return out;
}

std::string deflateRaw(std::string_view data) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = const_cast<Bytef*>(u8(data));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::optional<OpenedRequest> openSealedRequest(std::string_view body, const ServiceKey& key) {
  size_t block = RSA_size(key.rsa.get());
  if (body.size() < block + 16) return std::nullopt;
  std::string secret(block, '\0');
  int n = RSA_private_decrypt(static_cast<int>(block), u8(body), reinterpret_cast<std::uint8_t*>(secret.data()),
                              key.rsa.get(), RSA_PKCS1_PADDING);
  if (n != 68) return std::nullopt;
  secret.resize(68);
  std::string inner = cfb128(false, body.substr(block), secret.substr(0, 16), secret.substr(32, 16));
  OpenedRequest opened;
  opened.compressed = inner.substr(16);
  if (digest(opened.compressed) != inner.substr(0, 16)) return std::nullopt;
  auto message = inflateRaw(opened.compressed);
  if (!message) return std::nullopt;
  opened.secret = std::move(secret);
  opened.message = std::move(*message);
  return opened;
}

std::string sealReply(std::string_view compressed, std::string_view secret) {
  std::string plain = std::string(secret.substr(32, 16)) + digest(compressed) + std::string(compressed);
  return cfb128(true, plain, secret.substr(16, 16), secret.substr(52, 16));
}

std::optional<std::string> openAuthRequest(std::string_view datagram, const ServiceKey& key) {
  size_t block = RSA_size(key.rsa.get());
  if (datagram.size() < block) return std::nullopt;
  std::string plain(block, '\0');
  int n = RSA_private_decrypt(static_cast<int>(block), u8(datagram), reinterpret_cast<std::uint8_t*>(plain.data()),
                              key.rsa.get(), RSA_PKCS1_PADDING);
  if (n != 200) return std::nullopt;
  plain.resize(200);
  if (digest(std::string_view(plain).substr(18)) != plain.substr(2, 16)) return std::nullopt;
  return plain;
}

std::string makeAuthReply(std::string_view request, std::string_view payload, int status, bool tamper,
                          size_t trailing) {
  std::string replyKey(request.substr(32, 16));
  std::string nonce(request.substr(24, 8));
  std::string body = std::string("\xC0\x01\xC0\xD3\x81\x00", 6) + nonce;
  body.push_back(static_cast<char>(status >> 8));
  body.push_back(static_cast<char>(status & 255));
  body += payload;
  size_t used = 18 + body.size();
  std::string p;
  p.push_back(static_cast<char>(used >> 8));
  p.push_back(static_cast<char>(used & 255));
  p += digest(body);
  p += body;
  p += random(trailing);
  if (tamper) p[40] = static_cast<char>(p[40] ^ 0x5a);
  std::string iv = random(16);
  return iv + cfb128(true, p, replyKey, iv);
}

}  // namespace vindle::astrill::testing
