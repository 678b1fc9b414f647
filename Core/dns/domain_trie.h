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
#include <unordered_map>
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
  // Bytes held by the tables (approximate), for the benchmark.
  std::size_t memoryBytes() const;
  void reserve(std::size_t names);

 private:
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept;
  };
  // Node reached from `parent` by the label, or kNone.
  std::uint32_t child(std::uint32_t parent, std::string_view label) const;
  template <class Visit>
  static bool forEachLabel(std::string_view name, Visit&& visit);

  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> labels_;
  std::unordered_map<std::uint64_t, std::uint32_t> edges_;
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
