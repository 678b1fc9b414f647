#include <ostream>
#include <string>

#include "cli/verbs.h"
#include "enginehost/engine_config_builder.h"
#include "enginehost/engine_document.h"
#include "enginehost/stored_state.h"
#include "storage/config_repository.h"
#include "storage/server_repository.h"
#include "storage/settings_store.h"
#include "support/json.h"

namespace vindle::cli {
namespace {

int engineConfig(Invocation& inv) {
  enginehost::StoredEngineRequest request;
  if (auto id = inv.option("server")) {
    auto uuid = Uuid::parse(*id);
    if (!uuid) {
      inv.err << "vindleproxy engine-config: --server needs a server id (UUID)\n";
      return kExitUsage;
    }
    request.serverID = *uuid;
  }
  if (auto mode = inv.option("mode")) {
    if (mode->empty()) {
      inv.err << "vindleproxy engine-config: --mode needs a routing mode (direct, proxy or config)\n";
      return kExitUsage;
    }
    request.routingMode = *mode;
  }
  try {
    auto config = enginehost::buildStoredEngineConfig(inv.services.settings(), inv.services.configs(),
                                                      inv.services.servers(), request);
    auto document = enginehost::engineDocument(config);
    inv.out << writeJSON(document, inv.flag("pretty") ? JSONStyle{.pretty = true} : kCompactJSON) << "\n";
    return kExitOk;
  } catch (const enginehost::StoredServerNotFound& e) {
    inv.err << "vindleproxy engine-config: " << e.what() << "\n";
    return kExitUsage;
  } catch (const enginehost::EngineConfigBuilderError& e) {
    inv.err << "vindleproxy engine-config: " << e.what() << "\n";
    return kExitFailure;
  } catch (const JSONEncodingError& e) {
    inv.err << "vindleproxy engine-config: the configuration cannot be written as JSON: " << e.what() << "\n";
    return kExitFailure;
  }
}

}  // namespace

void addEngineConfigVerbs(CommandLine& commandLine) {
  commandLine.add({"engine-config", "",
                   "print the engine configuration document the tunnel would run (active configuration, default "
                   "server)",
                   {{"server", true, "use the stored server with this id instead of the default one"},
                    {"mode", true, "routing mode: direct, proxy, or config (the profile's rules)"},
                    {"pretty", false, "indent the document"}},
                   0, 0, engineConfig});
}

}  // namespace vindle::cli
