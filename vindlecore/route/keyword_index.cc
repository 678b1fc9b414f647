#include "route/keyword_index.h"

#include <algorithm>

namespace vc {

namespace {
unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }
int lowest_of(int a, int b) { return a == KeywordIndex::kNone ? b : b == KeywordIndex::kNone ? a : std::min(a, b); }
}  // namespace

void KeywordIndex::add(std::string_view keyword, int position) {
  if (keyword.empty() || finished_) return;
  int node = 0;
  for (char ch : keyword) {
    unsigned char c = lower(static_cast<unsigned char>(ch));
    auto& edges = building_[static_cast<size_t>(node)];
    auto it = std::find_if(edges.begin(), edges.end(), [c](const Edge& e) { return e.c == c; });
    if (it != edges.end()) {
      node = it->target;
      continue;
    }
    int next = static_cast<int>(building_.size());
    edges.push_back({c, next});
    building_.emplace_back();
    out_.push_back(kNone);
    node = next;
  }
  out_[static_cast<size_t>(node)] = lowest_of(out_[static_cast<size_t>(node)], position);
  lowest_ = lowest_of(lowest_, position);
}

int KeywordIndex::child(int node, unsigned char c) const {
  auto begin = edges_.begin() + first_[static_cast<size_t>(node)];
  auto end = edges_.begin() + first_[static_cast<size_t>(node) + 1];
  auto it = std::lower_bound(begin, end, c, [](const Edge& e, unsigned char v) { return e.c < v; });
  return it != end && it->c == c ? it->target : kNone;
}

void KeywordIndex::finish() {
  if (finished_) return;
  finished_ = true;
  const size_t nodes = building_.size();
  first_.assign(nodes + 1, 0);
  for (size_t n = 0; n < nodes; ++n) {
    auto& edges = building_[n];
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.c < b.c; });
    first_[n + 1] = first_[n] + static_cast<int>(edges.size());
  }
  edges_.reserve(static_cast<size_t>(first_[nodes]));
  for (auto& edges : building_) edges_.insert(edges_.end(), edges.begin(), edges.end());
  building_.clear();
  building_.shrink_to_fit();
  // Breadth first: a node's failure link (the longest proper suffix of its
  // text that is also in the automaton) is known before its children's.
  fail_.assign(nodes, 0);
  std::vector<int> queue;
  queue.reserve(nodes);
  for (int e = first_[0]; e < first_[1]; ++e) queue.push_back(edges_[static_cast<size_t>(e)].target);
  for (size_t at = 0; at < queue.size(); ++at) {
    int node = queue[at];
    out_[static_cast<size_t>(node)] = lowest_of(out_[static_cast<size_t>(node)], out_[static_cast<size_t>(fail_[static_cast<size_t>(node)])]);
    for (int e = first_[static_cast<size_t>(node)]; e < first_[static_cast<size_t>(node) + 1]; ++e) {
      const Edge& edge = edges_[static_cast<size_t>(e)];
      int f = fail_[static_cast<size_t>(node)];
      int link = child(f, edge.c);
      while (link == kNone && f != 0) {
        f = fail_[static_cast<size_t>(f)];
        link = child(f, edge.c);
      }
      fail_[static_cast<size_t>(edge.target)] = link == kNone ? 0 : link;
      queue.push_back(edge.target);
    }
  }
}

int KeywordIndex::lowest_match(std::string_view host) const {
  if (!finished_ || lowest_ == kNone) return kNone;
  int best = kNone;
  int node = 0;
  for (char ch : host) {
    unsigned char c = lower(static_cast<unsigned char>(ch));
    int next = child(node, c);
    while (next == kNone && node != 0) {
      node = fail_[static_cast<size_t>(node)];
      next = child(node, c);
    }
    node = next == kNone ? 0 : next;
    best = lowest_of(best, out_[static_cast<size_t>(node)]);
    if (best == lowest_) break;  // nothing comes earlier
  }
  return best;
}

size_t KeywordIndex::memory_bytes() const {
  return first_.capacity() * sizeof(int) + edges_.capacity() * sizeof(Edge) + fail_.capacity() * sizeof(int) +
         out_.capacity() * sizeof(int);
}

}  // namespace vc
