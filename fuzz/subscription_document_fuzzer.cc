// A subscription document in hand as subscription import reads it: format
// detection, each format's reader, the server JSON, base64 and share-link
// fallbacks, and the servers of the payload.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "subscriptions/subscription_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vindle::subscriptions::SubscriptionManager;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto result = SubscriptionManager::parsePayload(body, std::nullopt, [](const auto&) {});
  if (result.payload) (void)result.payload->servers();
  return 0;
}
