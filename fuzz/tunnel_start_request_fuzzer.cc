#include <cstdint>
#include <string>

#include "packet_tunnel_provider.h"
#include "support/json.h"

// The helper reads the body of every "start" a local client sends: start
// options with the server it names and the secrets that came with it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  auto parsed = vindle::parseJSON(body);
  if (!parsed || !parsed->is_object()) return 0;
  std::optional<vindle::tunnel::StartOptions> options = vindle::tunnel::StartOptions{};
  for (auto it = parsed->begin(); it != parsed->end(); ++it) (*options)[it.key()] = it.value();
  std::string error;
  auto request = vindle::tunnel::takeStartRequest(options, error);
  // The secrets never stay among the options that get logged.
  if (options->count(std::string(vindle::tunnel::kStartCredentialsKey))) __builtin_trap();
  if (request.serverID && !parsed->contains("serverId")) __builtin_trap();
  return 0;
}
