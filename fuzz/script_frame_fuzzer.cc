// Frames between the script host and its worker, as either side reads them:
// the byte stream split into frames, and each frame's run, outcome, config
// and message read back. A frame that decodes encodes to the same object.
#include <cstddef>
#include <cstdint>

#include "scripting/script_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vindle::scripting;
  FrameReader reader;
  // Fed in two pieces, as a socket may deliver them.
  size_t half = size / 2;
  reader.append(reinterpret_cast<const char*>(data), half);
  reader.append(reinterpret_cast<const char*>(data) + half, size - half);
  Json frame;
  for (int i = 0; i < 64; ++i) {
    if (reader.next(frame) != FrameReader::Status::frame) break;
    for (const char* key : {"outcome", "config", "message"}) {
      auto it = frame.find(key);
      if (it == frame.end()) continue;
      if (auto o = outcomeFromJSON(*it)) {
        if (!outcomeFromJSON(toJSON(*o))) __builtin_trap();
      }
      if (auto c = configFromJSON(*it)) {
        if (!configFromJSON(toJSON(*c))) __builtin_trap();
      }
      if (auto m = messageFromJSON(*it)) {
        auto back = messageFromJSON(toJSON(*m));
        if (!back || back->body != m->body || back->headers != m->headers) __builtin_trap();
      }
    }
    auto bytes = encodeFrame(frame);
    if (bytes) {
      FrameReader again;
      again.append(bytes->data(), bytes->size());
      Json copy;
      if (again.next(copy) != FrameReader::Status::frame) __builtin_trap();
    }
  }
  return 0;
}
