#include "vpn/openconnect/dtls_session.h"

#include <openssl/bytestring.h>
#include <openssl/mem.h>
#include <openssl/ssl.h>

namespace vc::vpn {

namespace {
constexpr uint64_t kSerialVersion = 1;
constexpr uint64_t kTimeoutS = 86400;
constexpr unsigned kTimeTag = CBS_ASN1_CONSTRUCTED | CBS_ASN1_CONTEXT_SPECIFIC | 1;
constexpr unsigned kTimeoutTag = CBS_ASN1_CONSTRUCTED | CBS_ASN1_CONTEXT_SPECIFIC | 2;
constexpr unsigned kExtendedMasterSecretTag = CBS_ASN1_CONSTRUCTED | CBS_ASN1_CONTEXT_SPECIFIC | 17;
constexpr unsigned kIsServerTag = CBS_ASN1_CONSTRUCTED | CBS_ASN1_CONTEXT_SPECIFIC | 22;

bool add_tagged_u64(CBB* seq, unsigned tag, uint64_t v) {
  CBB child;
  return CBB_add_asn1(seq, &child, tag) && CBB_add_asn1_uint64(&child, v) && CBB_flush(seq);
}

bool add_tagged_bool(CBB* seq, unsigned tag, bool v) {
  CBB child;
  return CBB_add_asn1(seq, &child, tag) && CBB_add_asn1_bool(&child, v ? 1 : 0) && CBB_flush(seq);
}
}  // namespace

SSL_SESSION* dtls_session_build(SSL_CTX* ctx, const uint8_t* secret, size_t secret_len, const uint8_t* session_id,
                                size_t session_id_len, uint16_t cipher, time_t now, bool extended_master_secret) {
  if (ctx == nullptr || secret == nullptr || (session_id == nullptr && session_id_len != 0)) return nullptr;
  if (secret_len == 0 || secret_len > kMaxMasterSecret || session_id_len > kMaxSessionId) return nullptr;
  if (SSL_get_cipher_by_value(cipher) == nullptr) return nullptr;
  uint8_t cipher_bytes[2] = {static_cast<uint8_t>(cipher >> 8), static_cast<uint8_t>(cipher)};
  bssl::ScopedCBB cbb;
  CBB seq;
  uint8_t* der = nullptr;
  size_t der_len = 0;
  bool ok = CBB_init(cbb.get(), 256) && CBB_add_asn1(cbb.get(), &seq, CBS_ASN1_SEQUENCE) &&
            CBB_add_asn1_uint64(&seq, kSerialVersion) && CBB_add_asn1_uint64(&seq, DTLS1_2_VERSION) &&
            CBB_add_asn1_octet_string(&seq, cipher_bytes, sizeof cipher_bytes) &&
            CBB_add_asn1_octet_string(&seq, session_id, session_id_len) &&
            CBB_add_asn1_octet_string(&seq, secret, secret_len) &&
            add_tagged_u64(&seq, kTimeTag, static_cast<uint64_t>(now < 0 ? 0 : now)) &&
            add_tagged_u64(&seq, kTimeoutTag, kTimeoutS) &&
            (!extended_master_secret || add_tagged_bool(&seq, kExtendedMasterSecretTag, true)) &&
            add_tagged_bool(&seq, kIsServerTag, false) && CBB_finish(cbb.get(), &der, &der_len);
  if (!ok) return nullptr;
  SSL_SESSION* session = SSL_SESSION_from_bytes(der, der_len, ctx);
  OPENSSL_cleanse(der, der_len);
  OPENSSL_free(der);
  return session;
}

}  // namespace vc::vpn
