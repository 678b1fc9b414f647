#include <cstdint>
#include <string>
#include <string_view>

#include "astrill/provisioning_error.h"
#include "astrill/sealed_payload.h"

// Replies opened under the fixed secret bytes 0..67 (the seeds are sealed
// under the same secret, so the fuzzer reaches the inflater).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static const auto session = [] {
    std::string secret(68, '\0');
    for (size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<char>(i);
    return *vindle::astrill::SealedSession::fromSecret(secret);
  }();
  std::string_view reply(reinterpret_cast<const char*>(data), size);
  try {
    auto plain = vindle::astrill::openReply(reply, session);
    if (plain.empty() || plain.size() > vindle::astrill::kMaxInflatedReply) __builtin_trap();
  } catch (const vindle::astrill::ProvisioningError&) {
  }
  return 0;
}
