// Vision framing on untrusted bytes: downlink bytes cut into pieces by the
// input (id prefix, frame headers, padding, the TLS filter on the content),
// then the rest as one uplink write. Nothing may crash or overrun.
#include <cstdint>
#include <string>

#include "protocol/vision.h"

namespace {

ssize_t swallow(void* ctx, const uint8_t*, size_t n) {
  *static_cast<size_t*>(ctx) += n;
  return static_cast<ssize_t>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const uint8_t kId[16] = {0xb8, 0x31, 0x38, 0x1d, 0x63, 0x24, 0x4d, 0x53,
                                  0xad, 0x4f, 0x8c, 0xda, 0x48, 0xb3, 0x08, 0x11};
  vc_vision_t* v = vc_vision_new(kId);
  size_t delivered = 0, written = 0;
  // The id is given, so that the frames behind it are reached.
  bool with_id = data[0] & 1;
  if (with_id && vc_vision_unpad(v, kId, 16, &swallow, &delivered) < 0) return vc_vision_free(v), 0;
  size_t at = 1;
  size_t cut = std::min<size_t>(size, 1 + (static_cast<size_t>(data[0]) << 4));
  while (at < cut) {
    size_t n = std::min<size_t>(1 + data[at] % 64, cut - at);
    if (vc_vision_unpad(v, data + at, n, &swallow, &delivered) < 0) break;
    at += n;
  }
  if (at < size) vc_vision_pad(v, data + at, size - at, &swallow, &written);
  vc_vision_free(v);
  return 0;
}
