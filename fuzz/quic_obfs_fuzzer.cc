// Datagrams from the network through the Salamander and XPlus unwrap: never
// more bytes than came in, and a re-wrap with the same salt gives them back.
#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <vector>

#include "transport/quic/quic_obfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > vc::quic::PacketObfs::kMaxDatagram) return 0;
  using vc::quic::ObfsKind;
  for (ObfsKind kind : {ObfsKind::kSalamander, ObfsKind::kXPlus}) {
    vc::quic::PacketObfs obfs(kind, "fuzz-key");
    std::vector<uint8_t> d(data, data + size);
    size_t n = obfs.unwrap(d.data(), d.size());
    if (n == 0) continue;
    if (n + obfs.overhead() != size) __builtin_trap();
    uint8_t again[vc::quic::PacketObfs::kMaxDatagram];
    size_t m = obfs.wrap(d.data() + obfs.overhead(), n, again, data);
    if (m != size || std::memcmp(again, data, size) != 0) __builtin_trap();
  }
  return 0;
}
