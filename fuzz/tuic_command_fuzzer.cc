// TUIC and Juicity commands from a server: Packet commands (from datagrams or
// a unidirectional stream's bytes) and Juicity UDP frames over the whole
// input, every Packet found fed to the reassembly.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "protocol/tuic_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vc::tuic;
  Reassembly r;
  std::vector<uint8_t> whole;
  for (size_t at = 0; at < size;) {
    Packet p;
    if (parse_packet(data + at, size - at, &p) != Parse::kDone) break;
    if (p.size == 0 || p.size > size - at || p.payload + p.length != data + at + p.size) __builtin_trap();
    if (r.add(p, &whole) && whole.size() > 65535) __builtin_trap();
    at += p.size;
  }
  for (size_t at = 0; at < size;) {
    size_t frame = 0, n = 0;
    const uint8_t* payload = nullptr;
    if (parse_juicity_frame(data + at, size - at, &frame, &payload, &n) != Parse::kDone) break;
    if (frame == 0 || frame > size - at || payload + n != data + at + frame) __builtin_trap();
    at += frame;
  }
  return 0;
}
