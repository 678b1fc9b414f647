// A root certificate authority made for a test (P-256), and how the
// engine's interception takes it as its own.
#pragma once

#include <openssl/bytestring.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "certs/certificate_builder.h"
#include "mitm/mitm_ca.h"

namespace vc::mitm::test {

struct TestRoot {
  bssl::UniquePtr<EVP_PKEY> key = vindle::certs::detail::generateP256Key();
  // Made a minute ago: a root starts at its second of creation, and TLS
  // verification reads the coarse clock (time()), which can still show the
  // second before for a tick after the precise clock has moved on.
  bssl::UniquePtr<X509> cert = vindle::certs::detail::buildRootCertificate(
      key.get(), std::chrono::system_clock::now() - std::chrono::minutes(1));
  std::vector<uint8_t> der = vindle::certs::detail::toDER(cert.get());

  // The private key as PKCS#8 DER.
  std::vector<uint8_t> pkcs8() const {
    bssl::ScopedCBB cbb;
    uint8_t* out = nullptr;
    size_t len = 0;
    CBB_init(cbb.get(), 128);
    EVP_marshal_private_key(cbb.get(), key.get());
    CBB_finish(cbb.get(), &out, &len);
    std::vector<uint8_t> bytes(out, out + len);
    OPENSSL_free(out);
    return bytes;
  }
  // Makes it the authority of `certificates`: their install's answer.
  int install(Certificates& certificates) const {
    auto key8 = pkcs8();
    return certificates.install(der.data(), der.size(), key8.data(), key8.size());
  }
};

}  // namespace vc::mitm::test
