// TLS over bytes that come and go through memory instead of a socket: the
// owner writes what arrives into the input BIO and sends what the session
// leaves in the output BIO.
#pragma once

#include <openssl/bio.h>
#include <openssl/ssl.h>

namespace vc {

// Gives ssl its input and output memory BIOs; an empty input reads as "wait",
// not as the end. The BIOs through *in and *out when asked for. False (ssl
// untouched) when memory runs out.
inline bool set_memory_bios(SSL* ssl, BIO** in = nullptr, BIO** out = nullptr) {
  BIO* rbio = BIO_new(BIO_s_mem());
  BIO* wbio = BIO_new(BIO_s_mem());
  if (rbio == nullptr || wbio == nullptr) {
    BIO_free(rbio);
    BIO_free(wbio);
    return false;
  }
  BIO_set_mem_eof_return(rbio, -1);
  SSL_set_bio(ssl, rbio, wbio);
  if (in != nullptr) *in = rbio;
  if (out != nullptr) *out = wbio;
  return true;
}

}  // namespace vc
