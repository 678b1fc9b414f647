// The alternative engine's Snell stream decoder on arbitrary server bytes, fed
// in two slices, under the key the test servers use: it never returns more
// than it was given and a failed stream stays failed.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>

#include "snell_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t split = 1 + data[0] % size;
  vc::alt::SnellStreamDecryptor decryptor("fuzz-psk", 1);
  std::vector<vc::alt::Bytes> pieces;
  bool ok = decryptor.decrypt({data + 1, split - 1}, pieces);
  if (ok) ok = decryptor.decrypt({data + split, size - split}, pieces);
  size_t out = 0;
  for (const auto& p : pieces) out += p.size();
  if (out + 1 > size) std::abort();
  if (!ok && decryptor.decrypt({data, size}, pieces)) std::abort();
  return 0;
}
