// Script requests from the engine as the host reads them: the request's
// JSON (up to the first NUL) and the body after it. A request that reads
// becomes a run whose config and message cross to the worker and back
// unchanged, and any outcome becomes an answer the engine can take.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "enginehost/script_requests.h"
#include "scripting/script_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vindle;
  const char* text = reinterpret_cast<const char*>(data);
  const void* nul = std::memchr(data, 0, size);
  size_t split = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
  std::string json(text, split);
  std::vector<uint8_t> body;
  if (split < size) body.assign(data + split + 1, data + size);
  auto request = enginehost::parseEngineScriptRequest(json, body);
  if (!request) return 0;
  auto config = scripting::configFromJSON(scripting::toJSON(request->item));
  auto message = scripting::messageFromJSON(scripting::toJSON(request->message));
  if (!config || !message) __builtin_trap();
  if (message->body != request->message.body || message->headers != request->message.headers) __builtin_trap();
  scripting::ScriptOutcome outcome;
  outcome.kind = scripting::ScriptOutcome::Kind::modifiedRequest;
  outcome.message = request->message;
  outcome.body = request->message.body;
  auto answer = enginehost::engineScriptResult(outcome);
  if (answer.action < 0 || answer.action > 3) __builtin_trap();
  return 0;
}
