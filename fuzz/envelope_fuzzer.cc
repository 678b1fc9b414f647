// The signed provider directory: envelope JSON, strict base64, signature test
// and the directory's strict reader, on untrusted bytes.
#include <cstdint>
#include <string_view>

#include "providers/directory_envelope.h"
#include "providers/provider_support.h"
#include "support/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace vindle::providers;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The RFC 8032 test key 1; no input is expected to carry a valid signature,
  // but every step before the signature test runs.
  static const TrustTable trust{{"prov-2026-01", "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="}};
  (void)verifyDirectoryEnvelope(text, trust);
  if (auto decoded = strictBase64Decode(text)) {
    if (vindle::base64Encode(*decoded) != text) __builtin_trap();
  }
  if (auto json = parseReply(text)) {
    if (auto directory = ProviderDirectory::fromJSON(*json)) {
      auto again = ProviderDirectory::fromJSON(directory->toJSON());
      if (!again || !(*again == *directory)) __builtin_trap();
      (void)directory->mergedProviders(ProviderDirectory::builtIn().providers);
    }
  }
  return 0;
}
