#include <openssl/ssl.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "transport/tls.h"

// A server's client certificate comes from a share link, a profile or a
// subscription: PEM text (a leaf, its chain and a key, perhaps encrypted) or a
// PKCS#12 bundle in base64. The input is the credential, then a NUL and the
// passphrase.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static SSL_CTX* context = vc_tls_client_context(nullptr, 0);
  if (context == nullptr) return 0;
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t nul = input.find('\0');
  std::string credential = input.substr(0, nul);
  std::string passphrase = nul == std::string::npos ? std::string() : input.substr(nul + 1);
  passphrase.resize(std::strlen(passphrase.c_str()));
  SSL* ssl = SSL_new(context);
  if (ssl == nullptr) return 0;
  int loaded = vc::tls::apply_client_cert(ssl, credential.c_str(), passphrase.c_str());
  // Loaded means a certificate and the key that belongs to it.
  if (loaded == 0 && (SSL_get_certificate(ssl) == nullptr || SSL_get_privatekey(ssl) == nullptr)) __builtin_trap();
  SSL_free(ssl);
  return 0;
}
