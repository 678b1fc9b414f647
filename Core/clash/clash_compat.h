#pragma once

// The coercions and key normalisation every reader of a Clash mapping uses, so
// that one setting written under several names ("servername", "peer", "sni")
// or in several value forms ("443", 0x1bb, "30 Mbps") reads as one key and one
// value type. Nothing here fails: what cannot be read is absent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "clash/yaml_node.h"

namespace vindle {

// A mapping as a dictionary from key text to value node. It remembers the order
// in which keys were first stored (later stores replace the value in place);
// equality ignores that order.
class ClashDict {
 public:
  struct Entry {
    std::string key;
    yaml::NodePtr value;
  };

  ClashDict() = default;
  ClashDict(const ClashDict& other) : entries_(other.entries_) { reindex(); }
  ClashDict& operator=(const ClashDict& other) {
    if (this != &other) {
      entries_ = other.entries_;
      reindex();
    }
    return *this;
  }
  ClashDict(ClashDict&&) noexcept = default;
  ClashDict& operator=(ClashDict&&) noexcept = default;

  const yaml::NodePtr* find(std::string_view key) const;
  yaml::NodePtr get(std::string_view key) const;  // null when absent
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  void set(std::string key, yaml::NodePtr value);
  void reserve(size_t n) { entries_.reserve(n); }

  const std::vector<Entry>& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  friend bool operator==(const ClashDict& a, const ClashDict& b);

 private:
  std::optional<size_t> indexOf(std::string_view key) const;
  void reindex();

  std::vector<Entry> entries_;
  std::unordered_map<std::string_view, size_t> index_;  // views into entries_; built once it grows
};

struct ClashCompat {
  // Trims spaces, tabs and the other Unicode space separators (not line breaks).
  static std::string_view trim(std::string_view text);

  // The canonical key of an alias ("servername" -> "sni"), matched lower-cased.
  static std::optional<std::string_view> canonicalKey(std::string_view key);

  // Pairs of a mapping node, merge keys applied, the later of repeated keys
  // winning; keys without text are skipped.
  static ClashDict dictionary(const yaml::NodePtr& mapping);
  // Aliased keys under their canonical names (the canonical key wins over an
  // alias, then the later in document order), then the flat nested options
  // ("ws-path") copied into their parent mapping unless it already has them.
  static ClashDict normalize(const ClashDict& dict);
  static ClashDict normalizedMapping(const yaml::NodePtr& node);
  // A new mapping node, pairs in ascending key order.
  static yaml::NodePtr mappingNode(const ClashDict& dict);

  // The scalar's text; absent for collections and plain nulls.
  static std::optional<std::string_view> text(const yaml::NodePtr& node);

  static std::optional<std::string> string(const yaml::NodePtr& node);
  static std::optional<std::string> singleString(const yaml::NodePtr& node);
  static std::optional<bool> boolean(const yaml::NodePtr& node);
  static std::optional<std::int64_t> integer(const yaml::NodePtr& node);
  static std::optional<std::int64_t> singleInt(const yaml::NodePtr& node);
  static std::optional<std::vector<std::string>> stringList(const yaml::NodePtr& node);
  static std::optional<std::int64_t> bandwidth(const yaml::NodePtr& node);
  static std::optional<std::int64_t> duration(const yaml::NodePtr& node);
  static std::optional<std::int64_t> byteSize(const yaml::NodePtr& node);
  static std::string pluginOptionString(const ClashDict& dict);

  // An optional sign and ASCII digits only, within the signed 64-bit range.
  static std::optional<std::int64_t> decimalInteger(std::string_view text);
  // A finite value within the signed 64-bit range, else absent.
  static std::optional<std::int64_t> checkedInteger(double value);
};

}  // namespace vindle
