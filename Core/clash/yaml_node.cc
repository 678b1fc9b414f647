#include "clash/yaml_node.h"

#include <algorithm>
#include <unordered_set>

#include "clash/yaml_resolver.h"

namespace vindle::yaml {

namespace {

std::uint32_t saturatingAdd(std::uint32_t a, std::uint32_t b) {
  std::uint32_t sum = a + b;
  return sum < a ? UINT32_MAX : sum;
}

const std::vector<NodePtr> kNoItems;
const std::vector<Pair> kNoPairs;

void measure(Node& node) {
  std::uint32_t weight = 1;
  std::uint32_t height = 0;
  auto add = [&](const NodePtr& child) {
    weight = saturatingAdd(weight, child->weight);
    height = std::max(height, child->height);
  };
  for (const NodePtr& item : node.items()) add(item);
  for (const Pair& pair : node.pairs()) {
    add(pair.first);
    add(pair.second);
  }
  node.weight = weight;
  node.height = height + 1;
}

}  // namespace

struct Tag::Text {
  mutable std::atomic<std::uint32_t> refs{0};
  std::string text;
};

Tag::Tag(std::string_view text) {
  if (text.empty()) return;
  auto* shared = new Text();
  shared->text = std::string(text);
  text_.reset(shared);
}

std::string_view Tag::view() const { return text_ ? std::string_view(text_->text) : std::string_view(); }

const char* Tag::c_str() const { return text_ ? text_->text.c_str() : ""; }

void intrusive_ptr_add_ref(const Tag::Text* text) noexcept { text->refs.fetch_add(1, std::memory_order_relaxed); }

void intrusive_ptr_release(const Tag::Text* text) noexcept {
  if (text->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete text;
}

void intrusive_ptr_add_ref(const Node* node) noexcept { node->refs_.fetch_add(1, std::memory_order_relaxed); }

void intrusive_ptr_release(const Node* node) noexcept {
  if (node->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete node;
}

const std::vector<NodePtr>& Node::items() const { return children_ ? children_->items : kNoItems; }

const std::vector<Pair>& Node::pairs() const { return children_ ? children_->pairs : kNoPairs; }

bool Node::isNull() const {
  if (kind != Kind::scalar) return false;
  if (tag == kNullTag) return true;
  return tag.empty() && style == Style::plain && resolvePlain(text) == PlainType::null;
}

std::optional<std::string_view> Node::textValue() const {
  if (kind != Kind::scalar || isNull()) return std::nullopt;
  return std::string_view(text);
}

bool Node::isMergeKey() const {
  if (kind != Kind::scalar || text != "<<") return false;
  return tag == kMergeTag || (tag.empty() && style == Style::plain);
}

NodePtr Node::scalar(std::string text, Tag tag, Style style, std::int64_t line) {
  auto* node = new Node();
  node->kind = Kind::scalar;
  node->text = std::move(text);
  node->tag = std::move(tag);
  node->style = style;
  node->line = static_cast<std::uint32_t>(line);
  return NodePtr(node);
}

NodePtr Node::integer(std::int64_t value) { return scalar(std::to_string(value), kIntTag); }

NodePtr Node::boolean(bool value) { return scalar(value ? "true" : "false", kBoolTag); }

NodePtr Node::container(Kind kind, std::unique_ptr<Children> children, Style style, std::int64_t line, Tag tag) {
  auto* node = new Node();
  node->kind = kind;
  node->children_ = std::move(children);
  node->style = style;
  node->line = static_cast<std::uint32_t>(line);
  node->tag = std::move(tag);
  measure(*node);
  return NodePtr(node);
}

NodePtr Node::sequence(std::vector<NodePtr> items, Style style, std::int64_t line, Tag tag) {
  auto children = std::make_unique<Children>();
  children->items = std::move(items);
  return container(Kind::sequence, std::move(children), style, line, std::move(tag));
}

NodePtr Node::mapping(std::vector<Pair> pairs, Style style, std::int64_t line, Tag tag) {
  auto children = std::make_unique<Children>();
  children->pairs = std::move(pairs);
  return container(Kind::mapping, std::move(children), style, line, std::move(tag));
}

NodePtr Node::textSequence(const std::vector<std::string>& texts) {
  std::vector<NodePtr> items;
  items.reserve(texts.size());
  for (const std::string& text : texts) items.push_back(scalar(text));
  return sequence(std::move(items));
}

bool equal(const NodePtr& a, const NodePtr& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return equal(*a, *b);
}

// Recursion is bounded by the height the reader allows.
bool equal(const Node& a, const Node& b) {
  if (&a == &b) return true;
  if (a.kind != b.kind || a.style != b.style || a.tag != b.tag || a.text != b.text) return false;
  if (a.items().size() != b.items().size() || a.pairs().size() != b.pairs().size()) return false;
  for (size_t i = 0; i < a.items().size(); ++i) {
    if (!equal(a.items()[i], b.items()[i])) return false;
  }
  for (size_t i = 0; i < a.pairs().size(); ++i) {
    if (!equal(a.pairs()[i].first, b.pairs()[i].first) || !equal(a.pairs()[i].second, b.pairs()[i].second)) return false;
  }
  return true;
}

std::vector<Pair> resolvedPairs(const Node& mapping) {
  bool anyMerge = std::any_of(mapping.pairs().begin(), mapping.pairs().end(), [](const Pair& p) {
    return p.first->isMergeKey() && (p.second->isMapping() || p.second->isSequence());
  });
  if (!anyMerge) return mapping.pairs();

  std::unordered_set<std::string_view> taken;
  for (const Pair& pair : mapping.pairs()) {
    if (pair.first->isMergeKey()) continue;
    if (auto text = pair.first->textValue()) taken.insert(*text);
  }
  std::vector<Pair> out;
  out.reserve(mapping.pairs().size());
  auto mergeFrom = [&](const Node& source) {
    if (!source.isMapping()) return;
    for (Pair& merged : resolvedPairs(source)) {
      auto text = merged.first->textValue();
      if (!text) continue;
      if (taken.insert(*text).second) out.push_back(std::move(merged));
    }
  };
  for (const Pair& pair : mapping.pairs()) {
    if (!pair.first->isMergeKey() || (!pair.second->isMapping() && !pair.second->isSequence())) {
      out.push_back(pair);
      continue;
    }
    if (pair.second->isMapping()) {
      mergeFrom(*pair.second);
    } else {
      for (const NodePtr& item : pair.second->items()) mergeFrom(*item);
    }
  }
  return out;
}

}  // namespace vindle::yaml
