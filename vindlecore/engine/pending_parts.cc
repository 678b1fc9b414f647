#include "engine/pending_parts.h"

extern "C" {
void vc_stream_queue_counters(size_t* layers, size_t* bytes) {
  if (layers != nullptr) *layers = 0;
  if (bytes != nullptr) *bytes = 0;
}
}
