#include "astrill/sealed_payload.h"

#include <openssl/aes.h>
#include <openssl/bytestring.h>
#include <openssl/mem.h>
#include <openssl/md5.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <zlib.h>

#include "astrill/provisioning_error.h"
#include "support/base64.h"
#include "support/text.h"

namespace vindle::astrill {

namespace {

using K = ProvisioningError::Kind;

const std::uint8_t* bytesOf(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// rsaEncryption, 1.2.840.113549.1.1.1
constexpr std::uint8_t kRSAEncryptionOID[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};

// One DER element of `tag` with a definite length of 1 to 4 length bytes.
bool readDER(CBS* in, unsigned tag, CBS* contents) {
  std::uint8_t t = 0;
  std::uint8_t first = 0;
  if (!CBS_get_u8(in, &t) || t != tag || !CBS_get_u8(in, &first)) return false;
  std::uint64_t length = first;
  if (first >= 0x80) {
    unsigned count = first & 0x7f;
    if (count == 0 || count > 4) return false;
    length = 0;
    for (unsigned i = 0; i < count; ++i) {
      std::uint8_t b = 0;
      if (!CBS_get_u8(in, &b)) return false;
      length = (length << 8) | b;
    }
  }
  return CBS_get_bytes(in, contents, static_cast<size_t>(length));
}

}  // namespace

void RSAFree::operator()(RSA* rsa) const { RSA_free(rsa); }

RecipientKey RecipientKey::fromDER(std::string_view der) {
  ProvisioningError invalid(K::invalidRecipientKey);
  CBS input;
  CBS_init(&input, bytesOf(der), der.size());
  CBS outer, algorithm, oid, bits;
  if (!readDER(&input, 0x30, &outer) || CBS_len(&input) != 0) throw invalid;
  if (!readDER(&outer, 0x30, &algorithm) || !readDER(&algorithm, 0x06, &oid)) throw invalid;
  if (!CBS_mem_equal(&oid, kRSAEncryptionOID, sizeof kRSAEncryptionOID)) throw invalid;
  if (!readDER(&outer, 0x03, &bits) || CBS_len(&outer) != 0) throw invalid;
  std::uint8_t unused = 0;
  if (CBS_len(&bits) <= 1 || !CBS_get_u8(&bits, &unused) || unused != 0) throw invalid;
  RSA* parsed = RSA_parse_public_key(&bits);
  if (!parsed) throw invalid;
  RecipientKey key;
  key.rsa_.reset(parsed, RSAFree{});
  if (CBS_len(&bits) != 0 || RSA_size(parsed) < 256) throw invalid;
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(bytesOf(der), der.size(), digest);
  key.keyID_ = base64Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  return key;
}

RecipientKey RecipientKey::fromPEM(std::string_view pem) {
  if (pem.find("-----BEGIN PUBLIC KEY-----") == std::string_view::npos) {
    throw ProvisioningError(K::invalidRecipientKey);
  }
  std::string joined;
  for (std::string_view row : ascii::split(pem, '\n')) {
    for (std::string_view piece : ascii::split(row, '\r')) {
      std::string_view line = ascii::trim(piece, ascii::kBlanks);
      if (line.empty() || line.starts_with("-----")) continue;
      joined += line;
    }
  }
  return fromBase64(joined);
}

RecipientKey RecipientKey::fromBase64(std::string_view text) {
  auto der = base64Decode(text);
  if (!der) throw ProvisioningError(K::invalidRecipientKey);
  return fromDER(*der);
}

size_t RecipientKey::blockSize() const { return RSA_size(rsa_.get()); }

std::optional<std::string> RecipientKey::encrypt(std::string_view plaintext) const {
  std::string out(blockSize(), '\0');
  size_t written = 0;
  if (!RSA_encrypt(rsa_.get(), &written, reinterpret_cast<std::uint8_t*>(out.data()), out.size(), bytesOf(plaintext),
                   plaintext.size(), RSA_PKCS1_PADDING)) {
    return std::nullopt;
  }
  out.resize(written);
  return out;
}

std::optional<SealedSession> SealedSession::fromSecret(std::string_view secret) {
  if (secret.size() != kSessionSecretSize) return std::nullopt;
  SealedSession s;
  s.requestKey = std::string(secret.substr(0, 16));
  s.replyKey = std::string(secret.substr(16, 16));
  s.requestIV = std::string(secret.substr(32, 16));
  s.token = s.requestIV;
  s.replyIV = std::string(secret.substr(52, 16));
  return s;
}

bool randomBytes(size_t count, std::string& out) {
  out.assign(count, '\0');
  if (count == 0) return true;
  return RAND_bytes(reinterpret_cast<std::uint8_t*>(out.data()), count) == 1;
}

std::string makeSessionSecret() {
  std::string secret;
  if (!randomBytes(kSessionSecretSize, secret)) throw ProvisioningError(K::sealingFailed);
  secret[48] = '\xC0';
  secret[49] = '\x01';
  secret[50] = '\xC0';
  secret[51] = '\xDC';
  return secret;
}

std::string sealBody(std::string_view plaintext, const RecipientKey& recipient, std::string_view secret) {
  ProvisioningError failed(K::sealingFailed);
  auto session = SealedSession::fromSecret(secret);
  if (!session) throw failed;
  auto compressed = rawDeflate(plaintext);
  if (!compressed) throw failed;
  auto keyBlock = recipient.encrypt(secret);
  if (!keyBlock) throw failed;
  std::string inner = md5(*compressed) + *compressed;
  auto sealed = aes128CFB(true, inner, session->requestKey, session->requestIV);
  if (!sealed) throw failed;
  return *keyBlock + *sealed;
}

std::string openReply(std::string_view reply, const SealedSession& session) {
  ProvisioningError invalid(K::invalidResponse);
  if (reply.size() < 33) throw invalid;
  auto plain = aes128CFB(false, reply, session.replyKey, session.replyIV);
  if (!plain) throw invalid;
  std::string_view p(*plain);
  bool tokenOK = constantTimeEquals(p.substr(0, 16), session.token);
  bool digestOK = constantTimeEquals(p.substr(16, 16), md5(p.substr(32)));
  if (!tokenOK || !digestOK) throw invalid;
  auto body = rawInflate(p.substr(32), kMaxInflatedReply);
  if (!body) throw invalid;
  return std::move(*body);
}

std::optional<std::string> rawDeflate(std::string_view data) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = const_cast<Bytef*>(bytesOf(data));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  size_t written = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END || written == 0) return std::nullopt;
  out.resize(written);
  return out;
}

std::optional<std::string> rawInflate(std::string_view data, size_t limit) {
  if (data.empty()) return std::nullopt;
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  std::string out;
  std::string step(65536, '\0');
  z.next_in = const_cast<Bytef*>(bytesOf(data));
  z.avail_in = static_cast<uInt>(data.size());
  std::optional<std::string> result;
  while (true) {
    z.next_out = reinterpret_cast<Bytef*>(step.data());
    z.avail_out = static_cast<uInt>(step.size());
    int rc = inflate(&z, Z_NO_FLUSH);
    size_t produced = step.size() - z.avail_out;
    out.append(step.data(), produced);
    if (out.size() > limit) break;
    if (rc == Z_STREAM_END) {
      if (!out.empty()) result = std::move(out);
      break;
    }
    if (rc != Z_OK) break;  // Z_BUF_ERROR: the stream ended early
    if (produced == 0 && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  return result;
}

std::optional<std::string> aes128CFB(bool encrypt, std::string_view data, std::string_view key, std::string_view iv) {
  if (key.size() != 16 || iv.size() != 16) return std::nullopt;
  AES_KEY schedule;
  if (AES_set_encrypt_key(bytesOf(key), 128, &schedule) != 0) return std::nullopt;
  std::uint8_t ivec[16];
  std::copy(iv.begin(), iv.end(), reinterpret_cast<char*>(ivec));
  std::string out(data.size(), '\0');
  int num = 0;
  if (!data.empty()) {
    AES_cfb128_encrypt(bytesOf(data), reinterpret_cast<std::uint8_t*>(out.data()), data.size(), &schedule, ivec, &num,
                       encrypt ? AES_ENCRYPT : AES_DECRYPT);
  }
  OPENSSL_cleanse(&schedule, sizeof schedule);
  return out;
}

std::string md5(std::string_view data) {
  std::uint8_t digest[MD5_DIGEST_LENGTH];
  MD5(bytesOf(data), data.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace vindle::astrill
