// A stored server, as any importer may have written it, through the engine's
// outbound record and its document object: the plugin option text and the
// AmneziaWG settings are parsed from free text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "enginehost/engine_document.h"
#include "model/json_coding.h"
#include "support/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace vindle;
  using namespace vindle::enginehost;
  (void)parsePluginOptionText(text);
  (void)parseAmneziaWGSettings(text);
  (void)engineNumericOrText(text);
  auto json = parseJSON(text);
  if (!json) return 0;
  try {
    ServerConfig server(ProxyServer::fromJSON(*json));
    EngineConfig config = EngineConfig::probe(server);
    (void)toJSONText(config);
  } catch (const DecodingError&) {
  }
  return 0;
}
