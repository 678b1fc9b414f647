#include "route/prefix_index.h"

#include <algorithm>
#include <climits>

namespace vc {

namespace {
constexpr int kNoRule = INT_MAX;
}

PrefixIndex::Bits PrefixIndex::read(const uint8_t* bytes, int count) {
  // IPv4 addresses sit in the low 32 bits; each family has its own table.
  Bits b;
  for (int i = 0; i < count; ++i) {
    if (count == 16 && i < 8)
      b.hi = (b.hi << 8) | bytes[i];
    else
      b.lo = (b.lo << 8) | bytes[i];
  }
  return b;
}

void PrefixIndex::add(const uint8_t* network, int bytes, int prefix, int position) {
  if ((bytes != 4 && bytes != 16) || prefix < 0 || prefix > bytes * 8) return;
  Bits base = read(network, bytes);
  // The host part: the low (width - prefix) bits of the address.
  const int host_bits = bytes * 8 - prefix;
  Bits host;
  if (host_bits >= 128) {
    host = {~0ull, ~0ull};
  } else if (host_bits >= 64) {
    host = {host_bits == 64 ? 0 : (~0ull >> (128 - host_bits)), ~0ull};
  } else {
    host = {0, host_bits == 0 ? 0 : (~0ull >> (64 - host_bits))};
  }
  Bits first{base.hi & ~host.hi, base.lo & ~host.lo};
  Bits last{first.hi | host.hi, first.lo | host.lo};
  if (bytes == 4) {
    first.lo &= 0xffffffffull;
    last.lo &= 0xffffffffull;
  }
  (bytes == 4 ? v4_ : v6_).pending.push_back({first, last, position});
  if (lowest_ == kNone || position < lowest_) lowest_ = position;
}

void PrefixIndex::build(Family& family) {
  auto& blocks = family.pending;
  // Outer blocks before the blocks they hold; equal blocks by position.
  std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) {
    if (a.first != b.first) return a.first < b.first;
    if (a.last != b.last) return a.last > b.last;
    return a.position < b.position;
  });
  struct Open {
    Bits last;
    int lowest;  // the lowest position of this block and those around it
  };
  std::vector<Open> open;
  std::vector<Range> ranges;
  auto emit = [&](const Bits& start, int position) {
    if (!ranges.empty() && ranges.back().start == start) {
      ranges.back().position = position;
    } else {
      ranges.push_back({start, position});
    }
    if (ranges.size() >= 2 && ranges[ranges.size() - 2].position == ranges.back().position) ranges.pop_back();
  };
  // Edges: every block's first address and the address after its last one.
  std::vector<Bits> edges;
  edges.reserve(blocks.size() * 2);
  for (const auto& b : blocks) {
    edges.push_back(b.first);
    Bits after = b.last;
    if (++after.lo == 0 && ++after.hi == 0) continue;  // the block runs to the end of the space
    edges.push_back(after);
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  size_t next = 0;
  for (const auto& edge : edges) {
    while (!open.empty() && open.back().last < edge) open.pop_back();
    for (; next < blocks.size() && blocks[next].first == edge; ++next) {
      int lowest = open.empty() ? blocks[next].position : std::min(open.back().lowest, blocks[next].position);
      open.push_back({blocks[next].last, lowest});
    }
    emit(edge, open.empty() ? kNoRule : open.back().lowest);
  }
  family.ranges = std::move(ranges);
  family.pending.clear();
  family.pending.shrink_to_fit();
}

void PrefixIndex::finish() {
  build(v4_);
  build(v6_);
}

int PrefixIndex::lowest_match(const uint8_t* address, int bytes) const {
  const auto& ranges = (bytes == 4 ? v4_ : v6_).ranges;
  Bits a = read(address, bytes);
  auto it = std::upper_bound(ranges.begin(), ranges.end(), a, [](const Bits& v, const Range& r) { return v < r.start; });
  if (it == ranges.begin()) return kNone;
  int position = std::prev(it)->position;
  return position == kNoRule ? kNone : position;
}

size_t PrefixIndex::memory_bytes() const {
  return (v4_.ranges.capacity() + v6_.ranges.capacity()) * sizeof(Range) +
         (v4_.pending.capacity() + v6_.pending.capacity()) * sizeof(Block);
}

}  // namespace vc
