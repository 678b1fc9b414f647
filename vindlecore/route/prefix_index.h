// Address-block rules (IP-CIDR, IP-CIDR6) by prefix: for an address, the
// lowest rule position among the blocks that contain it. One table per
// prefix length and family holds the masked network and the lowest position
// entered for it; a lookup probes each length present, so its cost depends
// on the number of distinct lengths (at most 33 and 129), not on the number
// of rules. The router takes the minimum of this, its name index and the
// rules it scans, so first-match order is unchanged.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <unordered_map>
#include <vector>

namespace vc {

class PrefixIndex {
 public:
  static constexpr int kNone = -1;

  // `network` holds 4 (IPv4) or 16 (IPv6) bytes; bits past `prefix` are ignored.
  void add(const uint8_t* network, int bytes, int prefix, int position);
  // The lowest position whose block holds the address, or kNone.
  int lowest_match(const uint8_t* address, int bytes) const;
  bool empty() const { return v4_.empty() && v6_.empty(); }
  // Bytes held by the tables (an estimate of the node allocations included).
  size_t memory_bytes() const;

 private:
  struct Key {
    uint64_t hi = 0, lo = 0;
    bool operator==(const Key& o) const { return hi == o.hi && lo == o.lo; }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const noexcept {
      uint64_t h = k.hi * 0x9E3779B97F4A7C15ull ^ (k.lo + 0x632BE59BD9B4E019ull + (k.hi << 6) + (k.hi >> 2));
      return static_cast<size_t>(h ^ (h >> 29));
    }
  };
  struct Length {
    int prefix = 0;
    std::unordered_map<Key, int, KeyHash> lowest;  // masked network -> lowest position
  };

  static Key masked(const uint8_t* bytes, int count, int prefix);
  static Length& table(std::vector<Length>& family, int prefix);

  std::vector<Length> v4_, v6_;  // ascending prefix length
};

}  // namespace vc
