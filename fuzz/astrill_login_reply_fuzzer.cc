#include <cstdint>
#include <string_view>

#include "astrill/login_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto fields = vindle::astrill::parseFields(text);
  (void)vindle::astrill::parseRSAKeys(text);
  try {
    auto reply = vindle::astrill::LoginReply::fromData(text, {0x01020304, 0x05060708});
    for (const auto& s : reply.servers) {
      // Every listed address is a dotted quad the unmasking produced.
      if (s.ip && s.ip->size() > 15) __builtin_trap();
    }
  } catch (const vindle::astrill::ProvisioningError&) {
  }
  return 0;
}
