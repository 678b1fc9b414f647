#pragma once

// The YAML node model of the profile reader and writer: a scalar (text, tag,
// presentation style), a mapping (ordered key/value pairs, repeats kept) or a
// sequence, each with the 1-based line it started on. Nodes are immutable and
// shared: an alias in a document is the very node its anchor named, so a
// document's tree is a graph whose expanded size and height are recorded on
// every node when it is built.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vindle::yaml {

struct Node;
void intrusive_ptr_add_ref(const Node* node) noexcept;
void intrusive_ptr_release(const Node* node) noexcept;
}  // namespace vindle::yaml

#include <boost/smart_ptr/intrusive_ptr.hpp>

namespace vindle::yaml {

// Nodes are counted in place (a profile holds hundreds of thousands of them).
using NodePtr = boost::intrusive_ptr<const Node>;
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

// A node's tag, shared between the nodes of a document that carry the same
// one; most nodes have none, and then it costs one pointer.
class Tag {
 public:
  Tag() = default;
  Tag(std::string_view text);  // NOLINT(google-explicit-constructor)
  Tag(const std::string& text) : Tag(std::string_view(text)) {}  // NOLINT(google-explicit-constructor)
  Tag(const char* text) : Tag(std::string_view(text)) {}  // NOLINT(google-explicit-constructor)

  bool empty() const { return !text_; }
  std::string_view view() const;
  const char* c_str() const;

  friend bool operator==(const Tag& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const Tag& a, const Tag& b) { return a.view() == b.view(); }

  struct Text;

 private:
  boost::intrusive_ptr<const Text> text_;
};

void intrusive_ptr_add_ref(const Tag::Text* text) noexcept;
void intrusive_ptr_release(const Tag::Text* text) noexcept;

// Laid out small: a profile holds hundreds of thousands of nodes, most of
// them scalars, so the children of a collection live apart.
struct Node {
  std::string text;  // scalars only
  Tag tag;           // empty: no tag written (resolved from the text)
  std::uint32_t line = 0;    // 1-based; 0 for nodes built in memory
  std::uint32_t weight = 1;  // nodes once every alias is expanded (saturating)
  std::uint32_t height = 1;  // nesting levels once every alias is expanded
  Kind kind = Kind::scalar;
  Style style = Style::any;

  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  const std::vector<NodePtr>& items() const;  // sequences; empty otherwise
  const std::vector<Pair>& pairs() const;     // mappings, document order; empty otherwise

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

  static NodePtr scalar(std::string text, Tag tag = {}, Style style = Style::any, std::int64_t line = 0);
  static NodePtr integer(std::int64_t value);
  static NodePtr boolean(bool value);
  static NodePtr sequence(std::vector<NodePtr> items, Style style = Style::any, std::int64_t line = 0, Tag tag = {});
  static NodePtr mapping(std::vector<Pair> pairs, Style style = Style::any, std::int64_t line = 0, Tag tag = {});
  static NodePtr emptyMapping() { return mapping({}); }
  static NodePtr textSequence(const std::vector<std::string>& texts);

 private:
  struct Children {
    std::vector<NodePtr> items;
    std::vector<Pair> pairs;
  };
  // A sequence or mapping holding `children`, measured.
  static NodePtr container(Kind kind, std::unique_ptr<Children> children, Style style, std::int64_t line, Tag tag);
  friend void intrusive_ptr_add_ref(const Node* node) noexcept;
  friend void intrusive_ptr_release(const Node* node) noexcept;

  std::unique_ptr<Children> children_;
  mutable std::atomic<std::uint32_t> refs_{0};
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
