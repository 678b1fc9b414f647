#pragma once

// Writes a node tree as YAML text with libyaml's emitter: block style unless a
// node carries the flow style of its source, indentation 2, width 80, ASCII
// output (other characters escaped in double quotes), LF line breaks, no
// document markers. Aliases are written in full and merge keys resolved, so the
// text holds no anchors. A text scalar whose plain form a YAML reader would take
// for another type ("yes", "0x1F", "1e3", "null", "") is quoted.

#include <optional>
#include <string>

#include "clash/yaml_node.h"

namespace vindle::yaml {

struct WriteResult {
  std::optional<std::string> text;
  std::string error;  // when `text` is empty: the emitter's complaint
};

WriteResult write(const NodePtr& root);

}  // namespace vindle::yaml
