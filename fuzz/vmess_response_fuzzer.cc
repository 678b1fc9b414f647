// The VMess response reader. The first byte picks the cipher, how many bytes
// each feed offers, and whether the rest is read as raw wire bytes or as a
// recipe a server seals (header length, v, chunk sizes and one flipped byte),
// so that inputs also reach the chunk framing behind the sealed header.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "protocol/vmess_codec.h"

namespace {

vc::vmess::ResponseKeys keys_for(bool chacha) {
  uint8_t key[16], iv[16];
  for (int i = 0; i < 16; ++i) {
    key[i] = static_cast<uint8_t>(i + 1);
    iv[i] = static_cast<uint8_t>(0x80 + i);
  }
  return vc::vmess::response_keys(key, iv, 0x42, chacha);
}

// A sealed response from a recipe: [header length][v or 0][flip at][flip on],
// then chunks of [size byte x 67] bytes taken from what follows.
std::vector<uint8_t> sealed(const vc::vmess::ResponseKeys& keys, const uint8_t* p, size_t n) {
  std::vector<uint8_t> wire;
  if (n < 4) return wire;
  vc::vmess::ResponseSealer server(keys);
  server.header(p[0], wire, p[1] != 0 ? p[1] : -1);
  size_t at = 4;
  while (at < n) {
    size_t want = static_cast<size_t>(p[at++]) * 67;
    size_t take = want < n - at ? want : n - at;
    if (take + 16 > vc::vmess::kMaxChunk) take = vc::vmess::kMaxChunk - 16;
    server.chunk(p + at, take, wire);
    at += take;
  }
  if (p[3] & 1 && !wire.empty()) wire[(static_cast<size_t>(p[2]) * 131) % wire.size()] ^= 0x01;
  return wire;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t mode = data[0];
  vc::vmess::ResponseKeys keys = keys_for(mode & 1);
  std::vector<uint8_t> wire = (mode & 2) ? sealed(keys, data + 1, size - 1) : std::vector<uint8_t>(data + 1, data + size);
  size_t step = 1 + (mode >> 2) * 97;
  vc::vmess::ResponseReader reader(keys);
  for (size_t at = 0; at < wire.size();) {
    size_t n = step < wire.size() - at ? step : wire.size() - at;
    size_t used = 0;
    vc::vmess::ResponseReader::Result r = reader.feed(wire.data() + at, n, &used);
    if (r == vc::vmess::ResponseReader::Result::failed) break;
    if (used == 0 && r == vc::vmess::ResponseReader::Result::more) __builtin_trap();  // must always progress
    at += used;
  }
  return 0;
}
