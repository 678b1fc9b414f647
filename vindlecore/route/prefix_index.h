// Address-block rules (IP-CIDR, IP-CIDR6) as a sorted range table per
// family: for an address, the lowest rule position among the blocks that
// contain it, by one binary search. Blocks are nested or apart (never partly
// overlapping), so the table is built by one sweep over the block edges with
// a stack of the blocks open at each edge; neighbouring ranges with the same
// answer are merged. The router takes the minimum of this, its name index
// and the rules it scans, so first-match order is unchanged.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <compare>
#include <vector>

namespace vc {

class PrefixIndex {
 public:
  static constexpr int kNone = -1;

  // `network` holds 4 (IPv4) or 16 (IPv6) bytes; bits past `prefix` are ignored.
  void add(const uint8_t* network, int bytes, int prefix, int position);
  // Builds the tables from what was added; lookups before see nothing.
  void finish();
  // The lowest position whose block holds the address, or kNone.
  int lowest_match(const uint8_t* address, int bytes) const;
  bool empty() const { return v4_.ranges.empty() && v6_.ranges.empty(); }
  // The lowest position of any block: a rule before it needs no lookup.
  int lowest_position() const { return lowest_; }
  size_t memory_bytes() const;

 private:
  struct Bits {
    uint64_t hi = 0, lo = 0;
    auto operator<=>(const Bits&) const = default;
  };
  struct Block {
    Bits first, last;
    int position;
  };
  struct Range {
    Bits start;  // up to the next range's start
    int position;
  };
  struct Family {
    std::vector<Block> pending;
    std::vector<Range> ranges;
  };

  static Bits read(const uint8_t* bytes, int count);
  static void build(Family& family);

  Family v4_, v6_;
  int lowest_ = kNone;
};

}  // namespace vc
