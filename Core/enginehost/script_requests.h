#pragma once

// The engine's script requests and answers in the host's terms: a request's
// JSON and body become a run (its body decoded as the script sees it), and a
// run's outcome becomes the engine's answer (action 0 passthrough, 1 modified
// request, 2 mock response, 3 modified response). Shared by the tunnel
// helper's bridge and the `serve` verb.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scripting/script_types.h"

namespace vindle::enginehost {

struct EngineScriptRequest {
  std::uint64_t id = 0;
  scripting::ScriptItemConfig item;
  scripting::ScriptMessageData message;
  // The body names a coding that does not decode: answer passthrough at once.
  bool passthroughNow = false;
};
// Nothing for a request without a usable "reqId" or that is not JSON.
std::optional<EngineScriptRequest> parseEngineScriptRequest(const std::string& requestJSON,
                                                            std::vector<std::uint8_t> body);

struct EngineScriptResult {
  int action = 0;
  int status = 0;
  std::string url, method, headersJSON = "{}";
  std::vector<std::uint8_t> body;
};
// A status the engine cannot carry passes through.
EngineScriptResult engineScriptResult(const scripting::ScriptOutcome& outcome);

}  // namespace vindle::enginehost
