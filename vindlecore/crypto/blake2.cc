#include "crypto/blake2.h"

#include "crypto/blake2_core.h"

using vc::detail::Blake2;
using vc::detail::Blake2bTraits;
using vc::detail::Blake2sTraits;


extern "C" int vc_blake2s(uint8_t* out, size_t out_len, const uint8_t* key, size_t key_len, const uint8_t* data,
                          size_t data_len) {
  if (out == nullptr || out_len < 1 || out_len > 32 || key_len > 32) return -1;
  if ((key == nullptr && key_len > 0) || (data == nullptr && data_len > 0)) return -1;
  Blake2<Blake2sTraits> h(out_len, key, key_len);
  if (data_len > 0) h.update(data, data_len);
  h.finish(out);
  return 0;
}

extern "C" int vc_blake2b(uint8_t* out, size_t out_len, const uint8_t* data, size_t data_len) {
  if (out == nullptr || out_len < 1 || out_len > 64) return -1;
  if (data == nullptr && data_len > 0) return -1;
  Blake2<Blake2bTraits> h(out_len, nullptr, 0);
  if (data_len > 0) h.update(data, data_len);
  h.finish(out);
  return 0;
}

namespace vc {

Blake2s::Blake2s(size_t out_len, std::span<const uint8_t> key)
    : state_(std::clamp<size_t>(out_len, 1, 32), key.data(), std::min<size_t>(key.size(), 64)) {}

void Blake2s::update(std::span<const uint8_t> data) {
  if (!data.empty()) state_.update(data.data(), data.size());
}

std::vector<uint8_t> Blake2s::finalize() {
  std::vector<uint8_t> out(state_.out_len());
  state_.finish(out.data());
  return out;
}

std::vector<uint8_t> Blake2s::hash(std::span<const uint8_t> data, std::span<const uint8_t> key, size_t out_len) {
  Blake2s h(out_len, key);
  h.update(data);
  return h.finalize();
}

}  // namespace vc
