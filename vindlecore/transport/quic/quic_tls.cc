#include "transport/quic/quic_tls.h"

#include <arpa/inet.h>
#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <sys/random.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "transport/quic/gnutls_library.h"

namespace vc::quic {

namespace {

constexpr const char* kPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:+AES-128-CCM:"
    "-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:+GROUP-SECP521R1:%DISABLE_TLS13_COMPAT_MODE";

bool address_bytes(const std::string& text, std::vector<uint8_t>& out) {
  std::string bare = text;
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  uint8_t ip[16];
  if (inet_pton(AF_INET, bare.c_str(), ip) == 1) {
    out.assign(ip, ip + 4);
    return true;
  }
  if (inet_pton(AF_INET6, bare.c_str(), ip) == 1) {
    out.assign(ip, ip + 16);
    return true;
  }
  return false;
}

}  // namespace

void fill_random(uint8_t* dest, size_t length) {
  while (length > 0) {
    ssize_t n = ::getrandom(dest, length, 0);
    if (n <= 0) continue;
    dest += n;
    length -= static_cast<size_t>(n);
  }
}

ngtcp2_cid random_cid(size_t length) {
  ngtcp2_cid cid{};
  cid.datalen = length;
  fill_random(cid.data, cid.datalen);
  return cid;
}

void set_client_crypto_callbacks(ngtcp2_callbacks& cb) {
  cb.client_initial = ngtcp2_crypto_client_initial_cb;
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = [](uint8_t* dest, size_t length, const ngtcp2_rand_ctx*) { fill_random(dest, length); };
  cb.get_new_connection_id = [](ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t cidlen, void*) {
    *cid = random_cid(cidlen);
    fill_random(token, NGTCP2_STATELESS_RESET_TOKENLEN);
    return 0;
  };
}

std::string spki_pin_of(const uint8_t* der, size_t length) {
  if (!gnutls_library_ready(nullptr)) return "";
  gnutls_x509_crt_t crt = nullptr;
  gnutls_pubkey_t key = nullptr;
  std::string result;
  gnutls_datum_t in{const_cast<unsigned char*>(der), static_cast<unsigned>(length)};
  gnutls_datum_t spki{nullptr, 0};
  if (gnutls_x509_crt_init(&crt) == 0 && gnutls_x509_crt_import(crt, &in, GNUTLS_X509_FMT_DER) == 0 &&
      gnutls_pubkey_init(&key) == 0 && gnutls_pubkey_import_x509(key, crt, 0) == 0 &&
      gnutls_pubkey_export2(key, GNUTLS_X509_FMT_DER, &spki) == 0) {
    uint8_t digest[32];
    gnutls_datum_t b64{nullptr, 0};
    gnutls_datum_t raw{digest, sizeof digest};
    if (gnutls_hash_fast(GNUTLS_DIG_SHA256, spki.data, spki.size, digest) == 0 &&
        gnutls_base64_encode2(&raw, &b64) == 0) {
      result.assign(reinterpret_cast<char*>(b64.data), b64.size);
      gnutls_library_free(b64.data);
    }
  }
  if (spki.data != nullptr) gnutls_library_free(spki.data);
  if (key != nullptr) gnutls_pubkey_deinit(key);
  if (crt != nullptr) gnutls_x509_crt_deinit(crt);
  return result;
}

ClientTls::~ClientTls() {
  if (session_ != nullptr) gnutls_deinit(session_);
  if (cred_ != nullptr) gnutls_certificate_free_credentials(cred_);
}

bool ClientTls::init(const TlsOptions& options, std::string* why) {
  auto fail = [why](const char* text) {
    if (why != nullptr) *why = text;
    return false;
  };
  if (options.alpn.empty()) return fail("an ALPN is required");
  if (!gnutls_library_ready(why)) return false;
  allow_insecure_ = options.allow_insecure;
  spki_pin_ = options.spki_pin;
  if (!options.cert_sha256.empty() && options.cert_sha256.size() != 32) return fail("a certificate pin of 32 bytes");
  cert_sha256_ = options.cert_sha256;
  verify_name_ = options.verify_name.empty() ? options.server_name : options.verify_name;
  if (gnutls_certificate_allocate_credentials(&cred_) != 0) return fail("TLS credentials");
  if (!allow_insecure_) {
    const char* env = getenv("SSL_CERT_FILE");
    std::string file = !options.ca_file.empty() ? options.ca_file : env != nullptr ? env : "";
    int loaded = file.empty() ? gnutls_certificate_set_x509_system_trust(cred_)
                              : gnutls_certificate_set_x509_trust_file(cred_, file.c_str(), GNUTLS_X509_FMT_PEM);
    if (loaded <= 0) return fail("cannot load trusted certificates");
  }
  gnutls_certificate_set_verify_function(cred_, &ClientTls::verify_cb);
  if (gnutls_init(&session_, GNUTLS_CLIENT | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_END_OF_EARLY_DATA) != 0 ||
      ngtcp2_crypto_gnutls_configure_client_session(session_) != 0 ||
      gnutls_priority_set_direct(session_, kPriority, nullptr) != 0 ||
      gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, cred_) != 0) {
    return fail("TLS session");
  }
  // An address literal is never sent as SNI; the certificate must name it.
  std::vector<uint8_t> sni_ip;
  if (!options.server_name.empty() && !address_bytes(options.server_name, sni_ip))
    gnutls_server_name_set(session_, GNUTLS_NAME_DNS, options.server_name.data(), options.server_name.size());
  address_bytes(verify_name_, ip_bytes_);
  std::vector<gnutls_datum_t> protocols;
  for (const auto& a : options.alpn) {
    if (a.empty() || a.size() > 255) return fail("ALPN of 1 to 255 bytes");
    protocols.push_back({reinterpret_cast<unsigned char*>(const_cast<char*>(a.data())), static_cast<unsigned>(a.size())});
  }
  if (gnutls_alpn_set_protocols(session_, protocols.data(), static_cast<unsigned>(protocols.size()),
                                GNUTLS_ALPN_MANDATORY) != 0)
    return fail("ALPN");
  ref_.self = this;
  gnutls_session_set_ptr(session_, &ref_);
  return true;
}

int ClientTls::verify_cb(gnutls_session_t session) {
  auto* ref = static_cast<Ref*>(gnutls_session_get_ptr(session));
  if (ref == nullptr || ref->self == nullptr) return -1;
  return ref->self->verify();
}

void ClientTls::bind(ngtcp2_crypto_get_conn get_conn, void* user_data) {
  ref_.conn_ref.get_conn = get_conn;
  ref_.conn_ref.user_data = user_data;
}

int ClientTls::verify() {
  verify_error_.clear();
  unsigned count = 0;
  const gnutls_datum_t* chain = gnutls_certificate_get_peers(session_, &count);
  if (chain == nullptr || count == 0) {
    verify_error_ = "the server sent no certificate";
    return -1;
  }
  if (!allow_insecure_) {
    unsigned status = 0;
    int rv;
    if (!ip_bytes_.empty()) {
      gnutls_typed_vdata_st data{GNUTLS_DT_IP_ADDRESS, ip_bytes_.data(), static_cast<unsigned>(ip_bytes_.size())};
      rv = gnutls_certificate_verify_peers(session_, &data, 1, &status);
    } else if (!verify_name_.empty()) {
      rv = gnutls_certificate_verify_peers3(session_, verify_name_.c_str(), &status);
    } else {
      rv = gnutls_certificate_verify_peers2(session_, &status);
    }
    if (rv != 0 || status != 0) {
      gnutls_datum_t text{nullptr, 0};
      if (rv == 0 && gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text, 0) == 0) {
        verify_error_.assign(reinterpret_cast<char*>(text.data), text.size);
        gnutls_library_free(text.data);
      } else {
        verify_error_ = gnutls_strerror(rv);
      }
      return -1;
    }
  }
  if (!spki_pin_.empty()) {
    std::string got = spki_pin_of(chain[0].data, chain[0].size);
    if (got != spki_pin_) {
      verify_error_ = "certificate pin mismatch";
      return -1;
    }
  }
  if (!cert_sha256_.empty()) {
    unsigned char digest[32];
    if (gnutls_hash_fast(GNUTLS_DIG_SHA256, chain[0].data, chain[0].size, digest) != 0 ||
        std::string_view(reinterpret_cast<const char*>(digest), sizeof digest) != cert_sha256_) {
      verify_error_ = "certificate fingerprint mismatch";
      return -1;
    }
  }
  return 0;
}

std::string ClientTls::selected_alpn() const {
  gnutls_datum_t p{nullptr, 0};
  if (session_ == nullptr || gnutls_alpn_get_selected_protocol(session_, &p) != 0) return "";
  return std::string(reinterpret_cast<char*>(p.data), p.size);
}

bool ClientTls::export_keying_material(uint8_t* out, size_t out_len, const std::string& label,
                                       const uint8_t* context, size_t context_len) const {
  if (session_ == nullptr || out == nullptr) return false;
  return gnutls_prf_rfc5705(session_, label.size(), label.data(), context_len,
                            reinterpret_cast<const char*>(context), out_len, reinterpret_cast<char*>(out)) == 0;
}

}  // namespace vc::quic
