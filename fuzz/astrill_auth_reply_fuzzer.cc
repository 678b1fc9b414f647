#include <cstdint>
#include <string>
#include <string_view>

#include "astrill/provisioning_error.h"
#include "astrill/server_auth_message.h"

// Datagrams opened with the reply key 16 x 0x52 and the nonce "NNNNNNNN" (the
// seeds use the same), and every input read as a payload.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    auto result = vindle::astrill::ServerAuthResult::open(bytes, std::string(16, 'R'), "NNNNNNNN");
    if (result.serverPublicKey.size() != 32 || result.addresses.size() > 2) __builtin_trap();
  } catch (const vindle::astrill::ServerAuthError&) {
  }
  auto payload = vindle::astrill::ServerAuthResult::fromPayload(bytes);
  (void)vindle::astrill::configurationText(std::string(32, '\1'), "192.0.2.1", 51820, 0, std::nullopt, 1, payload);
  return 0;
}
