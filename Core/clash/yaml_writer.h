#pragma once

// Writes a node tree as YAML text with libyaml's emitter: block style unless a
// node carries the flow style of its source, indentation 2, width 80, ASCII
// output (other characters escaped in double quotes), LF line breaks, no
// document markers. Aliases are written in full and merge keys resolved, so the
// text holds no anchors. A text scalar whose plain form a YAML reader would take
// for another type ("yes", "0x1F", "1e3", "null", "") is quoted.

#include <functional>
#include <optional>
#include <string>

#include "clash/yaml_node.h"

namespace vindle::yaml {

struct WriteResult {
  std::optional<std::string> text;
  std::string error;  // when `text` is empty: the emitter's complaint
};

WriteResult write(const NodePtr& root);

// The text write() gives for `root` with the node `list` (a sequence in block
// style found in `root`; its own items are not read) holding the items
// item(0), ..., item(count - 1) instead. Each item is made, written and let
// go in turn: a long list never exists as one tree. A null item is written
// as an empty mapping.
WriteResult writeWithList(const NodePtr& root, const Node* list, size_t count,
                          const std::function<NodePtr(size_t)>& item);

}  // namespace vindle::yaml
