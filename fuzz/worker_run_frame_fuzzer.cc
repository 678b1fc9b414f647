// "run" frames as the script worker turns them into runs: any JSON object
// either becomes a run whose parts cross back unchanged, or is answered as a
// passthrough to the run and generation it names; nothing throws.
#include <cstddef>
#include <cstdint>

#include "scripting/script_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vindle::scripting;
  Json frame = Json::parse(data, data + size, nullptr, false);
  if (frame.is_discarded()) return 0;
  (void)frameRun(frame);
  (void)frameGeneration(frame);
  auto request = runRequestFromFrame(frame);
  if (!request) return 0;
  if (request->run == 0 || !request->environment.is_object()) __builtin_trap();
  Json again = {{"t", "run"},
                {"run", request->run},
                {"gen", request->generation},
                {"kind", kindName(request->kind)},
                {"config", toJSON(request->config)},
                {"message", toJSON(request->message)},
                {"script", request->script},
                {"environment", request->environment}};
  auto back = runRequestFromFrame(again);
  if (!back || back->run != request->run || back->generation != request->generation || back->kind != request->kind ||
      back->script != request->script || back->message.body != request->message.body)
    __builtin_trap();
  return 0;
}
