#include <cstdint>
#include <string_view>

#include "astrill/server_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view xml(reinterpret_cast<const char*>(data), size);
  auto maps = vindle::astrill::parseServerList(xml);
  if (!maps) return 0;
  for (const auto& map : *maps) {
    auto server = vindle::astrill::ProvisioningServer::decode(map, 0x0123456789abcdefull);
    if (server && server->psk && server->psk->size() % 2 != 0) __builtin_trap();
  }
  return 0;
}
