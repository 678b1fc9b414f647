#include "dns/domain_trie.h"

#include "dns/dns_text.h"
#include "support/text.h"

namespace vindle::dns {

std::uint64_t DomainSuffixTrie::labelHash(std::string_view label) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : label) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

std::uint64_t DomainSuffixTrie::edgeHash(std::uint32_t parent, std::uint64_t label) {
  std::uint64_t h = label ^ (std::uint64_t{parent} * 0x9E3779B97F4A7C15ull);
  h ^= h >> 31;
  h *= 0xD6E8FEB86659FD93ull;
  return h ^ (h >> 32);
}

DomainSuffixTrie::DomainSuffixTrie() {
  terminal_.push_back(false);
  labelStart_.push_back(0);
  edges_.resize(64);
  labelSlots_.resize(64);
}

void DomainSuffixTrie::reserve(std::size_t names) {
  std::size_t want = 64;
  while (want < names * 4) want <<= 1;  // about two edges per name, load under a half
  if (want > edges_.size()) {
    std::vector<Edge> old;
    old.swap(edges_);
    edges_.resize(want);
    std::size_t mask = edges_.size() - 1;
    for (const Edge& e : old) {
      if (e.child == kNone) continue;
      std::size_t i = e.hash & mask;
      while (edges_[i].child != kNone) i = (i + 1) & mask;
      edges_[i] = e;
    }
  }
  terminal_.reserve(names * 2);
}

std::string_view DomainSuffixTrie::labelText(std::uint32_t id) const {
  return std::string_view(arena_).substr(labelStart_[id], labelStart_[id + 1] - labelStart_[id]);
}

void DomainSuffixTrie::growLabels() {
  std::vector<std::uint32_t> slots(labelSlots_.size() * 2, 0);
  std::size_t mask = slots.size() - 1;
  for (std::uint32_t id = 0; id + 1 < labelStart_.size(); ++id) {
    std::size_t i = labelHash(labelText(id)) & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = id + 1;
  }
  labelSlots_.swap(slots);
}

std::uint32_t DomainSuffixTrie::internLabel(std::string_view label, std::uint64_t hash) {
  std::size_t mask = labelSlots_.size() - 1;
  std::size_t i = hash & mask;
  while (labelSlots_[i] != 0) {
    if (labelText(labelSlots_[i] - 1) == label) return labelSlots_[i] - 1;
    i = (i + 1) & mask;
  }
  auto id = static_cast<std::uint32_t>(labelStart_.size() - 1);
  arena_.append(label);
  labelStart_.push_back(static_cast<std::uint32_t>(arena_.size()));
  labelSlots_[i] = id + 1;
  if ((id + 1) * 2 > labelSlots_.size()) growLabels();
  return id;
}

void DomainSuffixTrie::growEdges() { reserve(edges_.size() / 2); }

std::uint32_t DomainSuffixTrie::child(std::uint32_t parent, std::string_view label, std::uint64_t hash) const {
  std::uint64_t h = edgeHash(parent, hash);
  std::size_t mask = edges_.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    const Edge& e = edges_[i];
    if (e.child == kNone) return kNone;
    if (e.hash == h && e.parent == parent && labelText(e.label) == label) return e.child;
  }
}

// Calls visit(label, hash) from the top-level label down, lower-cased, outer
// dots ignored, empty labels skipped; stops early when visit returns false.
template <class Visit>
bool DomainSuffixTrie::forEachLabel(std::string_view name, Visit&& visit) {
  char buffer[256];
  std::size_t end = name.size();
  bool any = false;
  while (end > 0) {
    std::size_t dot = name.rfind('.', end - 1);
    std::size_t start = dot == std::string_view::npos ? 0 : dot + 1;
    std::string_view raw = name.substr(start, end - start);
    if (!raw.empty()) {
      std::string owned;
      std::string_view label;
      if (raw.size() <= sizeof buffer) {
        for (std::size_t k = 0; k < raw.size(); ++k) {
          char c = raw[k];
          buffer[k] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        }
        label = std::string_view(buffer, raw.size());
      } else {
        owned = ascii::toLower(raw);
        label = owned;
      }
      any = true;
      if (!visit(label, labelHash(label))) return any;
    }
    if (dot == std::string_view::npos) break;
    end = dot;
  }
  return any;
}

void DomainSuffixTrie::insert(std::string_view name) {
  std::uint32_t node = 0;
  bool any = forEachLabel(name, [&](std::string_view label, std::uint64_t hash) {
    std::uint32_t next = child(node, label, hash);
    if (next == kNone) {
      std::uint32_t id = internLabel(label, hash);
      next = static_cast<std::uint32_t>(terminal_.size());
      terminal_.push_back(false);
      std::uint64_t h = edgeHash(node, hash);
      std::size_t mask = edges_.size() - 1;
      std::size_t i = h & mask;
      while (edges_[i].child != kNone) i = (i + 1) & mask;
      edges_[i] = Edge{h, node, id, next};
      if (++edgeCount_ * 2 > edges_.size()) growEdges();
    }
    node = next;
    return true;
  });
  if (!any || terminal_[node]) return;
  terminal_[node] = true;
  ++count_;
}

bool DomainSuffixTrie::matches(std::string_view host) const {
  std::uint32_t node = 0;
  bool hit = false;
  forEachLabel(host, [&](std::string_view label, std::uint64_t hash) {
    node = child(node, label, hash);
    if (node == kNone) return false;
    if (terminal_[node]) hit = true;
    return !hit;
  });
  return hit;
}

bool DomainSuffixTrie::containsExactly(std::string_view name) const {
  std::uint32_t node = 0;
  bool any = forEachLabel(name, [&](std::string_view label, std::uint64_t hash) {
    node = child(node, label, hash);
    return node != kNone;
  });
  return any && node != kNone && terminal_[node];
}

std::size_t DomainSuffixTrie::memoryBytes() const {
  return arena_.capacity() + labelStart_.capacity() * 4 + labelSlots_.capacity() * 4 +
         edges_.capacity() * sizeof(Edge) + terminal_.capacity() / 8;
}

AdBlockRuleSet AdBlockRuleSet::make(const std::vector<std::string>& domains, const std::vector<std::string>& allowlist,
                                    std::string endpoint, std::optional<std::string> etag) {
  auto trie = std::make_shared<DomainSuffixTrie>();
  trie->reserve(domains.size());
  for (const auto& d : domains) {
    std::string t = ascii::toLower(text::trimmed(d));
    if (!t.empty()) trie->insert(t);
  }
  auto allowed = std::make_shared<DomainSuffixTrie>();
  for (const auto& a : allowlist) allowed->insert(a);
  return AdBlockRuleSet{std::move(trie), std::move(allowed), std::move(endpoint), std::chrono::system_clock::now(),
                        std::move(etag)};
}

bool AdBlockRuleSet::isBlocked(std::string_view domain) const {
  if (allowlist && allowlist->matches(domain)) return false;
  return trie && trie->matches(domain);
}

}  // namespace vindle::dns
