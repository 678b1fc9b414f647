// DOMAIN-KEYWORD rules as one automaton over their lower-cased keywords
// (Aho-Corasick): for a host, the lowest rule position whose keyword occurs
// in it, in one pass over the host's characters whatever the number of
// rules. ASCII letters compare without case, as the rule matcher does. The
// router takes the minimum of this and its other indexes, so first-match
// order is unchanged.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string_view>
#include <vector>

namespace vc {

class KeywordIndex {
 public:
  static constexpr int kNone = -1;
  // An empty keyword is never added (it matches nothing).
  void add(std::string_view keyword, int position);
  // Links the automaton; lookups before see nothing.
  void finish();
  // The lowest position whose keyword occurs in `host`, or kNone.
  int lowest_match(std::string_view host) const;
  bool empty() const { return lowest_ == kNone; }
  int lowest_position() const { return lowest_; }
  size_t memory_bytes() const;

 private:
  struct Edge {
    unsigned char c;
    int target;
  };
  // Transitions of node n: edges_[first_[n] .. first_[n + 1]), by character.
  int child(int node, unsigned char c) const;

  // While adding: each node's edges in a list of its own.
  std::vector<std::vector<Edge>> building_{1};
  std::vector<int> first_;
  std::vector<Edge> edges_;
  std::vector<int> fail_;
  // The lowest position of a keyword ending at the node or at any node its
  // failure links reach.
  std::vector<int> out_{kNone};
  int lowest_ = kNone;
  bool finished_ = false;
};

}  // namespace vc
