#pragma once

// Blocked domain names as a suffix trie: a name blocks itself and every name
// below it. Labels are interned once; an edge table keyed by (parent node,
// label id) leads from a node to its child, so a lookup costs two hash probes
// per label of the query, whatever the size of the list. Filled while being
// built and read-only afterwards (lookups take no lock).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vindle::dns {

class DomainSuffixTrie {
 public:
  DomainSuffixTrie();

  // Lower-cased, outer dots removed, empty labels dropped; a name without any
  // label changes nothing. Inserting a name twice counts once.
  void insert(std::string_view name);
  // The name or one of its parents was inserted.
  bool matches(std::string_view host) const;
  bool containsExactly(std::string_view name) const;
  std::int64_t count() const { return count_; }
  // Bytes held by the tables, for the benchmark.
  std::size_t memoryBytes() const;
  void reserve(std::size_t names);

 private:
  // One edge: from `parent` by label `label` to `child`. `hash` mixes the
  // parent with the label's bytes, so a lookup probes this table once per
  // label and compares the interned bytes only on a hash hit.
  struct Edge {
    std::uint64_t hash = 0;
    std::uint32_t parent = 0;
    std::uint32_t label = 0;
    std::uint32_t child = 0;  // 0: empty slot (the root is never a child)
  };
  static std::uint64_t labelHash(std::string_view label);
  static std::uint64_t edgeHash(std::uint32_t parent, std::uint64_t label);
  std::string_view labelText(std::uint32_t id) const;
  std::uint32_t internLabel(std::string_view label, std::uint64_t hash);
  std::uint32_t child(std::uint32_t parent, std::string_view label, std::uint64_t hash) const;
  void growEdges();
  void growLabels();
  template <class Visit>
  static bool forEachLabel(std::string_view name, Visit&& visit);

  static constexpr std::uint32_t kNone = 0;
  std::string arena_;                      // interned label bytes
  std::vector<std::uint32_t> labelStart_;  // label id -> offset in arena_ (one extra at the end)
  std::vector<std::uint32_t> labelSlots_;  // open addressing: label id + 1, or 0
  std::vector<Edge> edges_;                // open addressing, power-of-two size
  std::size_t edgeCount_ = 0;
  std::vector<bool> terminal_;  // by node; node 0 is the root, never terminal
  std::int64_t count_ = 0;
};

// The ad-block verdict: blocked names and the user's allow list, which
// overrides them for a name and its subdomains.
struct AdBlockRuleSet {
  std::shared_ptr<const DomainSuffixTrie> trie;
  std::shared_ptr<const DomainSuffixTrie> allowlist;
  std::string endpoint;
  std::chrono::system_clock::time_point lastUpdated;
  std::optional<std::string> etag;

  // Each domain trimmed of white space and lower-cased, empty ones skipped.
  static AdBlockRuleSet make(const std::vector<std::string>& domains, const std::vector<std::string>& allowlist,
                             std::string endpoint, std::optional<std::string> etag);
  std::int64_t domainCount() const { return trie ? trie->count() : 0; }
  bool isBlocked(std::string_view domain) const;
};

}  // namespace vindle::dns
