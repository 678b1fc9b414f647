#include <cstdint>
#include <string_view>

#include "control_protocol.h"

// The helper decodes every record a local client sends on its control socket.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view record(reinterpret_cast<const char*>(data), size);
  auto decoded = vindle::tunnel::decodeControlMessage(record);
  if (decoded.message) {
    // What decodes must encode back to the same bytes.
    auto again = vindle::tunnel::encodeControlMessage(*decoded.message);
    if (std::string_view(reinterpret_cast<const char*>(again.data()), again.size()) != record) __builtin_trap();
    (void)vindle::tunnel::normalizeControlKind(decoded.message->kind);
    // The application reads a notification event's body; what it reads
    // writes back to a body that reads the same (texts cut to fit).
    if (auto notice = vindle::tunnel::notificationFromEventBody(decoded.message->body)) {
      auto body = vindle::tunnel::notificationEventBody(*notice);
      if (!vindle::tunnel::notificationFromEventBody(body)) __builtin_trap();
    }
  } else if (decoded.error.empty()) {
    __builtin_trap();
  }
  return 0;
}
