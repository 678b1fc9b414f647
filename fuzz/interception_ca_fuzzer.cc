// Stored or handed-over interception roots: the credential file's two items
// (X9.63 key, certificate DER) and the engine's installation of a root.
// Input: two bytes of certificate length (big-endian), the certificate, the key.
#include <cstdint>
#include <string_view>

#include "certs/certificate_builder.h"
#include "mitm/mitm_ca.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t certLength = (size_t{data[0]} << 8) | data[1];
  if (certLength > size - 2) certLength = size - 2;
  const std::uint8_t* cert = data + 2;
  const std::uint8_t* key = cert + certLength;
  size_t keyLength = size - 2 - certLength;
  std::string_view certText(reinterpret_cast<const char*>(cert), certLength);
  std::string_view keyText(reinterpret_cast<const char*>(key), keyLength);

  auto parsedKey = vindle::certs::detail::parsePrivateKeyX963(keyText);
  auto parsedCert = vindle::certs::detail::fromDER(certText);
  if (parsedCert) (void)vindle::certs::detail::notAfter(parsedCert.get());
  if (parsedKey) {
    // A key that parses encodes back to the same bytes.
    auto back = vindle::certs::detail::privateKeyX963(parsedKey.get());
    if (std::string_view(reinterpret_cast<const char*>(back.bytes.data()), back.bytes.size()) != keyText)
      __builtin_trap();
  }
  vc::mitm::Certificates certificates;
  if (certificates.install(cert, certLength, key, keyLength) == 0) {
    if (!certificates.installed()) __builtin_trap();
    std::uint8_t der[4096];
    (void)certificates.leaf_der("fuzz.test", der, sizeof der);
  }
  return 0;
}
