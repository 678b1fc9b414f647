// The forwarders of gnutls_library.h. Each row is a function as GnuTLS's
// headers declare it (the compiler checks every definition against them);
// one that a QUIC file newly calls needs its row here, else the link fails.
#include "transport/quic/gnutls_library.h"

#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <cstdio>
#include <cstdlib>

#include "common/loaded_library.h"

// The library's name carries its ABI: GnuTLS 3 is libgnutls.so.30.
static_assert(GNUTLS_VERSION_MAJOR == 3, "the forwarders open libgnutls.so.30");

namespace vc::quic {
namespace {

constexpr const char* kGnutlsLibraryName = "libgnutls.so.30";

// X(return type, name, parameters, arguments)
#define VC_GNUTLS_FUNCTIONS(X) \
  X(int, gnutls_aead_cipher_decrypt, (gnutls_aead_cipher_hd_t handle, const void *nonce, size_t nonce_len, const void *auth, size_t auth_len, size_t tag_size, const void *ctext, size_t ctext_len, void *ptext, size_t *ptext_len), (handle, nonce, nonce_len, auth, auth_len, tag_size, ctext, ctext_len, ptext, ptext_len)) \
  X(void, gnutls_aead_cipher_deinit, (gnutls_aead_cipher_hd_t handle), (handle)) \
  X(int, gnutls_aead_cipher_encrypt, (gnutls_aead_cipher_hd_t handle, const void *nonce, size_t nonce_len, const void *auth, size_t auth_len, size_t tag_size, const void *ptext, size_t ptext_len, void *ctext, size_t *ctext_len), (handle, nonce, nonce_len, auth, auth_len, tag_size, ptext, ptext_len, ctext, ctext_len)) \
  X(int, gnutls_aead_cipher_init, (gnutls_aead_cipher_hd_t * handle, gnutls_cipher_algorithm_t cipher, const gnutls_datum_t * key), (handle, cipher, key)) \
  X(const char *, gnutls_alert_get_strname, (gnutls_alert_description_t alert), (alert)) \
  X(int, gnutls_alert_send_appropriate, (gnutls_session_t session, int err), (session, err)) \
  X(void, gnutls_alert_set_read_function, (gnutls_session_t session, gnutls_alert_read_func func), (session, func)) \
  X(int, gnutls_alpn_get_selected_protocol, (gnutls_session_t session, gnutls_datum_t * protocol), (session, protocol)) \
  X(int, gnutls_alpn_set_protocols, (gnutls_session_t session, const gnutls_datum_t * protocols, unsigned protocols_size, unsigned flags), (session, protocols, protocols_size, flags)) \
  X(int, gnutls_base64_encode2, (const gnutls_datum_t * data, gnutls_datum_t * result), (data, result)) \
  X(int, gnutls_buffer_append_data, (gnutls_buffer_t a0, const void *data, size_t data_size), (a0, data, data_size)) \
  X(int, gnutls_certificate_allocate_credentials, (gnutls_certificate_credentials_t * res), (res)) \
  X(void, gnutls_certificate_free_credentials, (gnutls_certificate_credentials_t sc), (sc)) \
  X(const gnutls_datum_t *, gnutls_certificate_get_peers, (gnutls_session_t session, unsigned int *list_size), (session, list_size)) \
  X(void, gnutls_certificate_set_verify_function, (gnutls_certificate_credentials_t cred, gnutls_certificate_verify_function * func), (cred, func)) \
  X(int, gnutls_certificate_set_x509_system_trust, (gnutls_certificate_credentials_t cred), (cred)) \
  X(int, gnutls_certificate_set_x509_trust_file, (gnutls_certificate_credentials_t cred, const char *cafile, gnutls_x509_crt_fmt_t type), (cred, cafile, type)) \
  X(int, gnutls_certificate_verification_status_print, (unsigned int status, gnutls_certificate_type_t type, gnutls_datum_t * out, unsigned int flags), (status, type, out, flags)) \
  X(int, gnutls_certificate_verify_peers, (gnutls_session_t session, gnutls_typed_vdata_st * data, unsigned int elements, unsigned int *status), (session, data, elements, status)) \
  X(int, gnutls_certificate_verify_peers2, (gnutls_session_t session, unsigned int *status), (session, status)) \
  X(int, gnutls_certificate_verify_peers3, (gnutls_session_t session, const char *hostname, unsigned int *status), (session, hostname, status)) \
  X(void, gnutls_cipher_deinit, (gnutls_cipher_hd_t handle), (handle)) \
  X(int, gnutls_cipher_encrypt2, (gnutls_cipher_hd_t handle, const void *text, size_t textlen, void *ciphertext, size_t ciphertextlen), (handle, text, textlen, ciphertext, ciphertextlen)) \
  X(gnutls_cipher_algorithm_t, gnutls_cipher_get, (gnutls_session_t session), (session)) \
  X(unsigned, gnutls_cipher_get_iv_size, (gnutls_cipher_algorithm_t algorithm), (algorithm)) \
  X(size_t, gnutls_cipher_get_key_size, (gnutls_cipher_algorithm_t algorithm), (algorithm)) \
  X(unsigned, gnutls_cipher_get_tag_size, (gnutls_cipher_algorithm_t algorithm), (algorithm)) \
  X(int, gnutls_cipher_init, (gnutls_cipher_hd_t * handle, gnutls_cipher_algorithm_t cipher, const gnutls_datum_t * key, const gnutls_datum_t * iv), (handle, cipher, key, iv)) \
  X(void, gnutls_cipher_set_iv, (gnutls_cipher_hd_t handle, void *iv, size_t ivlen), (handle, iv, ivlen)) \
  X(int, gnutls_credentials_set, (gnutls_session_t session, gnutls_credentials_type_t type, void *cred), (session, type, cred)) \
  X(void, gnutls_deinit, (gnutls_session_t session), (session)) \
  X(gnutls_cipher_algorithm_t, gnutls_early_cipher_get, (gnutls_session_t session), (session)) \
  X(gnutls_digest_algorithm_t, gnutls_early_prf_hash_get, (const gnutls_session_t session), (session)) \
  X(int, gnutls_error_is_fatal, (int error), (error)) \
  X(int, gnutls_handshake, (gnutls_session_t session), (session)) \
  X(void, gnutls_handshake_set_read_function, (gnutls_session_t session, gnutls_handshake_read_func func), (session, func)) \
  X(void, gnutls_handshake_set_secret_function, (gnutls_session_t session, gnutls_handshake_secret_func func), (session, func)) \
  X(int, gnutls_handshake_write, (gnutls_session_t session, gnutls_record_encryption_level_t level, const void *data, size_t data_size), (session, level, data, data_size)) \
  X(int, gnutls_hash_fast, (gnutls_digest_algorithm_t algorithm, const void *text, size_t textlen, void *digest), (algorithm, text, textlen, digest)) \
  X(unsigned, gnutls_hash_get_len, (gnutls_digest_algorithm_t algorithm), (algorithm)) \
  X(int, gnutls_hkdf_expand, (gnutls_mac_algorithm_t mac, const gnutls_datum_t *key, const gnutls_datum_t *info, void *output, size_t length), (mac, key, info, output, length)) \
  X(int, gnutls_hkdf_extract, (gnutls_mac_algorithm_t mac, const gnutls_datum_t *key, const gnutls_datum_t *salt, void *output), (mac, key, salt, output)) \
  X(int, gnutls_init, (gnutls_session_t * session, unsigned int flags), (session, flags)) \
  X(gnutls_digest_algorithm_t, gnutls_prf_hash_get, (const gnutls_session_t session), (session)) \
  X(int, gnutls_prf_rfc5705, (gnutls_session_t session, size_t label_size, const char *label, size_t context_size, const char *context, size_t outsize, char *out), (session, label_size, label, context_size, context, outsize, out)) \
  X(int, gnutls_priority_set_direct, (gnutls_session_t session, const char *priorities, const char **err_pos), (session, priorities, err_pos)) \
  X(void, gnutls_pubkey_deinit, (gnutls_pubkey_t key), (key)) \
  X(int, gnutls_pubkey_export2, (gnutls_pubkey_t key, gnutls_x509_crt_fmt_t format, gnutls_datum_t * out), (key, format, out)) \
  X(int, gnutls_pubkey_import_x509, (gnutls_pubkey_t key, gnutls_x509_crt_t crt, unsigned int flags), (key, crt, flags)) \
  X(int, gnutls_pubkey_init, (gnutls_pubkey_t * key), (key)) \
  X(int, gnutls_rnd, (gnutls_rnd_level_t level, void *data, size_t len), (level, data, len)) \
  X(int, gnutls_server_name_set, (gnutls_session_t session, gnutls_server_name_type_t type, const void *name, size_t name_length), (session, type, name, name_length)) \
  X(int, gnutls_session_ext_register, (gnutls_session_t a0, const char *name, int type, gnutls_ext_parse_type_t parse_point, gnutls_ext_recv_func recv_func, gnutls_ext_send_func send_func, gnutls_ext_deinit_data_func deinit_func, gnutls_ext_pack_func pack_func, gnutls_ext_unpack_func unpack_func, unsigned flags), (a0, name, type, parse_point, recv_func, send_func, deinit_func, pack_func, unpack_func, flags)) \
  X(void *, gnutls_session_get_ptr, (gnutls_session_t session), (session)) \
  X(void, gnutls_session_set_ptr, (gnutls_session_t session, void *ptr), (session, ptr)) \
  X(const char *, gnutls_strerror, (int error), (error)) \
  X(void, gnutls_x509_crt_deinit, (gnutls_x509_crt_t cert), (cert)) \
  X(int, gnutls_x509_crt_import, (gnutls_x509_crt_t cert, const gnutls_datum_t * data, gnutls_x509_crt_fmt_t format), (cert, data, format)) \
  X(int, gnutls_x509_crt_init, (gnutls_x509_crt_t * cert), (cert))


struct GnutlsFunctions {
#define VC_GNUTLS_POINTER(ret, name, params, args) decltype(&::name) name = nullptr;
  VC_GNUTLS_FUNCTIONS(VC_GNUTLS_POINTER)
#undef VC_GNUTLS_POINTER
  gnutls_free_function* free = nullptr;  // the address of GnuTLS's gnutls_free
};

struct GnutlsLoad {
  GnutlsFunctions functions;
  std::string error;  // empty once loaded
};

GnutlsLoad open_gnutls() {
  GnutlsLoad load;
  void* handle = open_loaded_library(kGnutlsLibraryName, "GnuTLS", load.error);
  if (handle == nullptr) return load;
  const char* missing = nullptr;
#define VC_GNUTLS_RESOLVE(ret, name, params, args)                                 \
  load.functions.name = loaded_library_symbol<decltype(&::name)>(handle, #name); \
  if (load.functions.name == nullptr && missing == nullptr) missing = #name;
  VC_GNUTLS_FUNCTIONS(VC_GNUTLS_RESOLVE)
#undef VC_GNUTLS_RESOLVE
  load.functions.free = static_cast<gnutls_free_function*>(::dlsym(handle, "gnutls_free"));
  if (load.functions.free == nullptr && missing == nullptr) missing = "gnutls_free";
  if (missing != nullptr)
    load.error = std::string("GnuTLS (") + kGnutlsLibraryName + ") lacks " + missing + ": too old a version";
  return load;
}

const GnutlsLoad& gnutls_load() {
  // The one library of the process, opened by the first caller of any thread.
  static const GnutlsLoad load = open_gnutls();
  return load;
}

const GnutlsFunctions& gnutls_functions() {
  const GnutlsLoad& load = gnutls_load();
  if (!load.error.empty()) {
    std::fprintf(stderr, "QUIC used without GnuTLS: %s\n", load.error.c_str());
    std::abort();
  }
  return load.functions;
}

}  // namespace

bool gnutls_library_ready(std::string* why) {
  const GnutlsLoad& load = gnutls_load();
  if (!load.error.empty() && why != nullptr) *why = load.error;
  return load.error.empty();
}

void gnutls_library_free(void* data) { (*gnutls_functions().free)(data); }

bool gnutls_library_sha256(const void* data, std::size_t length, std::uint8_t digest[32]) {
  return gnutls_library_ready(nullptr) && gnutls_hash_fast(GNUTLS_DIG_SHA256, data, length, digest) == 0;
}

}  // namespace vc::quic

// Hidden: they stand in for GnuTLS only inside this engine's own code, and
// GnuTLS itself, once loaded, keeps calling its own functions.
#define VC_GNUTLS_FORWARD(ret, name, params, args) \
  extern "C" __attribute__((visibility("hidden"))) ret name params { return vc::quic::gnutls_functions().name args; }
VC_GNUTLS_FUNCTIONS(VC_GNUTLS_FORWARD)
#undef VC_GNUTLS_FORWARD
