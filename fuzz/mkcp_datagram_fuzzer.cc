// The mKCP datagram reader: the first byte picks the packet header and the
// seal (simple or seeded); the rest arrives as datagrams of the chosen size,
// opened and parsed by the codec and then taken by the layer.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <string>

#include "testing/datagram_link.h"
#include "transport/mkcp.h"
#include "transport/mkcp_codec.h"

namespace {

const char* const kHeaders[] = {"none", "srtp", "utp", "wechat-video", "dtls", "wireguard"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t mode = data[0];
  const char* header = kHeaders[(mode & 7) % 6];
  const char* seed = (mode & 8) != 0 ? "fuzz-seed" : nullptr;
  size_t cut = 16 + (mode >> 4) * 97;
  vc::mkcp::Seal seal(seed);
  auto* link = new vc::testing::DatagramLink;
  vc_stream_t* s = vc_mkcp_new(link->record(), header, seed, 0x0102, nullptr);
  uint8_t plain[4096];
  for (size_t at = 1; at < size; at += cut) {
    size_t n = std::min(cut, size - at);
    long len = seal.open(data + at, n, plain);
    if (len > 0) {
      size_t off = 0;
      vc::mkcp::Segment seg;
      size_t used;
      while ((used = vc::mkcp::parse(plain + off, static_cast<size_t>(len) - off, seg)) > 0) off += used;
    }
    link->incoming.emplace_back(reinterpret_cast<const char*>(data + at), n);
  }
  uint8_t buf[2048];
  for (int i = 0; i < 4 && s->read(s, buf, sizeof buf) >= 0; ++i) {
  }
  s->close(s);
  return 0;
}
