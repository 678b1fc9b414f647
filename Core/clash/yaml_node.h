#pragma once

// The YAML node model of the profile reader and writer: a scalar (text, tag,
// presentation style), a mapping (ordered key/value pairs, repeats kept) or a
// sequence, each with the 1-based line it started on. Nodes are immutable and
// shared: an alias in a document is the very node its anchor named, so a
// document's tree is a graph whose expanded size and height are recorded on
// every node when it is built.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vindle::yaml {

struct Node;
using NodePtr = std::shared_ptr<const Node>;
using Pair = std::pair<NodePtr, NodePtr>;

enum class Kind : std::uint8_t { scalar, mapping, sequence };

// `any` marks a node built in memory: the writer picks the form.
enum class Style : std::uint8_t { any, plain, singleQuoted, doubleQuoted, literal, folded, block, flow };

inline constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";
inline constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";
inline constexpr std::string_view kBoolTag = "tag:yaml.org,2002:bool";
inline constexpr std::string_view kFloatTag = "tag:yaml.org,2002:float";
inline constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";
inline constexpr std::string_view kMergeTag = "tag:yaml.org,2002:merge";

struct Node {
  Kind kind = Kind::scalar;
  Style style = Style::any;
  std::string tag;   // empty: no tag written (resolved from the text)
  std::string text;  // scalars only
  std::int64_t line = 0;  // 1-based; 0 for nodes built in memory
  std::vector<NodePtr> items;  // sequences
  std::vector<Pair> pairs;     // mappings, document order
  std::uint64_t weight = 1;    // nodes once every alias is expanded
  std::uint32_t height = 1;    // nesting levels once every alias is expanded

  bool isScalar() const { return kind == Kind::scalar; }
  bool isMapping() const { return kind == Kind::mapping; }
  bool isSequence() const { return kind == Kind::sequence; }

  // A plain scalar with no tag that reads as null ("~", "null", nothing), or
  // one tagged null.
  bool isNull() const;
  // The scalar's text; nothing for collections and nulls.
  std::optional<std::string_view> textValue() const;
  // A "<<" key: plain and untagged, or tagged merge.
  bool isMergeKey() const;

  static NodePtr scalar(std::string text, std::string tag = {}, Style style = Style::any, std::int64_t line = 0);
  static NodePtr integer(std::int64_t value);
  static NodePtr boolean(bool value);
  static NodePtr sequence(std::vector<NodePtr> items, Style style = Style::any, std::int64_t line = 0, std::string tag = {});
  static NodePtr mapping(std::vector<Pair> pairs, Style style = Style::any, std::int64_t line = 0, std::string tag = {});
  static NodePtr emptyMapping() { return mapping({}); }
  static NodePtr textSequence(const std::vector<std::string>& texts);
};

// Structural equality: kind, tag, style, text and children; lines are not
// compared. Shared nodes compare equal at once.
bool equal(const NodePtr& a, const NodePtr& b);
bool equal(const Node& a, const Node& b);

// A mapping's pairs with its merge keys ("<<: *a", "<<: [*a, *b]") applied:
// explicit pairs stay in place; in place of each merge pair come the pairs of
// the merged maps whose keys the mapping does not give itself, the earlier map
// of a list winning. Merged maps are resolved the same way first.
std::vector<Pair> resolvedPairs(const Node& mapping);

}  // namespace vindle::yaml
