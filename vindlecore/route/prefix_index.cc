#include "route/prefix_index.h"

#include <algorithm>

namespace vc {

PrefixIndex::Key PrefixIndex::masked(const uint8_t* bytes, int count, int prefix) {
  uint8_t buf[16] = {};
  std::memcpy(buf, bytes, static_cast<size_t>(count));
  for (int bit = prefix; bit < count * 8; ++bit) buf[bit / 8] = static_cast<uint8_t>(buf[bit / 8] & ~(0x80 >> (bit % 8)));
  Key k;
  for (int i = 0; i < 8; ++i) k.hi = (k.hi << 8) | buf[i];
  for (int i = 8; i < 16; ++i) k.lo = (k.lo << 8) | buf[i];
  return k;
}

PrefixIndex::Length& PrefixIndex::table(std::vector<Length>& family, int prefix) {
  auto it = std::lower_bound(family.begin(), family.end(), prefix,
                             [](const Length& l, int p) { return l.prefix < p; });
  if (it == family.end() || it->prefix != prefix) {
    it = family.insert(it, Length{});
    it->prefix = prefix;
  }
  return *it;
}

void PrefixIndex::add(const uint8_t* network, int bytes, int prefix, int position) {
  if ((bytes != 4 && bytes != 16) || prefix < 0 || prefix > bytes * 8) return;
  Length& t = table(bytes == 4 ? v4_ : v6_, prefix);
  auto [it, inserted] = t.lowest.emplace(masked(network, bytes, prefix), position);
  if (!inserted && position < it->second) it->second = position;
}

int PrefixIndex::lowest_match(const uint8_t* address, int bytes) const {
  const auto& family = bytes == 4 ? v4_ : v6_;
  int best = kNone;
  for (const auto& t : family) {
    auto it = t.lowest.find(masked(address, bytes, t.prefix));
    if (it != t.lowest.end() && (best == kNone || it->second < best)) best = it->second;
  }
  return best;
}

size_t PrefixIndex::memory_bytes() const {
  size_t total = (v4_.capacity() + v6_.capacity()) * sizeof(Length);
  for (const auto* family : {&v4_, &v6_}) {
    for (const auto& t : *family) {
      // One node per entry (key, value, next pointer, cached hash) and the bucket array.
      total += t.lowest.size() * (sizeof(Key) + sizeof(int) + 2 * sizeof(void*)) +
               t.lowest.bucket_count() * sizeof(void*);
    }
  }
  return total;
}

}  // namespace vc
